// The rich-text editor of the issue sheet; the issue editor wrapper does the work.
import { createIssueEditor } from './issue-editor.js';

export function createRichEditor(options) {
  return createIssueEditor(options);
}
