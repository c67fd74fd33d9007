// The small building blocks of the settings sections: a card with a title, a row with a label,
// a description and its controls, and a button.
import { el } from '../core/dom.js';

export function card(title, ...children) {
  const c = el('section', 'st-card');
  if (title) c.append(el('h3', 'st-card-title', title));
  c.append(...children);
  return c;
}

export function settingRow(label, desc, ...controls) {
  const r = el('div', 'st-row');
  const text = el('div', 'st-row-text');
  text.append(el('div', 'st-row-label', label));
  if (desc) text.append(el('div', 'st-row-desc', desc));
  const side = el('div', 'st-row-side');
  side.append(...controls);
  r.append(text, side);
  return r;
}

export function button(cls, text, onClick) {
  const b = el('button', cls ? 'btn ' + cls : 'btn', text);
  b.type = 'button';
  if (onClick) b.addEventListener('click', onClick);
  return b;
}
