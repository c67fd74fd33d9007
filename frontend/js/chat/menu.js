// Pop-up menus of the chat tab (mode, agent, model, effort, usage, "⋯"): one open at a time, rows
// numbered 1 to 9 that a number key picks; an open menu holds the keyboard, Escape closes it and
// gives the focus back, a mouse-down
// outside the menu and its button closes it. Menus of the composer's bottom row open above their
// button, kept inside the host.
import { el } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { icons } from '../theme/icons.js';
import { OVERLAY } from '../core/overlay-kinds.js';

const GAP_PX = 6;
const EDGE_PX = 8;

let current = null;

export function closeMenus() {
  current?.close();
}

export function menuOpen() {
  return !!current;
}

// Places `menu` (already in `host`, positioned absolutely) above `anchor`: its bottom edge 6 px above
// the button, its left edge on the button's left edge, or its right edge on the button's right edge
// when it would cross the host's right edge; at most min(60 % of the window, 420 px, the space above
// less 14 px, not below 120 px) high.
export function anchorMenu(menu, anchor, host) {
  const h = host.getBoundingClientRect();
  const a = anchor.getBoundingClientRect();
  const above = a.top - h.top - 14;
  const maxH = Math.min(window.innerHeight * 0.6, 420, Math.max(120, above));
  menu.style.maxHeight = `${Math.floor(maxH)}px`;
  menu.style.bottom = `${Math.round(h.bottom - a.top + GAP_PX)}px`;
  menu.style.top = 'auto';
  const w = menu.offsetWidth;
  let left = a.left - h.left;
  if (left + w > h.width - EDGE_PX) left = a.right - h.left - w;
  left = Math.max(EDGE_PX, Math.min(left, h.width - w - EDGE_PX));
  menu.style.left = `${Math.round(left)}px`;
}

// Opens a menu. rows: {id, label, desc?, on?, sub? (opens a sub-menu), badge?}; opts: anchor, host,
// heading, numbered (default true), down (opens downwards from the host's top right), onPick(row),
// onClose(), focusBack(), build(menu) for a custom body.
export function openMenu(opts) {
  closeMenus();
  const menu = el('div', `cv-menu ${OVERLAY.convPop}`);
  menu.setAttribute('role', 'menu');
  const ac = new AbortController();
  let release = null;
  const state = {
    menu,
    close(refocus = false) {
      if (current !== state) return;
      current = null;
      ac.abort();
      menu.remove();
      release?.();
      opts.anchor?.classList.remove('open');
      try { opts.onClose?.(); } catch (_) { /* the menu is gone either way */ }
      if (refocus) opts.focusBack?.();
    },
  };
  const picks = [];
  if (opts.heading) menu.append(el('div', 'cv-menu-head', opts.heading));
  if (typeof opts.build === 'function') opts.build(menu, state);
  for (const row of opts.rows || []) {
    const b = el('button', row.on ? 'cv-menu-row on' : 'cv-menu-row');
    b.type = 'button';
    b.dataset.id = row.id;
    const numbered = opts.numbered !== false && !row.sub && !row.unnumbered && picks.length < 9;
    const lead = el('span', 'cv-menu-lead');
    if (row.on) lead.innerHTML = icons.check({ size: 13 });
    else if (numbered) lead.textContent = String(picks.length + 1);
    const body = el('span', 'cv-menu-body');
    const top = el('span', 'cv-menu-label', row.label);
    if (row.badge) top.append(el('span', 'cv-menu-badge', row.badge));
    body.append(top);
    if (row.desc) body.append(el('span', 'cv-menu-desc', row.desc));
    b.append(lead, body);
    if (row.sub) {
      const chev = el('span', 'cv-menu-chev');
      chev.innerHTML = icons.chevronRight({ size: 13 });
      b.append(chev);
    }
    if (numbered) picks.push(row);
    b.addEventListener('mousedown', (e) => e.preventDefault());
    b.addEventListener('click', () => { state.close(false); opts.onPick?.(row); });
    menu.append(b);
  }
  current = state;
  opts.anchor?.classList.add('open');
  const host = opts.host || document.body;
  host.append(menu);
  if (opts.down) {
    menu.classList.add('cv-menu-down');
  } else if (opts.anchor) {
    anchorMenu(menu, opts.anchor, host);
  }
  release = holdKeyboard(menu, { close: () => state.close(true) });
  document.addEventListener('keydown', (e) => {
    if (/^[1-9]$/.test(e.key) && !e.metaKey && !e.ctrlKey && !e.altKey) {
      const row = picks[Number(e.key) - 1];
      if (!row) return;
      e.preventDefault();
      e.stopPropagation();
      state.close(false);
      opts.onPick?.(row);
    }
  }, { capture: true, signal: ac.signal });
  document.addEventListener('mousedown', (e) => {
    if (menu.contains(e.target) || opts.anchor?.contains(e.target)) return;
    state.close(false);
  }, { capture: true, signal: ac.signal });
  return state;
}
