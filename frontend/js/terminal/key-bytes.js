// The bytes a terminal expects for a key press, in the encoding of the common terminals: cursor
// keys honour application-cursor mode, modified keys carry the modifier parameter (1 + Shift 1,
// Alt 2, Ctrl 4), Alt alone prefixes a character with ESC, and Control with a letter or one of
// the symbol keys gives its control character. Keys that type text are not the table's business
// (they reach the hidden text area, so input methods keep working), nor are combinations left to
// the application. Pure: no page access.
import { IS_APPLE, appCombo, controlLetter } from '../core/keys.js';

// The shell's edit combinations of the Meta (⌘) and Alt keys.
const META_EDIT = Object.freeze({ Backspace: '\x15', ArrowLeft: '\x01', ArrowRight: '\x05' });
const ALT_EDIT = Object.freeze({ Backspace: '\x1b\x7f', ArrowLeft: '\x1bb', ArrowRight: '\x1bf', Enter: '\x1b\r' });

// Cursor keys: CSI <letter>, or SS3 <letter> in application-cursor mode; CSI 1;<mod> <letter>
// when modified.
const CURSOR = Object.freeze({ ArrowUp: 'A', ArrowDown: 'B', ArrowRight: 'C', ArrowLeft: 'D', Home: 'H', End: 'F' });
// F1 to F4: SS3 <letter>; CSI 1;<mod> <letter> when modified.
const PF = Object.freeze({ F1: 'P', F2: 'Q', F3: 'R', F4: 'S' });
// CSI <n> ~, or CSI <n>;<mod> ~.
const TILDE = Object.freeze({
  Insert: 2, Delete: 3, PageUp: 5, PageDown: 6,
  F5: 15, F6: 17, F7: 18, F8: 19, F9: 20, F10: 21, F11: 23, F12: 24,
});
// Control with a symbol (or the digit that stands for it on a US keyboard).
const CONTROL_SYMBOL = Object.freeze({
  ' ': '\x00', '@': '\x00', 2: '\x00',
  '[': '\x1b', 3: '\x1b',
  '\\': '\x1c', 4: '\x1c',
  ']': '\x1d', 5: '\x1d',
  '^': '\x1e', 6: '\x1e',
  _: '\x1f', '/': '\x1f', '-': '\x1f', 7: '\x1f',
  '?': '\x7f', 8: '\x7f',
});

// The engine reports Shift+Tab (the system's left-tab key) with an unidentified key name.
export function keyName(e) {
  return e.key === 'Unidentified' && e.code === 'Tab' ? 'Tab' : e.key;
}

// The character a key press types by itself (one character, no Control, Alt or Meta, no input
// method at work), or null.
export function typedChar(e) {
  if (e.ctrlKey || e.altKey || e.metaKey || e.isComposing || e.keyCode === 229) return null;
  const k = e.key;
  if (typeof k !== 'string' || !k) return null;
  const cp = k.codePointAt(0);
  if (k.length !== (cp > 0xffff ? 2 : 1) || cp < 0x20 || cp === 0x7f) return null;
  return k;
}

// The bytes for the key event `e`, or null when the key is not the terminal's to encode.
// `appCursor`: the terminal is in application-cursor mode (DECCKM).
export function keyBytes(e, { appCursor = false, apple = IS_APPLE } = {}) {
  const k = keyName(e);
  if (typeof k !== 'string') return null;
  const { ctrlKey: ctrl, altKey: alt, shiftKey: shift, metaKey: meta } = e;
  if (meta) return !alt && !ctrl && Object.hasOwn(META_EDIT, k) ? META_EDIT[k] : null;
  if (alt && !ctrl && Object.hasOwn(ALT_EDIT, k)) return ALT_EDIT[k];
  if (ctrl && !alt && Object.hasOwn(CONTROL_SYMBOL, k)) return CONTROL_SYMBOL[k];
  if (!apple && appCombo(e, apple)) return null;
  const letter = controlLetter(e, apple);
  if (letter) return String.fromCharCode(letter.charCodeAt(0) - 96);
  if (k.length === 1) return alt && !ctrl ? '\x1b' + k : null;
  const mod = 1 + (shift ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0);
  if (Object.hasOwn(CURSOR, k)) {
    if (mod > 1) return `\x1b[1;${mod}${CURSOR[k]}`;
    return (appCursor ? '\x1bO' : '\x1b[') + CURSOR[k];
  }
  if (Object.hasOwn(PF, k)) return mod > 1 ? `\x1b[1;${mod}${PF[k]}` : '\x1bO' + PF[k];
  if (Object.hasOwn(TILDE, k)) {
    // Shift+Insert and Ctrl+Insert are the desktop's paste and copy.
    if (k === 'Insert' && (shift || ctrl)) return null;
    return mod > 1 ? `\x1b[${TILDE[k]};${mod}~` : `\x1b[${TILDE[k]}~`;
  }
  switch (k) {
    case 'Enter': return shift ? '\x1b\r' : '\r';
    case 'Tab': return ctrl || alt ? null : (shift ? '\x1b[Z' : '\t');
    case 'Backspace': return ctrl ? '\x08' : '\x7f';
    case 'Escape': return alt ? '\x1b\x1b' : '\x1b';
    default: return null;
  }
}
