// Small pieces the task, sheet and orchestration views share: buttons, overlays with Escape and
// outside-click closing, an in-page yes/no question (a browser dialog would block the web view),
// and a toast. Outside text goes in as text only.
import { el } from '../core/dom.js';
import { createDisposer } from '../core/disposer.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { tt } from '../text/tasks.js';
import { OVERLAY } from '../core/overlay-kinds.js';

export function button(label, onClick, { cls = '', title = '', disabled = false, action = '' } = {}) {
  const b = el('button', `tk-btn ${cls}`.trim(), label);
  b.type = 'button';
  if (title) b.title = title;
  if (action) b.dataset.action = action;
  b.disabled = !!disabled;
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    if (!b.disabled) onClick(e);
  });
  return b;
}

// An overlay sheet: {el, body, status, foot, close()}. It holds the keyboard while open (a question
// over a sheet answers Escape first); Escape or a click outside closes it.
export function openOverlay({ title, cls = '', onClose } = {}) {
  const d = createDisposer();
  const back = el('div', `${OVERLAY.taskSheet} ${cls}`.trim());
  const box = el('div', 'tk-sheet');
  box.setAttribute('role', 'dialog');
  const head = el('div', 'tk-sheet-head');
  const h = el('div', 'tk-sheet-title', title || '');
  const body = el('div', 'tk-sheet-body');
  const status = el('div', 'tk-sheet-status');
  const foot = el('div', 'tk-sheet-foot');
  head.append(h);
  box.append(head, body, status, foot);
  back.append(box);
  document.body.append(back);
  d.element(back);
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    d.dispose();
    if (onClose) onClose();
  };
  back.addEventListener('mousedown', (e) => { if (e.target === back) close(); });
  d.add(holdKeyboard(box, { close }));
  return { el: back, box, title: h, body, status, foot, close, get closed() { return closed; }, disposer: d };
}

// Asks a yes/no question in the page; resolves true for yes.
export function askConfirm(text, { yes = tt('ok'), no = tt('cancel') } = {}) {
  return new Promise((resolve) => {
    let answer = false;
    const o = openOverlay({ cls: 'tk-confirm', onClose: () => resolve(answer) });
    o.body.append(el('p', 'tk-confirm-text', text));
    const noBtn = button(no, () => o.close(), { action: 'confirm-no' });
    const yesBtn = button(yes, () => { answer = true; o.close(); }, { cls: 'primary danger', action: 'confirm-yes' });
    o.foot.append(noBtn, yesBtn);
    yesBtn.focus();
  });
}

let toastTimer = null;
export function showToast(text) {
  let t = document.querySelector('.tk-toast');
  if (!t) {
    t = el('div', 'tk-toast');
    t.setAttribute('role', 'status');
    document.body.append(t);
  }
  t.textContent = String(text ?? '');
  t.classList.add('shown');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => t.classList.remove('shown'), 3200);
}

export function dot(kind) {
  const d = el('span', `tk-dot ${kind || 'none'}`);
  d.setAttribute('aria-hidden', 'true');
  return d;
}
