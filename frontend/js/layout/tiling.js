// The split tree of a workspace's main area. A leaf is a pane (a terminal pane with tabs, or a
// standalone preview, editor, device screen or conversation); a branch divides its area in two,
// side by side ("h", first on the left) or stacked ("v", first on top), at `ratio` (the first
// child's share). Trees are treated as immutable: operations answer new trees and keep the leaf
// objects, so the panes built on them survive. No page access; the clock is injectable.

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

export const isTermTab = (tab) => !tab || !tab.kind || tab.kind === 'term';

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
