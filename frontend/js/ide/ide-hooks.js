// The seams of the IDE that other parts fill in: the chat's markdown renderer for markdown
// previews (until it is wired, a markdown file previews as its text), the workspace view's toast,
// and the workspace view's file-tree panel (once it is wired, file panes carry no tree of their
// own, and a file that cannot be opened shows the panel).
import { declareHooks } from '../core/hooks.js';

export const ideHooks = declareHooks('ide', {
  renderMarkdown: { shape: '(text) → Element (a long one fills in over frames; its `_stopPaint()` drops the rest)' },
  toast: { shape: '(text)' },
  showFileTree: { shape: '() (show the workspace\'s file-tree panel)' },
});
