// A preview's toolbar: back, forward, reload, the address field with its suggestion list (open
// ports, the visit history, search suggestions) and the "더보기" menu. The list and the menu are
// page overlays (the classes the preview shield watches), so the native page never takes their
// clicks. Everything the bar adds outside its element goes with its disposer.
import { api } from '../core/api.js';
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { createDisposer } from '../core/disposer.js';
import { icons } from '../theme/icons.js';
import { smartUrl } from './smart-url.js';
import { queryHistory, googleSuggest } from './preview-history.js';
import { portSuggestItems, portUrl } from '../agents/ports.js';
import { OVERLAY } from '../core/overlay-kinds.js';

const SUGGEST_DELAY_MS = 180;
const BLUR_CLOSE_MS = 120;
const PORT_MAX = 8;

const bareUrl = (u) => String(u ?? '').replace(/^https?:\/\//i, '');

const icon = (name, size = 14) => {
  const span = el('span', 'pv-ic');
  span.innerHTML = icons[name]({ size });  // our own icon markup
  return span;
};

function iconSlot(name) {
  const slot = el('span', 'pv-sg-icon');
  slot.append(icon(name));
  return slot;
}

function button(cls, label, iconName) {
  const b = el('button', 'pv-btn ' + cls);
  b.append(icon(iconName, 16));
  b.type = 'button';
  b.title = label;
  b.setAttribute('aria-label', label);
  return b;
}

// opts: getId(), getCtx(), initialUrl, onNavigate(url), menu: {items() → rows} where a row is
// {label, onClick, keepOpen?, active?, group?: [{label, active, onClick}]}.
export function makePreviewBar({ getId, getCtx, initialUrl, onNavigate, menuRows }) {
  const d = createDisposer();
  const root = el('div', 'pv-bar');
  const back = button('pv-back', t('뒤로'), 'chevronLeft');
  const fwd = button('pv-fwd', t('앞으로'), 'chevronRight');
  const reload = button('pv-reload', t('새로고침'), 'refresh');
  const field = el('input', 'pv-url');
  field.type = 'text';
  field.placeholder = t('URL 또는 검색어 (예: localhost:3000 · 날씨)');
  for (const [k, v] of [['autocomplete', 'off'], ['autocorrect', 'off'], ['autocapitalize', 'off'], ['spellcheck', 'false']]) {
    field.setAttribute(k, v);
  }
  const more = button('pv-more', t('더보기'), 'dots');
  root.append(back, fwd, reload, field, more);
  back.disabled = true;
  fwd.disabled = true;

  const bar = { el: root, url: initialUrl || '', disposed: false };
  field.value = bar.url;

  back.addEventListener('click', () => { api.previewControl(getId(), 'back').catch(() => {}); });
  fwd.addEventListener('click', () => { api.previewControl(getId(), 'forward').catch(() => {}); });
  reload.addEventListener('click', () => { if (bar.url) api.previewControl(getId(), 'reload').catch(() => {}); });

  // ---- the address field ----
  // A click or focus selects the whole address right after the engine placed the caret. A key
  // pressed before that select ran takes it at once, so that the key replaces the address: left
  // pending, the select would come after the first character and the next one would replace it.
  let selecting = null;
  const selectNow = () => {
    clearTimeout(selecting);
    selecting = null;
    try { field.select(); } catch (_) { /* gone */ }
  };
  const selectAll = () => {
    clearTimeout(selecting);
    selecting = setTimeout(selectNow, 0);
  };
  d.add(() => clearTimeout(selecting));
  field.addEventListener('click', selectAll);
  field.addEventListener('dblclick', selectAll);
  // The list opens on typing (or ArrowDown), not on every focus of the field.
  field.addEventListener('focus', selectAll);
  field.addEventListener('input', schedule);
  field.addEventListener('blur', () => d.timeout(closeList, BLUR_CLOSE_MS));
  field.addEventListener('keydown', (e) => {
    if (selecting) selectNow();
    if ((e.metaKey || e.ctrlKey) && (e.key === 'z' || e.key === 'Z')) {
      e.preventDefault();
      document.execCommand(e.shiftKey ? 'redo' : 'undo');
      return;
    }
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (!list || !rows.length) {
        if (e.key === 'ArrowDown') {
          e.preventDefault();
          if (timer) clearTimeout(timer);
          timer = null;
          suggest();
        }
        return;
      }
      e.preventDefault();
      const n = rows.length;
      select(sel < 0 ? (e.key === 'ArrowDown' ? 0 : n - 1) : (sel + (e.key === 'ArrowDown' ? 1 : n - 1)) % n);
    } else if (e.key === 'Escape') {
      if (list) { e.preventDefault(); closeList(); }
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const picked = list && sel >= 0 ? rows[sel] : null;
      go(picked ? rowUrl(picked) : smartUrl(field.value));
    }
  });

  function go(url) {
    if (!url) return;
    closeList();
    bar.url = url;
    field.value = url;
    onNavigate(url);
  }

  // ---- suggestions ----
  let list = null;
  let rows = [];
  let sel = -1;
  let seq = 0;
  let timer = null;

  const rowUrl = (r) => (r.kind === 'h' ? r.u : r.kind === 'p' ? portUrl(r.port) : smartUrl(r.text));

  function schedule() {
    if (timer) clearTimeout(timer);
    timer = d.timeout(() => { timer = null; suggest(); }, SUGGEST_DELAY_MS);
  }

  async function suggest() {
    const mine = ++seq;
    const q = field.value.trim();
    const typed = q && q !== bar.url;
    const ctx = getCtx();
    const [ports, hist, words] = await Promise.all([
      portSuggestItems(ctx, typed ? q : ''),
      queryHistory(ctx, typed ? q : '', 5).catch(() => []),
      typed ? googleSuggest(q, 5) : Promise.resolve([]),
    ]);
    if (mine !== seq || bar.disposed || document.activeElement !== field) return;
    rows = [
      ...ports.map((p) => ({ kind: 'p', ...p })),
      ...hist.map((h) => ({ kind: 'h', u: h.u, t: h.t, f: h.f })),
      ...words.map((w) => ({ kind: 's', text: w })),
    ];
    drawList();
  }

  function drawList() {
    if (!rows.length) { closeList(); return; }
    if (!list) {
      list = el('div', OVERLAY.previewSuggest);
      document.body.append(list);
    }
    list.replaceChildren();
    sel = -1;
    rows.forEach((r, i) => {
      const row = el('div', 'pv-sg-row pv-sg-' + r.kind);
      if (r.kind === 'h') {
        const slot = el('span', 'pv-sg-icon');
        if (r.f) {
          const img = el('img', 'pv-sg-fav');
          img.alt = '';
          img.addEventListener('error', () => { img.remove(); slot.append(icon('globe')); });
          img.src = r.f;
          slot.append(img);
        } else {
          slot.append(icon('globe'));
        }
        row.append(slot, el('span', 'pv-sg-title', r.t || bareUrl(r.u)), el('span', 'pv-sg-sub', bareUrl(r.u)));
      } else if (r.kind === 'p') {
        row.append(iconSlot('zap'), el('span', 'pv-sg-title', 'localhost:' + r.port),
          el('span', 'pv-sg-sub', r.other ? t('{command} · 다른 곳', { command: r.command }) : r.command));
      } else {
        row.append(iconSlot('search'), el('span', 'pv-sg-title', r.text), el('span', 'pv-sg-sub', t('Google 검색')));
      }
      row.addEventListener('mousedown', (e) => { e.preventDefault(); go(rowUrl(r)); });
      row.addEventListener('mouseenter', () => select(i));
      list.append(row);
    });
    const fr = field.getBoundingClientRect();
    const width = Math.min(Math.max(fr.width, 280), window.innerWidth - fr.left - 8);
    Object.assign(list.style, { left: fr.left + 'px', top: fr.bottom + 4 + 'px', width: width + 'px' });
  }

  function select(i) {
    sel = i;
    if (!list) return;
    Array.from(list.children).forEach((c, j) => c.classList.toggle('selected', j === i));
  }

  function closeList() {
    seq++;
    list?.remove();
    list = null;
    rows = [];
    sel = -1;
  }

  // ---- the menu ----
  let menu = null;
  let menuRelease = null;
  function closeMenu() {
    menu?.remove();
    menu = null;
    const release = menuRelease;
    menuRelease = null;
    release?.();
  }
  function drawMenu() {
    if (!menu) return;
    menu.replaceChildren();
    for (const r of menuRows()) {
      if (r.group) {
        const line = el('div', 'pv-menu-group');
        line.append(el('span', 'pv-menu-label', r.label));
        for (const g of r.group) {
          const b = el('button', 'pv-menu-chip' + (g.active ? ' active' : ''), g.label);
          b.type = 'button';
          b.addEventListener('click', () => { g.onClick(); drawMenu(); });
          line.append(b);
        }
        menu.append(line);
        continue;
      }
      const b = el('button', 'pv-menu-item' + (r.toggle ? ' pv-menu-toggle' : '') + (r.active ? ' active' : ''), r.label);
      b.type = 'button';
      if (r.toggle) b.setAttribute('aria-pressed', r.active ? 'true' : 'false');
      b.addEventListener('click', async () => {
        if (!r.keepOpen) closeMenu();
        await r.onClick(b);
        if (r.keepOpen) setTimeout(drawMenu, 0);
      });
      menu.append(b);
    }
  }
  more.addEventListener('click', () => {
    if (menu) { closeMenu(); return; }
    openMenuAt(more, drawMenu);
  });
  function openMenuAt(anchor, draw) {
    closeMenu();
    menu = el('div', OVERLAY.previewMenu);
    document.body.append(menu);
    draw();
    const r = anchor.getBoundingClientRect();
    const right = Math.max(6, window.innerWidth - r.right);
    Object.assign(menu.style, { right: right + 'px', top: r.bottom + 4 + 'px' });
    const mine = menu;
    menuRelease = holdKeyboard(menu, { close: () => { if (menu === mine) closeMenu(); }, initial: () => mine.querySelector('button') });
  }
  bar.openSubmenu = (anchor, fill) => { openMenuAt(anchor, () => fill(menu, closeMenu)); };
  d.listen(document, 'mousedown', (e) => {
    if (menu && !menu.contains(e.target) && !more.contains(e.target)) closeMenu();
  }, true);

  // ---- the controller ----
  bar.field = field;
  bar.moreButton = more;
  bar.setUrl = (url) => {
    bar.url = url || '';
    if (document.activeElement !== field) field.value = bar.url;
  };
  bar.setNav = (canBack, canFwd) => { back.disabled = !canBack; fwd.disabled = !canFwd; };
  bar.closeOverlays = () => { closeList(); closeMenu(); };
  bar.dispose = () => {
    bar.disposed = true;
    closeList();
    closeMenu();
    d.dispose();
    root.remove();
  };
  return bar;
}
