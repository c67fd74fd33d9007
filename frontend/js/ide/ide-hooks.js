// The seams of the IDE that other parts fill in: the chat's markdown renderer for markdown
// previews (until it is wired, a markdown file previews as its text) and the workspace view's
// toast.
import { declareHooks } from '../core/hooks.js';

export const ideHooks = declareHooks('ide', {
  renderMarkdown: { shape: '(text) → Element' },
  toast: { shape: '(text)' },
});
