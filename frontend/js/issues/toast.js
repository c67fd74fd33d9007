// A short notice at the bottom of the window; a newer one replaces the one shown.
import { el } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { OVERLAY } from '../core/overlay-kinds.js';

const SHOW_MS = 3000;
let current = null;

export function showToast(text) {
  if (typeof document === 'undefined') return;
  current?.node.remove();
  if (current) clearTimeout(current.timer);
  const node = el('div', 'hvn-toast', String(text ?? ''));
  node.setAttribute('role', 'status');
  document.body.append(node);
  const mine = { node, timer: setTimeout(() => { node.remove(); if (current === mine) current = null; }, SHOW_MS) };
  current = mine;
}

// A small in-page question: the title, a line of detail (outside text, shown as text) and buttons
// [{id, text, primary}]. Answers the chosen id, or null on Escape or a click outside. Enter picks
// the primary button. The question holds the keyboard while it is open.
export function askChoice(title, detail, buttons) {
  return new Promise((resolve) => {
    const backdrop = el('div', OVERLAY.ask);
    const card = el('div', 'hvn-ask');
    card.setAttribute('role', 'alertdialog');
    card.append(el('div', 'hvn-ask-title', title));
    if (detail) card.append(el('div', 'hvn-ask-detail', detail));
    const row = el('div', 'hvn-ask-buttons');
    let release = null;
    const done = (id) => {
      backdrop.remove();
      window.removeEventListener('keydown', onKey, true);
      release?.();
      resolve(id);
    };
    for (const b of buttons) {
      const btn = el('button', 'btn' + (b.primary ? ' primary' : ''), b.text);
      btn.type = 'button';
      btn.dataset.choice = b.id;
      btn.addEventListener('click', () => done(b.id));
      row.append(btn);
    }
    card.append(row);
    backdrop.append(card);
    const onKey = (e) => {
      if (e.key === 'Enter') {
        const primary = buttons.find((b) => b.primary);
        if (primary) { e.preventDefault(); e.stopImmediatePropagation(); done(primary.id); }
      }
    };
    window.addEventListener('keydown', onKey, true);
    backdrop.addEventListener('mousedown', (e) => { if (e.target === backdrop) done(null); });
    document.body.append(backdrop);
    release = holdKeyboard(card, { close: () => done(null), initial: row.querySelector('.primary') });
  });
}
