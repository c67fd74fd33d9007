// A pane's header: the tab strip drawn from the pane's leaf alone (one tab per tab record of a
// terminal pane, which one is active; one static tab for the other kinds), and the tab menu of a
// terminal tab. What a click, a close or a drag does is the pane's: the strip only reports it.
import { t } from '../i18n/index.js';
import { el, shownName } from '../core/dom.js';
import { icons } from '../theme/icons.js';
import { agentGlyphHtml } from '../agents/agent-glyph.js';
import { isTermTab } from '../layout/tiling.js';
import { surfaceLabel, surfaceIcon } from '../layout/pane-labels.js';
import { createDisposer } from '../core/disposer.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { OVERLAY } from '../core/overlay-kinds.js';

// Draws the strip of leaf `node` into `strip`. `h`: session(tab) → {title, glyph} | null,
// waiting(tab) → boolean, unsaved(rec) → boolean (a file tab with edits not yet written),
// onSelect(index, rec), onClose(index, rec), onPress(index, event),
// onMenu(event, rec) (terminal tabs only). Index −1 stands for a standalone pane's one tab.
export function drawTabStrip(strip, node, h) {
  strip.replaceChildren();
  if (node.kind !== 'terminal') {
    strip.append(tabEl(node.kind, node, -1, true, h));
    return;
  }
  const tabs = Array.isArray(node.tabs) ? node.tabs : [];
  tabs.forEach((tab, i) => {
    strip.append(tabEl(isTermTab(tab) ? 'terminal' : tab.kind, tab, i, i === node.active, h));
  });
}

function iconEl(kind, rec) {
  const icon = el('span', 'pane-tab-icon');
  icon.innerHTML = surfaceIcon(kind, rec);
  if (kind === 'preview' && typeof rec.metaFav === 'string' && /^(https?|data):/i.test(rec.metaFav)) {
    const img = document.createElement('img');
    img.src = rec.metaFav;
    img.alt = '';
    img.width = 14;
    img.height = 14;
    img.onerror = () => { icon.innerHTML = surfaceIcon(kind, rec); };
    icon.replaceChildren(img);
  }
  return icon;
}

function tabEl(kind, rec, index, active, h) {
  const tab = el('div', active ? 'pane-tab active' : 'pane-tab');
  tab.dataset.index = String(index);
  const session = index >= 0 ? h.session(rec) : null;
  const label = el('span', 'pane-tab-label', shownName(session && session.title ? String(session.title) : surfaceLabel(kind, rec)));
  tab.title = label.textContent;
  tab.append(iconEl(kind, rec), label);
  if (session && session.glyph) {
    // The agent's state as its glyph; a worker's names its title.
    const state = el('span', 'pane-tab-state');
    state.dataset.glyph = String(session.glyph);
    state.innerHTML = agentGlyphHtml(String(session.glyph), session.worker && session.title ? session.title : undefined);
    tab.append(state);
  }
  if (!active && index >= 0 && h.waiting(rec)) {
    const dot = el('span', 'pane-tab-dot');
    dot.title = t('응답을 기다리는 중');
    tab.append(dot);
  }
  if (kind === 'ide' && h.unsaved?.(rec)) {
    const mark = el('span', 'pane-tab-unsaved');
    mark.title = t('저장되지 않은 변경이 있습니다');
    tab.append(mark);
  }
  const close = el('button', 'pane-tab-close');
  close.type = 'button';
  close.innerHTML = icons.x({ size: 12 });
  close.title = t('닫기');
  close.addEventListener('click', (e) => {
    e.stopPropagation();
    h.onClose(index, rec);
  });
  tab.append(close);
  tab.addEventListener('click', () => { if (index >= 0) h.onSelect(index, rec); });
  tab.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || e.pointerType === 'touch' || close.contains(e.target)) return;
    h.onPress(index, e);
  });
  // A right press leaves the keyboard where it was (a terminal keeps it); the tab's menu, when it
  // has one, takes it while open and gives it back.
  tab.addEventListener('mousedown', (e) => { if (e.button === 2) e.preventDefault(); });
  if (index >= 0 && isTermTab(rec)) tab.addEventListener('contextmenu', (e) => h.onMenu(e, rec));
  return tab;
}

// The one tab menu open in the page; opening another closes it.
let openMenu = null;

// Opens the terminal tab menu at the pointer with its one item "Continue in chat". The menu and its
// outside-press listener belong to a disposer that the owning pane's disposer also ends, so a
// disposed pane leaves neither behind. Answers that disposer.
export function openTabMenu(e, owner, onContinue) {
  openMenu?.dispose();
  const d = createDisposer();
  openMenu = d;
  d.add(() => { if (openMenu === d) openMenu = null; });
  owner.add(() => d.dispose());
  const menu = d.element(el('div', OVERLAY.paneTabMenu));
  const item = el('button', 'pane-tab-menu-item', t('채팅으로 이어가기'));
  item.type = 'button';
  menu.append(item);
  menu.style.left = `${e.clientX}px`;
  menu.style.top = `${e.clientY}px`;
  d.listen(document, 'mousedown', (ev) => { if (!menu.contains(ev.target)) d.dispose(); }, true);
  item.addEventListener('click', () => { d.dispose(); onContinue(); });
  document.body.append(menu);
  d.add(holdKeyboard(menu, { close: () => d.dispose(), initial: item }));
  return d;
}
