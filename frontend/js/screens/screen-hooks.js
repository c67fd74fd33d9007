// What the screen views hand to others: a captured frame's path goes to the agent (the chat's
// attachments, else the focused terminal); the agent-PC settings sheet; the workspace list.
import { declareHooks } from '../core/hooks.js';

export const screenHooks = declareHooks('screens', {
  // ({rel, name}) → "chat" | "terminal" | null: where the capture was inserted for the agent.
  attachCapture: { shape: '({rel, name}) → "chat" | "terminal" | null', fallback: null },
  openDesktopSheet: { shape: '(os)' },
  // Reloads the workspace list after an agent-PC workspace was registered.
  reloadWorkspaces: { shape: '() → Promise' },
  // Opens a workspace by id.
  openWorkspace: { shape: '(id)' },
  toast: { shape: '(text)' },
});

export function configureScreens(hooks) {
  screenHooks.configure(hooks);
}
