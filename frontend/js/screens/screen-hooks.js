// What the screen views hand to others: a captured frame's path goes to the agent (the chat's
// attachments, else the focused terminal); the agent-PC settings sheet; the workspace view's toast.
import { declareHooks } from '../core/hooks.js';

export const screenHooks = declareHooks('screens', {
  // ({rel, name}) → "chat" | "terminal" | null: where the capture was inserted for the agent.
  attachCapture: { shape: '({rel, name}) → "chat" | "terminal" | null', fallback: null },
  openDesktopSheet: { shape: '(os)' },
  toast: { shape: '(text)' },
});

export function configureScreens(hooks) {
  screenHooks.configure(hooks);
}
