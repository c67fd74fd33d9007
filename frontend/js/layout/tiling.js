// The split tree of a workspace's main area. A leaf is a pane (a terminal pane with tabs, or a
// standalone preview, editor, device screen or conversation); a branch divides its area in two,
// side by side ("h", first on the left) or stacked ("v", first on top), at `ratio` (the first
// child's share). Trees are immutable, leaves and their tab lists included: every operation answers
// a new tree and keeps the objects it did not change, so the panes built on them survive and a view
// knows it must redraw exactly when its leaf object changed. No page access; the clock is injectable.

export const TAB_KINDS = Object.freeze(['ide', 'preview', 'emulator', 'chat']);

const RATIO_MIN = 0.1;
const RATIO_MAX = 0.9;
const DRAFT_MAX = 4096;
const DRAFT_ATTS_MAX = 10;

let clock = {
  perfNow: () => globalThis.performance.now(),
  now: () => Date.now(),
};

// Replaces the clock (tests and tools); members left out keep the page's clock.
export function setTilingClock(c) {
  clock = { ...clock, ...c };
}

let paneSeq = 0;
let tabSeq = 0;

export function newPaneId() {
  paneSeq += 1;
  return `p${paneSeq}-${Math.trunc(clock.perfNow()).toString(36)}`;
}

export function newTid() {
  tabSeq += 1;
  return `mx${tabSeq}-${Math.trunc(clock.now()).toString(36)}`;
}

// Raises the pane counter above every "p<number>-..." id given, so new ids never repeat restored ones.
export function bumpSeq(ids) {
  for (const id of ids || []) {
    const m = /^p(\d+)-/.exec(typeof id === 'string' ? id : '');
    if (m) paneSeq = Math.max(paneSeq, Number(m[1]));
  }
}

function copyChat(out, opts) {
  if (opts.threadId != null) out.threadId = String(opts.threadId);
  if (opts.title != null) out.title = String(opts.title);
  if (opts.draft != null) out.draft = String(opts.draft).slice(0, DRAFT_MAX);
  if (Array.isArray(opts.draftAtts) && opts.draftAtts.length) out.draftAtts = opts.draftAtts.slice(0, DRAFT_ATTS_MAX);
}

export function leaf(kind, opts = {}) {
  const o = opts || {};
  const n = { id: o.id || newPaneId(), kind };
  switch (kind) {
    case 'preview':
      n.url = o.url == null ? null : o.url;
      if (o.tid != null) n.tid = o.tid;
      if (o.theme != null) n.theme = o.theme;
      if (o.metaTitle != null) n.metaTitle = o.metaTitle;
      if (o.metaFav != null) n.metaFav = o.metaFav;
      break;
    case 'ide':
      n.openPath = o.openPath == null ? null : o.openPath;
      break;
    case 'emulator':
      n.deviceId = o.deviceId == null ? null : o.deviceId;
      n.metaName = o.metaName == null ? '' : o.metaName;
      break;
    case 'chat':
      copyChat(n, o);
      if (o.tid != null) n.tid = o.tid;
      break;
    default:
      n.kind = 'terminal';
      if (o.empty) {
        n.tabs = [];
        n.active = 0;
        return n;
      }
      n.tabs = [{ win: o.win != null ? o.win : 0, title: o.title != null ? o.title : '' }];
      n.active = 0;
      break;
  }
  if (o.sid != null) n.sid = o.sid;
  return n;
}

export const isLeaf = (n) => !!n && !n.dir;

export function eachLeaf(root, fn) {
  if (!root) return;
  if (isLeaf(root)) { fn(root); return; }
  eachLeaf(root.first, fn);
  eachLeaf(root.second, fn);
}

// The terminal leaves of a tree that carry a tab list.
export function terminalLeaves(root) {
  const out = [];
  eachLeaf(root, (l) => { if (l.kind === 'terminal' && Array.isArray(l.tabs)) out.push(l); });
  return out;
}

export function findLeaf(root, id) {
  let found = null;
  eachLeaf(root, (l) => { if (!found && l.id === id) found = l; });
  return found;
}

export function leafIds(root) {
  const ids = [];
  eachLeaf(root, (l) => ids.push(l.id));
  return ids;
}

export function firstLeafId(root) {
  let n = root;
  while (n && !isLeaf(n)) n = n.first;
  return n ? n.id : null;
}

export function topRightLeafId(root) {
  let n = root;
  while (n && !isLeaf(n)) n = n.dir === 'h' ? n.second : n.first;
  return n ? n.id : null;
}

// Replaces the node with the given leaf id; answers the same tree when the id is absent.
export function replaceLeaf(root, id, node) {
  if (!root) return root;
  if (isLeaf(root)) return root.id === id ? node : root;
  const first = replaceLeaf(root.first, id, node);
  const second = replaceLeaf(root.second, id, node);
  return first === root.first && second === root.second ? root : { ...root, first, second };
}

// Limits of a split: a pane is never made narrower or lower than this, and the tree never nests
// deeper (a deep tree costs layout time and shows panes nobody can use).
export const SPLIT_MIN_W = 120;
export const SPLIT_MIN_H = 80;
export const MAX_DEPTH = 8;

// The depth of leaf `id` (the root leaf is at 0), or -1 when absent.
export function leafDepth(root, id) {
  const walk = (n, d) => {
    if (!n) return -1;
    if (isLeaf(n)) return n.id === id ? d : -1;
    const a = walk(n.first, d + 1);
    return a >= 0 ? a : walk(n.second, d + 1);
  };
  return walk(root, 0);
}

export function treeDepth(root) {
  if (!root || isLeaf(root)) return 0;
  return 1 + Math.max(treeDepth(root.first), treeDepth(root.second));
}

// Why splitting leaf `targetId` in direction `dir` must be refused: "depth" past MAX_DEPTH, "size"
// when a half would be below the minimum within `area` ({width, height} of the whole layout; no
// size check without it); null when the split may go ahead.
export function splitRefusal(root, targetId, dir, area) {
  const depth = leafDepth(root, targetId);
  if (depth < 0) return null;
  if (depth + 1 > MAX_DEPTH) return 'depth';
  const r = area && area.width > 0 && area.height > 0 ? slotRects(root, area.width, area.height).get(targetId) : null;
  if (r && (dir === 'v' ? r.height / 2 < SPLIT_MIN_H : r.width / 2 < SPLIT_MIN_W)) return 'size';
  return null;
}

// Every leaf's rectangle {x, y, width, height} within a layout of `width` × `height`, and every
// branch's divider as {path, dir, x, y, width, height, box} (`box` the branch's own rectangle),
// computed from the tree alone: one pass over the nodes, so drawing costs as much as the panes.
export function layoutRects(root, width, height) {
  const leaves = new Map();
  const dividers = [];
  const walk = (n, x, y, w, h, path) => {
    if (!n) return;
    if (isLeaf(n)) { leaves.set(n.id, { x, y, width: w, height: h }); return; }
    const ratio = clampRatio(typeof n.ratio === 'number' ? n.ratio : 0.5);
    const box = { x, y, width: w, height: h };
    if (n.dir === 'v') {
      const a = h * ratio;
      dividers.push({ path, dir: 'v', x, y: y + a, width: w, height: 0, box });
      walk(n.first, x, y, w, a, [...path, 'first']);
      walk(n.second, x, y + a, w, h - a, [...path, 'second']);
    } else {
      const a = w * ratio;
      dividers.push({ path, dir: 'h', x: x + a, y, width: 0, height: h, box });
      walk(n.first, x, y, a, h, [...path, 'first']);
      walk(n.second, x + a, y, w - a, h, [...path, 'second']);
    }
  };
  walk(root, 0, 0, width, height, []);
  return { leaves, dividers };
}

export function slotRects(root, width, height) {
  return layoutRects(root, width, height).leaves;
}

export function split(root, targetId, dir, newLeaf, before) {
  const target = findLeaf(root, targetId);
  if (!target) return { tree: root, added: null };
  const added = newLeaf || leaf('terminal');
  const branch = before
    ? { dir, ratio: 0.5, first: added, second: target }
    : { dir, ratio: 0.5, first: target, second: added };
  return { tree: replaceLeaf(root, targetId, branch), added };
}

function removeLeaf(node, id) {
  // Answers {node, promoted} when the leaf was a direct child somewhere below, else null.
  if (!node || isLeaf(node)) return null;
  for (const [side, other] of [['first', 'second'], ['second', 'first']]) {
    if (isLeaf(node[side]) && node[side].id === id) return { node: node[other], promoted: node[other] };
  }
  for (const side of ['first', 'second']) {
    const r = removeLeaf(node[side], id);
    if (r) return { node: { ...node, [side]: r.node }, promoted: r.promoted };
  }
  return null;
}

export function closeLeaf(root, targetId) {
  if (!root) return { tree: root, focusId: null };
  if (isLeaf(root)) return root.id === targetId ? { tree: null, focusId: null } : { tree: root, focusId: null };
  const r = removeLeaf(root, targetId);
  if (!r) return { tree: root, focusId: null };
  return { tree: r.node, focusId: firstLeafId(r.promoted) };
}

export function swapLeaves(root, idA, idB) {
  const a = findLeaf(root, idA);
  const b = findLeaf(root, idB);
  if (!a || !b || a === b) return root;
  const swap = (n) => {
    if (isLeaf(n)) return n === a ? b : n === b ? a : n;
    const first = swap(n.first);
    const second = swap(n.second);
    return first === n.first && second === n.second ? n : { ...n, first, second };
  };
  return swap(root);
}

const SIDE_DIR = { left: 'h', right: 'h', top: 'v', bottom: 'v' };

export function moveLeaf(root, srcId, targetId, side) {
  const src = findLeaf(root, srcId);
  if (!src || srcId === targetId || !findLeaf(root, targetId)) return { tree: root, movedId: null };
  if (!side) return { tree: swapLeaves(root, srcId, targetId), movedId: srcId };
  const dir = SIDE_DIR[side];
  if (!dir) return { tree: root, movedId: null };
  const removed = closeLeaf(root, srcId);
  if (!removed.tree) return { tree: root, movedId: null };
  const r = split(removed.tree, targetId, dir, src, side === 'left' || side === 'top');
  return { tree: r.tree, movedId: srcId };
}

export const clampRatio = (r) => Math.min(RATIO_MAX, Math.max(RATIO_MIN, Number(r) || 0));

// `path` lists "first"/"second" steps from the root to the branch.
export function setRatio(root, path, ratio) {
  const walk = (n, i) => {
    if (!n || isLeaf(n)) return n;
    if (i === path.length) return { ...n, ratio: clampRatio(ratio) };
    const step = path[i];
    if (step !== 'first' && step !== 'second') return n;
    const child = walk(n[step], i + 1);
    return child === n[step] ? n : { ...n, [step]: child };
  };
  return walk(root, 0);
}

// ---- tab operations ------------------------------------------------------------------------
// A terminal pane's tabs change only through these: each answers a new leaf (the same leaf when
// nothing changed), and the tree forms answer a new tree around it.

const clampIndex = (i, n) => Math.min(Math.max(0, Number(i) || 0), Math.max(0, n - 1));
const tabsOf = (l) => (Array.isArray(l.tabs) ? l.tabs : []);

// `tab` appended and made active (unless `activate` is false).
export function leafWithTab(l, tab, activate = true) {
  if (!l || !tab) return l;
  const tabs = [...tabsOf(l), tab];
  return { ...l, tabs, active: activate ? tabs.length - 1 : clampIndex(l.active, tabs.length) };
}

// Tab `index` removed; the active tab stays the same tab when it survives, else its neighbour.
export function leafWithoutTab(l, index) {
  const tabs = tabsOf(l);
  if (!l || !(index >= 0 && index < tabs.length)) return l;
  const next = tabs.filter((_, i) => i !== index);
  let active = Number(l.active) || 0;
  if (index < active || active >= next.length) active -= 1;
  return { ...l, tabs: next, active: clampIndex(active, next.length) };
}

export function leafWithActive(l, index) {
  const tabs = tabsOf(l);
  if (!l || !(index >= 0 && index < tabs.length) || l.active === index) return l;
  return { ...l, active: index };
}

// Tab `index` with the fields of `patch` set (a field given as undefined is removed).
export function leafWithTabPatch(l, index, patch) {
  const tabs = tabsOf(l);
  const old = tabs[index];
  if (!l || !old || !patch) return l;
  const tab = { ...old };
  let changed = false;
  for (const [k, v] of Object.entries(patch)) {
    if (v === undefined) { if (k in tab) { delete tab[k]; changed = true; } } else if (tab[k] !== v) { tab[k] = v; changed = true; }
  }
  if (!changed) return l;
  return { ...l, tabs: tabs.map((t, i) => (i === index ? tab : t)) };
}

// The leaf with the fields of `patch` set (a standalone pane's url, device, ...).
export function leafWithFields(l, patch) {
  if (!l || !patch) return l;
  if (Object.entries(patch).every(([k, v]) => l[k] === v)) return l;
  return { ...l, ...patch };
}

// `fn(leaf)` applied to leaf `id`; the same tree when the leaf is absent or unchanged.
export function mapLeaf(root, id, fn) {
  const l = findLeaf(root, id);
  if (!l) return root;
  const next = fn(l);
  return next === l || !next ? root : replaceLeaf(root, id, next);
}

export const addTab = (root, id, tab, activate = true) => mapLeaf(root, id, (l) => leafWithTab(l, tab, activate));
export const closeTab = (root, id, index) => mapLeaf(root, id, (l) => leafWithoutTab(l, index));
export const switchTab = (root, id, index) => mapLeaf(root, id, (l) => leafWithActive(l, index));
export const patchTab = (root, id, index, patch) => mapLeaf(root, id, (l) => leafWithTabPatch(l, index, patch));
export const patchLeaf = (root, id, patch) => mapLeaf(root, id, (l) => leafWithFields(l, patch));

// A standalone pane as a tab of a terminal pane, and back. Terminals never take this path.
export function leafToTab(l) {
  if (!l) return null;
  let tab;
  switch (l.kind) {
    case 'ide':
      tab = { kind: 'ide', openPath: l.openPath == null ? null : l.openPath, tid: newTid() };
      break;
    case 'preview':
      tab = { kind: 'preview', url: l.url == null ? null : l.url, tid: l.tid || l.id, dark: l.dark,
        metaTitle: l.metaTitle, metaFav: l.metaFav };
      if (l.theme != null) tab.theme = l.theme;
      break;
    case 'emulator':
      tab = { kind: 'emulator', deviceId: l.deviceId == null ? null : l.deviceId,
        metaName: l.metaName == null ? '' : l.metaName, tid: newTid() };
      break;
    case 'chat':
      tab = { kind: 'chat' };
      copyChat(tab, l);
      tab.tid = l.tid || newTid();
      break;
    default:
      return null;
  }
  if (l.sid != null) tab.sid = l.sid;
  return tab;
}

export function tabToLeaf(tab, id) {
  if (!tab || !TAB_KINDS.includes(tab.kind)) return null;
  const opts = { ...tab, id: id || undefined };
  const n = leaf(tab.kind, opts);
  if (tab.kind === 'preview') {
    if (tab.dark !== undefined) n.dark = tab.dark;
    if (tab.tid != null) n.tid = tab.tid;
  }
  if (tab.kind === 'chat' && tab.tid != null) n.tid = tab.tid;
  return n;
}

function union(rects) {
  let u = null;
  for (const r of rects) {
    if (!r || !(r.width > 0) || !(r.height > 0)) continue;
    if (!u) { u = { x: r.x, y: r.y, right: r.x + r.width, bottom: r.y + r.height }; continue; }
    u.x = Math.min(u.x, r.x); u.y = Math.min(u.y, r.y);
    u.right = Math.max(u.right, r.x + r.width); u.bottom = Math.max(u.bottom, r.y + r.height);
  }
  return u && { x: u.x, y: u.y, width: u.right - u.x, height: u.bottom - u.y };
}

function siblingOf(node, id) {
  if (!node || isLeaf(node)) return null;
  if (isLeaf(node.first) && node.first.id === id) return node.second;
  if (isLeaf(node.second) && node.second.id === id) return node.first;
  return siblingOf(node.first, id) || siblingOf(node.second, id);
}

// Where the destination pane will lie once the source pane is taken out of the tree.
export function rectAfterRemoval(root, srcId, dstId, rectOf) {
  const dst = rectOf(dstId);
  const sib = siblingOf(root, srcId);
  if (!sib || !findLeaf(sib, dstId) || !dst) return dst;
  const sibArea = union(leafIds(sib).map(rectOf));
  if (!sibArea) return dst;
  const parent = union([sibArea, rectOf(srcId)]);
  const sx = parent.width / sibArea.width;
  const sy = parent.height / sibArea.height;
  return {
    x: parent.x + (dst.x - sibArea.x) * sx,
    y: parent.y + (dst.y - sibArea.y) * sy,
    width: dst.width * sx,
    height: dst.height * sy,
  };
}

// The nearest pane in a direction ("left", "right", "up", "down"); `rects` maps ids to rectangles
// {x, y, width, height}, as a Map or an object.
export function neighbor(rects, fromId, dir) {
  const entries = rects instanceof Map ? [...rects.entries()] : Object.entries(rects || {});
  const from = entries.find(([id]) => id === fromId);
  if (!from) return null;
  const c = (r) => ({ x: r.x + r.width / 2, y: r.y + r.height / 2 });
  const a = from[1];
  const ca = c(a);
  const horizontal = dir === 'left' || dir === 'right';
  let best = null;
  let bestD = Infinity;
  for (const [id, r] of entries) {
    if (id === fromId) continue;
    const cb = c(r);
    const dx = cb.x - ca.x;
    const dy = cb.y - ca.y;
    const along = dir === 'left' ? -dx : dir === 'right' ? dx : dir === 'up' ? -dy : dy;
    if (!(along > 1)) continue;
    const across = horizontal ? Math.abs(dy) : Math.abs(dx);
    const span = horizontal ? Math.max(a.height, r.height) : Math.max(a.width, r.width);
    if (across > span) continue;
    const d = Math.abs(dx) + Math.abs(dy);
    if (d < bestD) { bestD = d; best = id; }
  }
  return best;
}

const SPLIT_MIN_HALF_W = 360;
const SPLIT_MIN_HALF_H = 240;

// How new content of `kind` is placed next to the anchor pane (the focused leaf, else the first)
// measured as {width, height}: 'fill' an empty terminal pane, add it as a 'tab' of a terminal pane
// too small to split, or 'split' in direction `dir`.
export function placement(anchor, rect, kind) {
  if (!anchor) return null;
  const isTerminal = anchor.kind === 'terminal';
  if (isTerminal && Array.isArray(anchor.tabs) && anchor.tabs.length === 0) return { action: 'fill' };
  const w = rect ? Number(rect.width) || 0 : 0;
  const h = rect ? Number(rect.height) || 0 : 0;
  const canH = w / 2 >= SPLIT_MIN_HALF_W;
  const canV = h / 2 >= SPLIT_MIN_HALF_H;
  if (canH && canV) return { action: 'split', dir: w >= h ? 'h' : 'v' };
  if (canH) return { action: 'split', dir: 'h' };
  if (canV) return { action: 'split', dir: 'v' };
  if (isTerminal) return { action: 'tab' };
  return { action: 'split', dir: h > w ? 'v' : 'h' };
}

// A terminal tab: a tab record without a kind (older layouts) or of kind 'term'; a missing tab is none.
export const isTermTab = (tab) => !!tab && (!tab.kind || tab.kind === 'term');

// A saved layout made fit to restore: old leaves migrated, terminal tabs cleaned (no "new"
// placeholders, no terminal shown twice, no miss marks), leaves emptied by the cleanup closed
// while more than one leaf is left. Never creates terminals. Answers {layout, focusId}.
export function cleanRestoredLayout(layout, savedFocusId) {
  if (!layout || typeof layout !== 'object') return { layout: null, focusId: null };
  const seen = new Set();
  const emptied = [];
  const migrate = (n) => {
    if (!n || typeof n !== 'object') return null;
    if (n.dir) {
      const first = migrate(n.first);
      const second = migrate(n.second);
      if (!first) return second;
      if (!second) return first;
      return { ...n, first, second };
    }
    let l = n;
    if (!l.kind || (l.kind === 'terminal' && !Array.isArray(l.tabs))) {
      const { win, ...rest } = l;
      l = { ...rest, kind: 'terminal', tabs: [{ win: typeof win === 'number' ? win : 0, title: '' }], active: 0 };
    }
    if (l.kind !== 'terminal') return l;
    const had = l.tabs.length;
    const prevActive = l.tabs[Number(l.active) || 0];
    const tabs = [];
    let active = -1;
    for (const t of l.tabs) {
      if (!t || typeof t !== 'object') continue;
      if (isTermTab(t)) {
        if (t.win === 'new') continue;
        if (typeof t.win === 'number') {
          if (seen.has(t.win)) continue;
          seen.add(t.win);
        }
      }
      const { miss, ...kept } = t;
      if (t === prevActive) active = tabs.length;
      tabs.push(kept);
    }
    if (active < 0) active = Math.min(Math.max(0, Number(l.active) || 0), Math.max(0, tabs.length - 1));
    const out = { ...l, tabs, active };
    if (had > 0 && tabs.length === 0) emptied.push(out.id);
    return out;
  };
  let tree = migrate(layout);
  for (const id of emptied) {
    if (leafIds(tree).length <= 1) break;
    tree = closeLeaf(tree, id).tree;
  }
  const focusId = savedFocusId && findLeaf(tree, savedFocusId) ? savedFocusId : firstLeafId(tree);
  return { layout: tree, focusId };
}

// A layout as saved: the tabs' agent flags are left out (every reconciliation refills them).
export function layoutForSave(root) {
  if (!root) return root;
  if (!isLeaf(root)) return { ...root, first: layoutForSave(root.first), second: layoutForSave(root.second) };
  if (!Array.isArray(root.tabs)) return root;
  return { ...root, tabs: root.tabs.map(({ agent, agentState, ...t }) => t) };
}
