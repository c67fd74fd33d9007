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
import { OVERLAY } from '../core/overlay-kinds.js';

export const DRAG_START_PX = 5;
export const EDGE_BAND = 0.25;
// Near either end of an overflowing tab strip, the strip scrolls this much per frame.
export const STRIP_EDGE_PX = 36;
export const STRIP_STEP_PX = 9;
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

// A surface body going from one pane to another: a pane's own surface is kept under the pane's id,
// a mixed tab's under its surface id.
const bodyAt = (l, tab) => (tab ? { paneId: l.id, key: tab.tid } : { paneId: l.id, key: l.id });
const mixed = (tab) => !!tab && !isTermTab(tab) && tab.tid != null;

// The bodies a host made in place of `to` takes over: `to`'s own, and the moved one.
function hostMoves(to, host, movedFrom, movedTab) {
  const own = host.tabs.find((x) => x !== movedTab);
  const out = [{ from: bodyAt(to), to: bodyAt(host, own) }];
  if (movedFrom) out.push({ from: movedFrom, to: bodyAt(host, movedTab) });
  return out;
}

function withoutSourceTab(tree, srcId, index) {
  let next = mapLeaf(tree, srcId, (l) => leafWithoutTab(l, index));
  const src = findLeaf(next, srcId);
  if (src && Array.isArray(src.tabs) && src.tabs.length === 0) next = closeLeaf(next, srcId).tree ?? next;
  return next;
}

// The layout after dropping `src` ({paneId, index}: a tab of a terminal pane, or index null for a
// whole pane of a tab kind) on `target` ({paneId, zone: "strip", "centre" or an edge, at: the
// insertion index on a strip}); {tree, focusId, moves}, or null when the drop changes nothing.
// `moves` lists the surface bodies that go from one pane to another ({from, to}: {paneId, key}),
// so that they are handed over rather than rebuilt.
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
    const moves = (added) => (mixed(tab) ? [{ from: bodyAt(from, tab), to: added }] : []);
    if (self) {
      if (edge) {
        if (from.tabs.length < 2) return null;
        const added = leafOfTab(tab);
        const rest = mapLeaf(tree, from.id, (l) => leafWithoutTab(l, src.index));
        return { tree: split(rest, from.id, SIDE_DIR[edge], added, edge === 'left' || edge === 'top').tree, focusId: added.id, moves: moves(bodyAt(added)) };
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
      // The only tab of a terminal pane: the pane itself moves, keeping its terminal view and stream.
      if (isTermTab(tab) && from.tabs.length === 1) {
        const r = moveLeaf(tree, from.id, to.id, edge);
        return r.tree === tree ? null : { tree: r.tree, focusId: from.id, moves: [] };
      }
      const added = leafOfTab(tab);
      const rest = withoutSourceTab(tree, from.id, src.index);
      return { tree: split(rest, to.id, SIDE_DIR[edge], added, edge === 'left' || edge === 'top').tree, focusId: added.id, moves: moves(bodyAt(added)) };
    }
    if (to.kind === 'terminal') {
      const present = (to.tabs || []).findIndex((t) => sameTab(t, tab));
      if (present >= 0) return { tree: replaceLeaf(tree, to.id, { ...to, active: present }), focusId: to.id, moves: [] };
      const placed = replaceLeaf(tree, to.id, insertTab(to, tab, zone === 'strip' ? target.at : null));
      return { tree: withoutSourceTab(placed, from.id, src.index), focusId: to.id, moves: moves(bodyAt(to, tab)) };
    }
    if (isTabKind(to)) {
      const host = hostOf(to, tab, zone === 'strip' && target.at === 0);
      const placed = replaceLeaf(tree, to.id, host);
      return { tree: withoutSourceTab(placed, from.id, src.index), focusId: host.id,
        moves: hostMoves(to, host, mixed(tab) ? bodyAt(from, tab) : null, tab) };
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
    const moves = to.kind === 'terminal'
      ? [{ from: bodyAt(from), to: bodyAt(to, moved) }]
      : hostMoves(to, replaced, bodyAt(from), moved);
    return { tree: closeLeaf(placed, from.id).tree ?? placed, focusId: replaced.id, moves };
  }
  if (!edge) return { tree: swapLeaves(tree, from.id, to.id), focusId: from.id, moves: [] };
  return { tree: moveLeaf(tree, from.id, to.id, edge).tree, focusId: from.id, moves: [] };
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
  let last = { x: startX, y: startY };
  let scrollFrame = 0;

  const stop = () => {
    ac.abort();
    if (scrollFrame) cancelAnimationFrame(scrollFrame);
    scrollFrame = 0;
    overlay?.remove();
    ghost?.remove();
    hint?.remove();
    line?.remove();
    document.body.classList.remove('tab-dragging');
  };

  function begin() {
    started = true;
    document.body.classList.add('tab-dragging');
    overlay = el('div', OVERLAY.dragOverlay);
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

  const slotOf = (id) => ops.area.querySelector(`.lv-grid:not([hidden]) .lv-slot[data-pane="${CSS.escape(id)}"]`);

  // The step the strip under the pointer scrolls by this frame: within STRIP_EDGE_PX of an end of
  // an overflowing strip that can still move that way, else 0.
  function stripStep(x) {
    const strip = target && target.zone === 'strip' ? slotOf(target.paneId)?.querySelector('.pane-tabs') : null;
    if (!strip || strip.scrollWidth <= strip.clientWidth) return { strip, step: 0 };
    const r = strip.getBoundingClientRect();
    if (x < r.left + STRIP_EDGE_PX && strip.scrollLeft > 0) return { strip, step: -STRIP_STEP_PX };
    if (x > r.right - STRIP_EDGE_PX && strip.scrollLeft + strip.clientWidth < strip.scrollWidth - 0.5) return { strip, step: STRIP_STEP_PX };
    return { strip, step: 0 };
  }

  // While the pointer rests near an end of an overflowing strip, the strip scrolls every frame and
  // the insertion point follows; leaving the band, dropping or cancelling stops it.
  function autoScroll() {
    if (!stripStep(last.x).step) {
      if (scrollFrame) cancelAnimationFrame(scrollFrame);
      scrollFrame = 0;
      return;
    }
    if (scrollFrame) return;
    scrollFrame = requestAnimationFrame(() => {
      scrollFrame = 0;
      const { strip, step } = stripStep(last.x);
      if (!step) return;
      strip.scrollLeft += step;
      track(last.x, last.y);
    });
  }

  function track(x, y) {
    last = { x, y };
    place(x, y);
    autoScroll();
  }

  function place(x, y) {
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
      const slot = slotOf(target.paneId);
      const tabs = slot ? [...slot.querySelectorAll('.pane-tab[data-index]')] : [];
      const ref = tabs.find((t) => Number(t.dataset.index) === target.at);
      const r = ref ? ref.getBoundingClientRect() : (tabs.at(-1)?.getBoundingClientRect() ?? null);
      // Kept inside the strip's visible part while the insertion point is scrolled out of it.
      const sr = slot?.querySelector('.pane-tabs')?.getBoundingClientRect();
      const at = ref ? r.left : r ? r.right : z.rect.x;
      const lx = sr ? Math.max(sr.left, Math.min(at, sr.right)) : at;
      Object.assign(line.style, { left: `${lx - 1}px`, top: `${z.rect.y}px`, height: `${z.headH}px` });
      line.hidden = false;
      return;
    }
    // When the source pane goes away with the drop, the box is drawn in the geometry after it.
    const from = findLeaf(tree, src.paneId);
    const leaves = from && (src.index === null || (from.tabs || []).length === 1) && target.paneId !== src.paneId;
    const rectOf = (id) => {
      const r = slotOf(id)?.getBoundingClientRect();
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
    if (was) place(ev.clientX, ev.clientY);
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
