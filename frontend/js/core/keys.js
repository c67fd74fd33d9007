// The one place that decides what the application's modifier is. On Apple platforms it is ⌘ and the
// Control key stays with the terminal; everywhere else (Linux included) Ctrl is the modifier and
// the keys follow the Windows defaults, whose application combinations add Shift so that plain
// Ctrl+letter stays a control character for the shell. No page access at import.
import { declareHooks } from './hooks.js';

function platformText() {
  const nav = globalThis.navigator;
  if (!nav) return '';
  return `${nav.platform || ''} ${nav.userAgent || ''}`;
}

const APPLE_RE = /Mac|iPhone|iPad|iPod/;

// Whether the page runs on an Apple platform; Linux and every unknown platform are not.
export function isApplePlatform(text = platformText()) {
  return APPLE_RE.test(text) && !/Linux|Windows/.test(text);
}

export const IS_APPLE = isApplePlatform();

// The key tables take their Windows column everywhere but on Apple platforms.
export const WINDOWS_KEYS = !IS_APPLE;

// The application modifier of a key event: ⌘ on Apple, Ctrl elsewhere.
export function modHeld(e, apple = IS_APPLE) {
  return apple ? !!e.metaKey : !!e.ctrlKey;
}

// A combination that a terminal leaves to the application (copy, paste, commands): on Apple any ⌘
// combination; elsewhere Ctrl+Shift with a letter or digit, never AltGr (Ctrl+Alt).
export function appCombo(e, apple = IS_APPLE) {
  if (apple) return !!e.metaKey;
  return !!e.ctrlKey && !!e.shiftKey && !e.altKey && !e.metaKey && typeof e.key === 'string' && e.key.length === 1;
}

// The copy combination of a terminal off Apple platforms (Ctrl+Shift+C; Ctrl+C is the shell's).
export function terminalCopyCombo(e, apple = IS_APPLE) {
  return !apple && !!e.ctrlKey && !!e.shiftKey && !e.altKey && !e.metaKey && e.code === 'KeyC';
}

// A bare Control+letter meant for the terminal (the control character), as the letter a to z, or
// null. On Apple the Control key is the terminal's alone; elsewhere Shift, Alt and the system key
// turn it into something else.
export function controlLetter(e, apple = IS_APPLE) {
  if (!e.ctrlKey || e.metaKey || e.altKey) return null;
  if (!apple && e.shiftKey) return null;
  const k = typeof e.key === 'string' ? e.key : '';
  if (k.length !== 1) return null;
  const lower = k.toLowerCase();
  return lower >= 'a' && lower <= 'z' ? lower : null;
}

// The command table, once it exists, says here which key events are bound to a command; a terminal
// passes those up instead of sending them to the shell (Windows keys only).
const hooks = declareHooks('keys', {
  commandKeyCheck: { shape: '(key event) → whether a command is bound to it', fallback: () => false },
});

// null unwires the check.
export function setCommandKeyCheck(fn) {
  hooks.configure({ commandKeyCheck: fn ?? null });
}

export function boundToCommand(e) {
  if (!WINDOWS_KEYS) return false;
  return !!hooks.call('commandKeyCheck', e);
}
