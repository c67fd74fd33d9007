// Text that the pane sends to a terminal on the user's behalf (paste, drops, program insertion).

const PASTE_START = '\x1b[200~';
const PASTE_END = '\x1b[201~';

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

// The bytes of a paste: line endings become CR, and in bracketed-paste mode the text is wrapped
// in the guards, so a pasted text can never end the paste early and run as typed input.
export function pasteText(text, bracketed) {
  const body = stripPasteGuards(text).replace(/\r?\n/g, '\r');
  return bracketed ? PASTE_START + body + PASTE_END : body;
}
