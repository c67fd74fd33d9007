// Text that the pane sends to a terminal on the user's behalf (paste, drops, program insertion).
// No byte that the terminal or the tty acts on reaches it from outside text as itself: a ^C in a
// pasted text or a file name would drop the half-typed line and run the rest as a new command,
// which bracketed paste cannot stop (the tty acts on it first).

const PASTE_START = '\x1b[200~';
const PASTE_END = '\x1b[201~';

// C0 controls, DEL and the C1 controls.
const CONTROL_RE = /[\x00-\x1f\x7f-\x9f]/;
// What outside text may not carry: the C0 controls but TAB and LF, DEL and the C1 controls.
const UNSAFE_RE = /[\x00-\x08\x0b-\x1f\x7f-\x9f]/g;

// The one cleaning of outside text on its way to a terminal (typed, pasted, or handed to an agent
// to type): line ends become LF (a CR alone too), and every other control leaves, so the text can
// carry no key, no escape sequence and no end of a bracketed paste.
export function terminalText(text) {
  return String(text ?? '').replace(/\r\n?/g, '\n').replace(UNSAFE_RE, '');
}

// Outside text that must stay on one line: the cleaned text without its tabs and line ends.
export const lineText = (text) => terminalText(text).replace(/[\t\n]/g, '');

// Removes the bracketed-paste guards from outside text, repeating until none is left (removing
// one must not join the pieces around it into a new guard).
export function stripPasteGuards(text) {
  let s = String(text);
  for (;;) {
    const next = s.split(PASTE_START).join('').split(PASTE_END).join('');
    if (next === s) return s;
    s = next;
  }
}

// The bytes of a paste: the guards and the controls leave the text, line endings become CR, and
// in bracketed-paste mode the text is wrapped in the guards, so a pasted text can never end the
// paste early, interrupt the line or run as typed input.
export function pasteText(text, bracketed) {
  const body = terminalText(stripPasteGuards(text)).replace(/\n/g, '\r');
  return bracketed ? PASTE_START + body + PASTE_END : body;
}

// A control as an ANSI-C escape: a C0 control or DEL as its byte (`\xHH`), a C1 control as its
// character (`\u00HH`, which the shell writes in the name's encoding).
const escaped = (c) => {
  const n = c.charCodeAt(0);
  return (n < 0x80 ? '\\x' : '\\u00') + n.toString(16).padStart(2, '0');
};

// A path quoted for a POSIX shell: single quotes (a quote inside becomes '\''); a path holding
// controls is written in ANSI-C quotes (`$'…'`) with every control escaped, so the shell rebuilds
// the name without those characters ever being typed.
export function shellQuotePath(path) {
  const s = String(path);
  if (!CONTROL_RE.test(s)) return "'" + s.replace(/'/g, "'\\''") + "'";
  return "$'" + s.replace(/[\\']/g, (c) => '\\' + c).replace(/[\x00-\x1f\x7f-\x9f]/g, escaped) + "'";
}

// A piece of outside text (a name, a selector, a page's text) as one shell word: one line without
// controls, in single quotes.
export const shellWord = (text) => shellQuotePath(lineText(text));

// The text a list of paths is inserted as: each quoted, joined by blanks, followed by one blank.
export function pathsText(paths) {
  return paths.map(shellQuotePath).join(' ') + ' ';
}
