// Moving tabs and panes by dragging them from a pane's tab strip. `dropResult` is the pure rule
// (the layout after a drop, or null when the drop does nothing); `startTabDrag` is the pointer
// interaction of the workspace view: a transparent overlay takes the pointer once it moved 5 px,
// a ghost follows it, and a box shows where the surface will land.
import { el } from '../core/dom.js';
import {
  TAB_KINDS, findLeaf, mapLeaf, leafWithoutTab, closeLeaf, split, swapLeaves, moveLeaf, leafToTab, tabToLeaf,
  newPaneId, replaceLeaf, isTermTab, leaf, rectAfterRemoval,
} from '../layout/tiling.js';
import { surfaceLabel, surfaceIcon } from '../layout/pane-labels.js';

export const DRAG_START_PX = 5;
export const EDGE_BAND = 0.25;
const SIDE_DIR = { left: 'h', right: 'h', top: 'v', bottom: 'v' };
const EDGES = new Set(['left', 'right', 'top', 'bottom']);

const isTabKind = (l) => !!l && TAB_KINDS.includes(l.kind);
const takesTabs = (l) => !!l && (l.kind === 'terminal' || isTabKind(l));

// The same surface: the same terminal, or the same surface id.
function sameTab(a, b) {
  if (isTermTab(a) && isTermTab(b)) return typeof a.win === 'number' && a.win === b.win;
  return !isTermTab(a) && !isTermTab(b) && a.tid != null && a.tid === b.tid;
}

function insertTab(l, tab, at) {
  const tabs = Array.isArray(l.tabs) ? l.tabs.slice() : [];
  const i = Math.max(0, Math.min(at ?? tabs.length, tabs.length));
  tabs.splice(i, 0, tab);
  return { ...l, tabs, active: i };
}

// A leaf of its own for a tab: a terminal pane with that one tab, or the tab's kind keeping its id.
function leafOfTab(tab) {
  if (isTermTab(tab)) return { id: newPaneId(), kind: 'terminal', tabs: [tab], active: 0 };
  return tabToLeaf(tab, newPaneId());
}

// A terminal-kind host of two tab surfaces, in place of `target`.
function hostOf(target, moved, first) {
  const own = leafToTab(target);
  return { id: newPaneId(), kind: 'terminal', tabs: first ? [moved, own] : [own, moved], active: first ? 0 : 1 };
}

function withoutSourceTab(tree, srcId, index) {
  let next = mapLeaf(tree, srcId, (l) => leafWithoutTab(l, index));
  const src = findLeaf(next, srcId);
  if (src && Array.isArray(src.tabs) && src.tabs.length === 0) next = closeLeaf(next, srcId).tree ?? next;
  return next;
}

// The layout after dropping `src` ({paneId, index}: a tab of a terminal pane, or index null for a
// whole pane of a tab kind) on `target` ({paneId, zone: "strip", "centre" or an edge, at: the
// insertion index on a strip}); {tree, focusId}, or null when the drop changes nothing.
export function dropResult(tree, src, target) {
  const from = findLeaf(tree, src.paneId);
  const to = findLeaf(tree, target.paneId);
  if (!from || !to) return null;
  const zone = target.zone;
  const edge = EDGES.has(zone) ? zone : null;
  const self = from.id === to.id;
  const tabMode = from.kind === 'terminal' && src.index !== null && src.index !== undefined;
  if (tabMode) {
    const tab = from.tabs?.[src.index];
    if (!tab) return null;
    if (self) {
      if (edge) {
        if (from.tabs.length < 2) return null;
        const added = leafOfTab(tab);
        const rest = mapLeaf(tree, from.id, (l) => leafWithoutTab(l, src.index));
        return { tree: split(rest, from.id, SIDE_DIR[edge], added, edge === 'left' || edge === 'top').tree, focusId: added.id };
      }
      if (zone !== 'strip') return null;
      const at = Math.max(0, Math.min(target.at ?? from.tabs.length, from.tabs.length));
      const dest = at > src.index ? at - 1 : at;
      if (dest === src.index) return null;
      const tabs = from.tabs.slice();
      tabs.splice(src.index, 1);
      tabs.splice(dest, 0, tab);
      return { tree: replaceLeaf(tree, from.id, { ...from, tabs, active: dest }), focusId: from.id };
    }
    if (edge) {
      const added = leafOfTab(tab);
      const rest = withoutSourceTab(tree, from.id, src.index);
      return { tree: split(rest, to.id, SIDE_DIR[edge], added, edge === 'left' || edge === 'top').tree, focusId: added.id };
    }
    if (to.kind === 'terminal') {
      const present = (to.tabs || []).findIndex((t) => sameTab(t, tab));
      if (present >= 0) return { tree: replaceLeaf(tree, to.id, { ...to, active: present }), focusId: to.id };
      const placed = replaceLeaf(tree, to.id, insertTab(to, tab, zone === 'strip' ? target.at : null));
      return { tree: withoutSourceTab(placed, from.id, src.index), focusId: to.id };
    }
    if (isTabKind(to)) {
      const host = hostOf(to, tab, zone === 'strip' && target.at === 0);
      const placed = replaceLeaf(tree, to.id, host);
      return { tree: withoutSourceTab(placed, from.id, src.index), focusId: host.id };
    }
    return null;
  }
  if (!isTabKind(from) || self) return null;
  if (!edge && takesTabs(to)) {
    const moved = leafToTab(from);
    const replaced = to.kind === 'terminal'
      ? insertTab(to, moved, zone === 'strip' ? target.at : null)
      : hostOf(to, moved, zone === 'strip' && target.at === 0);
    const placed = replaceLeaf(tree, to.id, replaced);
    return { tree: closeLeaf(placed, from.id).tree ?? placed, focusId: replaced.id };
  }
  if (!edge) return { tree: swapLeaves(tree, from.id, to.id), focusId: from.id };
  return { tree: moveLeaf(tree, from.id, to.id, edge).tree, focusId: from.id };
}

// ---- the pointer -----------------------------------------------------------------------------

// The pane under a point of the shown grid: {paneId, zone, rect, headH}.
export function dropZoneAt(area, x, y) {
  const grid = area && area.querySelector('.lv-grid:not([hidden])');
  if (!grid) return null;
  for (const slot of grid.querySelectorAll('.lv-slot')) {
    const r = slot.getBoundingClientRect();
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) continue;
    const headH = slot.querySelector('.pane-head')?.getBoundingClientRect().height ?? 0;
    const rect = { x: r.left, y: r.top, width: r.width, height: r.height };
    if (y < r.top + headH) return { paneId: slot.dataset.pane, zone: 'strip', rect, headH };
    const bodyTop = r.top + headH;
    const bodyH = r.height - headH;
    const fx = (x - r.left) / r.width;
    const fy = (y - bodyTop) / Math.max(1, bodyH);
    let zone = 'centre';
    if (fx < EDGE_BAND) zone = 'left';
    else if (fx > 1 - EDGE_BAND) zone = 'right';
    else if (fy < EDGE_BAND) zone = 'top';
    else if (fy > 1 - EDGE_BAND) zone = 'bottom';
    return { paneId: slot.dataset.pane, zone, rect, headH };
  }
  return null;
}

// The insertion index on a pane's strip: before the first tab whose middle lies right of x.
function insertionAt(area, paneId, x) {
  const slot = area.querySelector(`.lv-grid:not([hidden]) .lv-slot[data-pane="${CSS.escape(paneId)}"]`);
  const tabs = slot ? [...slot.querySelectorAll('.pane-tab[data-index]')] : [];
  for (const t of tabs) {
    const r = t.getBoundingClientRect();
    if (r.left + r.width / 2 > x) return Math.max(0, Number(t.dataset.index));
  }
  return tabs.length;
}

function box(r, zone) {
  if (!r) return null;
  switch (zone) {
    case 'left': return { ...r, width: r.width / 2 };
    case 'right': return { ...r, x: r.x + r.width / 2, width: r.width / 2 };
    case 'top': return { ...r, height: r.height / 2 };
    case 'bottom': return { ...r, y: r.y + r.height / 2, height: r.height / 2 };
    default: return r;
  }
}

// Starts watching a press on a tab (index) or a pane's own tab (index null for a tab-kind pane).
// `ops`: area (element), tree() (the current layout), apply({tree, focusId}), duplicateFile(path,
// paneId, zone) for ⌥ drops of a file surface, onDone().
export function startTabDrag(e, src, ops) {
  if (e.button !== 0) return;
  const startX = e.clientX;
  const startY = e.clientY;
  const ac = new AbortController();
  const on = (t, type, fn) => t.addEventListener(type, fn, { capture: true, signal: ac.signal });
  let started = false;
  let overlay = null;
  let ghost = null;
  let hint = null;
  let line = null;
  let target = null;

  const stop = () => {
    ac.abort();
    overlay?.remove();
    ghost?.remove();
    hint?.remove();
    line?.remove();
    document.body.classList.remove('tab-dragging');
  };

  function begin() {
    started = true;
    document.body.classList.add('tab-dragging');
    overlay = el('div', 'drag-overlay');
    ghost = el('div', 'wv-drag-ghost');
    const from = findLeaf(ops.tree(), src.paneId);
    const rec = from && src.index !== null ? from.tabs?.[src.index] : from;
    const kind = rec && (isTermTab(rec) && from.kind === 'terminal' ? 'terminal' : rec.kind);
    const ic = el('span', 'wv-drag-ic');
    ic.innerHTML = surfaceIcon(kind, rec);  // our own icon markup
    ghost.append(ic, el('span', 'wv-drag-label', surfaceLabel(kind, rec)));
    hint = el('div', 'wv-drop-box');
    line = el('div', 'wv-drop-line');
    hint.hidden = line.hidden = true;
    document.body.append(overlay, hint, line, ghost);
  }

  function track(x, y) {
    ghost.style.left = `${x + 12}px`;
    ghost.style.top = `${y + 12}px`;
    const z = dropZoneAt(ops.area, x, y);
    const tree = ops.tree();
    const to = z ? findLeaf(tree, z.paneId) : null;
    if (z && z.zone === 'strip' && !takesTabs(to)) z.zone = 'centre';
    target = z ? { paneId: z.paneId, zone: z.zone, at: z.zone === 'strip' ? insertionAt(ops.area, z.paneId, x) : null } : null;
    const result = target ? dropResult(tree, src, target) : null;
    const self = target && target.paneId === src.paneId && target.zone === 'centre';
    hint.hidden = line.hidden = true;
    if (!target || (!result && !self)) return;
    if (target.zone === 'strip') {
      const slot = ops.area.querySelector(`.lv-grid:not([hidden]) .lv-slot[data-pane="${CSS.escape(target.paneId)}"]`);
      const tabs = slot ? [...slot.querySelectorAll('.pane-tab[data-index]')] : [];
      const ref = tabs.find((t) => Number(t.dataset.index) === target.at);
      const r = ref ? ref.getBoundingClientRect() : (tabs.at(-1)?.getBoundingClientRect() ?? null);
      const lx = ref ? r.left : r ? r.right : z.rect.x;
      Object.assign(line.style, { left: `${lx - 1}px`, top: `${z.rect.y}px`, height: `${z.headH}px` });
      line.hidden = false;
      return;
    }
    // When the source pane goes away with the drop, the box is drawn in the geometry after it.
    const from = findLeaf(tree, src.paneId);
    const leaves = from && (src.index === null || (from.tabs || []).length === 1) && target.paneId !== src.paneId;
    const rectOf = (id) => {
      const s = ops.area.querySelector(`.lv-grid:not([hidden]) .lv-slot[data-pane="${CSS.escape(id)}"]`);
      const r = s?.getBoundingClientRect();
      return r ? { x: r.left, y: r.top, width: r.width, height: r.height } : null;
    };
    const base = leaves ? rectAfterRemoval(tree, src.paneId, target.paneId, rectOf) : z.rect;
    const b = box(base, target.zone);
    Object.assign(hint.style, { left: `${b.x}px`, top: `${b.y}px`, width: `${b.width}px`, height: `${b.height}px` });
    hint.hidden = false;
  }

  on(document, 'pointermove', (ev) => {
    if (!started) {
      if (Math.abs(ev.clientX - startX) < DRAG_START_PX && Math.abs(ev.clientY - startY) < DRAG_START_PX) return;
      begin();
    }
    track(ev.clientX, ev.clientY);
  });
  on(document, 'pointerup', (ev) => {
    const was = started;
    if (was) track(ev.clientX, ev.clientY);
    stop();
    if (!was || !target) return;
    // The click that follows the drag is swallowed.
    const swallow = (c) => { c.stopPropagation(); c.preventDefault(); };
    document.addEventListener('click', swallow, { capture: true, once: true });
    setTimeout(() => document.removeEventListener('click', swallow, true), 0);
    const tree = ops.tree();
    const from = findLeaf(tree, src.paneId);
    const rec = from && src.index !== null ? from.tabs?.[src.index] : from;
    if (ev.altKey && rec && rec.kind === 'ide' && rec.openPath) {
      ops.duplicateFile?.(rec.openPath, target.paneId, target.zone);
    } else {
      const result = dropResult(tree, src, target);
      if (result) ops.apply(result);
    }
    ops.onDone?.();
  });
  on(document, 'pointercancel', stop);
  // The window losing focus ends the drag (not an element's blur, which a capturing listener sees).
  window.addEventListener('blur', (ev) => { if (ev.target === window) stop(); }, { signal: ac.signal });
}

// A file pane beside a pane: on the dropped side (the centre and the strip count as right).
export function fileSplitTree(tree, paneId, zone, openPath) {
  const side = EDGES.has(zone) ? zone : 'right';
  const added = leaf('ide', { openPath });
  return { tree: split(tree, paneId, SIDE_DIR[side], added, side === 'left' || side === 'top').tree, focusId: added.id };
}
