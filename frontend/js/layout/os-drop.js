// Files dragged from the desktop onto the window: the pane under the pointer is highlighted while
// the drag moves, and a drop inserts the staged paths, shell-quoted, into that pane's terminal (or
// hands them to a visible conversation). Sheets that take drops first (the issue sheet) register
// through `registerDropTaker`.
import { api } from '../core/api.js';
import { state, focusPane } from '../core/store.js';
import { findLeaf, isTermTab } from './tiling.js';
import { paneView, terminalPaneIds } from './layout-view.js';
import { shellQuotePath, pathsText } from '../terminal/terminal-input.js';

const HIGHLIGHT = 'os-drop-target';
const DRAGGING = 'os-dragging';

const takers = [];

// `fn(paths)` answers true when it took the drop (for example an open sheet).
export function registerDropTaker(fn) {
  takers.push(fn);
  return () => {
    const i = takers.indexOf(fn);
    if (i >= 0) takers.splice(i, 1);
  };
}

// Quoted for the shell: single quotes, a quote inside written as '\''; a name holding controls in
// ANSI-C quotes, so none of its bytes is typed as itself.
export const shq = shellQuotePath;

function leafOf(paneId) {
  const rt = state.activeWsId !== null ? state.ws[state.activeWsId] : null;
  return rt ? findLeaf(rt.layout, paneId) : null;
}

function terminalTabIndex(l) {
  if (!l || l.kind !== 'terminal' || !Array.isArray(l.tabs)) return -1;
  const active = Number(l.active) || 0;
  if (l.tabs[active] && isTermTab(l.tabs[active])) return active;
  return l.tabs.findIndex((t) => isTermTab(t));
}

function conversationOf(view) {
  if (!view || typeof view.activeConv !== 'function') return null;
  try {
    return view.activeConv() || null;
  } catch (_) {
    return null;
  }
}

function slotAt(px, py) {
  const ratio = globalThis.devicePixelRatio || 1;
  const hit = document.elementFromPoint(px / ratio, py / ratio);
  return hit ? hit.closest('.lv-slot[data-pane]') : null;
}

// The terminal (or conversation) under a point given in physical pixels of the web view:
// {pane, tabIndex}, {pane, tabIndex: -1, conv}, or null.
export function termTargetAt(px, py) {
  const slot = slotAt(px, py);
  if (!slot) return null;
  const id = slot.dataset.pane;
  const pane = paneView(id);
  const conv = conversationOf(pane);
  if (conv) return { pane, tabIndex: -1, conv };
  const tabIndex = terminalTabIndex(leafOf(id));
  if (!pane || tabIndex < 0) return null;
  return { pane, tabIndex };
}

function paneIdOf(pane) {
  return pane?.id ?? pane?.node?.id ?? null;
}

function switchTo(target) {
  const l = target.pane.node ?? leafOf(paneIdOf(target.pane));
  if (l && Number(l.active) !== target.tabIndex && typeof target.pane.switchTab === 'function') {
    target.pane.switchTab(target.tabIndex);
  }
}

export function insertIntoTerminal(target, text) {
  if (!target) return;
  if (target.conv) {
    target.conv.insertText?.(text);
    target.conv.focus?.();
    return;
  }
  switchTo(target);
  target.pane.insertText?.(text);
}

let lit = null;

function highlight(slot) {
  if (lit === slot) return;
  lit?.classList.remove(HIGHLIGHT);
  lit = slot;
  lit?.classList.add(HIGHLIGHT);
}

function endDrag() {
  highlight(null);
  document.body.classList.remove(DRAGGING);
}

function onlyTerminal() {
  const ids = terminalPaneIds();
  if (ids.length !== 1) return null;
  const pane = paneView(ids[0]);
  const tabIndex = terminalTabIndex(leafOf(ids[0]));
  return pane && tabIndex >= 0 ? { pane, tabIndex } : null;
}

function onDrop(paths, x, y) {
  if (paths.length) {
    for (const take of takers) {
      try {
        if (take(paths) === true) { endDrag(); return; }
      } catch (_) { /* the next taker or the panes */ }
    }
  }
  const target = termTargetAt(x, y) ?? onlyTerminal();
  endDrag();
  if (!target || !paths.length) return;
  const id = paneIdOf(target.pane);
  if (target.conv) {
    target.conv.addAttachments?.(paths);
    if (id) focusPane(id);
    return;
  }
  insertIntoTerminal(target, pathsText(paths));
  if (id) focusPane(id);
  target.pane.focus?.();
}

// Handles one `hvn-drag` event, in either of its forms.
export function handleDrag(p) {
  const kind = p && p.kind;
  const x = Number(p && p.x) || 0;
  const y = Number(p && p.y) || 0;
  if (kind === 'enter' || kind === 'over') {
    document.body.classList.add(DRAGGING);
    highlight(slotAt(x, y));
    return;
  }
  if (kind === 'drop') {
    const paths = Array.isArray(p.paths) ? p.paths.filter((s) => typeof s === 'string' && s) : [];
    onDrop(paths, x, y);
    return;
  }
  endDrag();
}

export function initOsDrop() {
  api.onOsDrag(handleDrag).catch(() => {});
}
