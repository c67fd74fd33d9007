// The split rendering of the active workspace's layout: one slot per leaf holding its pane's
// element, one flex box per branch with a draggable divider between its children. Pane views are
// made through the registered leaf kinds and survive re-renders; only the slots are rebuilt, and
// only when the tree's structure changes. The minimal workspace host (the place "workspace")
// shows the active workspace's layout and hands every pane its context, read live.
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { registerPlace } from '../core/places.js';
import {
  state, emit, activeWs, isThisHost, focusPane, closePane, setRatio, splitPane, agentStateOf,
  readScope, claimPoolWin, configureStore, wsPrefs,
} from '../core/store.js';
import { isLeaf, eachLeaf, findLeaf, firstLeafId, leaf, leafToTab, placement, clampRatio, neighbor } from './tiling.js';

// ---- leaf kinds --------------------------------------------------------------------------

const kinds = new Map();

// `factory(node, ctx)` answers a view: an object with its element (`el`, else `root`), and
// optionally `mount()`, `refit()`, `dispose()`, `buildHead()`, `ensureAttached()`, `focus()`.
export function registerLeafKind(kind, factory) {
  kinds.set(kind, factory);
}

// A leaf whose kind is not registered yet shows an empty body of its kind.
function placeholderView(node) {
  const e = el('div', 'lv-pane lv-pane-empty');
  e.dataset.kind = node.kind;
  return { el: e, node };
}

const elementOf = (view) => view && (view.el || view.root || view.element) || null;

function call(view, method, ...args) {
  if (!view || typeof view[method] !== 'function') return undefined;
  try {
    return view[method](...args);
  } catch (e) {
    try { console.error('pane ' + method + ' failed', e); } catch (_) { /* no console */ }
    return undefined;
  }
}

// ---- pane registry of the shown workspace ------------------------------------------------

const views = new Map();  // pane id -> view
let shownWsId = null;
let shownSig = null;
let host = null;          // the element the split DOM is built in

export function paneView(id) {
  return views.get(id) ?? null;
}

export function paneViews() {
  return Array.from(views.values());
}

// The leaf of the shown layout that a view stands for.
function leafOfPane(id) {
  const rt = shownWsId !== null ? state.ws[shownWsId] : null;
  return rt ? findLeaf(rt.layout, id) : null;
}

function disposeAll() {
  for (const v of views.values()) call(v, 'dispose');
  views.clear();
  shownSig = null;
}

// ---- structure and DOM -------------------------------------------------------------------

export function structureSig(node) {
  if (!node) return '∅';
  if (isLeaf(node)) return 'L:' + node.id + ':' + node.kind;
  return 'B:' + node.dir + '(' + structureSig(node.first) + ',' + structureSig(node.second) + ')';
}

function basis(ratio) {
  return '0 1 ' + (ratio * 100) + '%';
}

let refitQueued = false;

// Refits every pane at most once per animation frame.
export function refitAll() {
  if (refitQueued) return;
  refitQueued = true;
  const run = () => {
    refitQueued = false;
    for (const v of views.values()) call(v, 'refit');
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run);
  else setTimeout(run, 16);
}

function startDividerDrag(e, box, first, second, dir, path) {
  if (e.button !== 0) return;
  e.preventDefault();
  const mark = dir === 'h' ? 'resizing-col' : 'resizing-row';
  document.body.classList.add(mark);
  let ratio = null;
  const move = (ev) => {
    const r = box.getBoundingClientRect();
    const size = dir === 'h' ? r.width : r.height;
    if (!(size > 0)) return;
    const at = dir === 'h' ? ev.clientX - r.left : ev.clientY - r.top;
    ratio = clampRatio(at / size);
    first.style.flex = basis(ratio);
    second.style.flex = basis(1 - ratio);
    refitAll();
  };
  const up = () => {
    document.removeEventListener('mousemove', move, true);
    document.removeEventListener('mouseup', up, true);
    document.body.classList.remove(mark);
    if (ratio !== null) setRatio(path, ratio);
    refitAll();
  };
  document.addEventListener('mousemove', move, true);
  document.addEventListener('mouseup', up, true);
}

function buildNode(node, path) {
  if (isLeaf(node)) {
    const slot = el('div', 'lv-slot');
    slot.dataset.pane = node.id;
    const e = elementOf(views.get(node.id));
    if (e) slot.appendChild(e);
    return slot;
  }
  const box = el('div', 'lv-split lv-' + (node.dir === 'v' ? 'v' : 'h'));
  const first = el('div', 'lv-child');
  const second = el('div', 'lv-child');
  const ratio = clampRatio(typeof node.ratio === 'number' ? node.ratio : 0.5);
  first.style.flex = basis(ratio);
  second.style.flex = basis(1 - ratio);
  first.appendChild(buildNode(node.first, [...path, 'first']));
  second.appendChild(buildNode(node.second, [...path, 'second']));
  const divider = el('div', 'lv-divider');
  divider.dataset.path = path.join('.');
  divider.addEventListener('mousedown', (e) => startDividerDrag(e, box, first, second, node.dir, path));
  box.append(first, divider, second);
  return box;
}

// Ratios change without a structure change: the flex bases follow the tree in place.
function applyRatios(node, box) {
  if (!node || isLeaf(node) || !box) return;
  const [first, , second] = box.children;
  if (!first || !second) return;
  const ratio = clampRatio(typeof node.ratio === 'number' ? node.ratio : 0.5);
  first.style.flex = basis(ratio);
  second.style.flex = basis(1 - ratio);
  applyRatios(node.first, first.firstElementChild);
  applyRatios(node.second, second.firstElementChild);
}

// ---- pane context ------------------------------------------------------------------------

function wsOf(id) {
  return state.workspaces.find((w) => w.id === id) ?? null;
}

// The context handed to every pane of a workspace; the workspace record is looked up afresh on
// every read, so a changed host takes effect at once.
export function paneContext(wsId) {
  const ws = () => wsOf(wsId);
  return {
    get wsId() { return wsId; },
    get localPath() { return ws()?.localPath ?? ''; },
    get isLocal() { return isThisHost(ws()); },
    get hostDeviceId() { return ws()?.hostDeviceId ?? null; },
    // Which computers are offline is the sidebar's knowledge; until it reports, none is.
    get hostOffline() { return false; },
    get layout() { return state.ws[wsId]?.layout ?? null; },
    onFocus: (paneId) => { if (state.activeWsId === wsId) focusPane(paneId); },
    onNotify: () => {},
    onTabActivated: (win) => { const p = ws()?.localPath; if (p) readScope(p, win); },
    onClosePane: (paneId) => closePane(wsId, paneId),
    onTabDragStart: () => {},
    onMoveTab: () => {},
    paneDropZone: () => null,
    onFileSplit: () => {},
    claimPoolWin: () => claimPoolWin(ws()),
    agentStateOf: (cwd, win) => agentStateOf(cwd, win),
    onOpenIde: (rel) => smartAdd('ide', { openPath: rel }),
    onOpenFileFailed: () => {},
    onOpenUrl: () => false,
    onOpenAgentTerminal: (agent, args) => smartAdd('terminal', { launchAgent: agent, launchArgs: args }),
    onFocusThread: () => false,
    onOpenThread: (threadId, title) => smartAdd('chat', { threadId, title }),
    convGate: () => null,
    onSurfacesChanged: () => emit(),
    persist: () => emit(),
  };
}

// ---- reconciling the views with the layout -----------------------------------------------

function makeView(node, ctx) {
  const factory = kinds.get(node.kind);
  if (!factory) return placeholderView(node);
  try {
    return factory(node, ctx) || placeholderView(node);
  } catch (e) {
    try { console.error('pane creation failed', e); } catch (_) { /* no console */ }
    return placeholderView(node);
  }
}

// Renders `layout` of workspace `wsId` into `container`.
export function renderLayout(container, wsId, layout, focusId) {
  if (wsId !== shownWsId || container !== host) {
    disposeAll();
    if (host && host !== container) host.replaceChildren();
    shownWsId = wsId;
    host = container;
  }
  const leaves = new Map();
  eachLeaf(layout, (l) => leaves.set(l.id, l));
  for (const [id, v] of Array.from(views)) {
    if (leaves.has(id)) continue;
    call(v, 'dispose');
    views.delete(id);
  }
  const created = [];
  const ctx = paneContext(wsId);
  for (const [id, l] of leaves) {
    const v = views.get(id);
    if (!v) {
      const nv = makeView(l, ctx);
      views.set(id, nv);
      created.push(nv);
    } else if (v.node !== l) {
      v.node = l;
    }
  }
  const sig = structureSig(layout);
  if (sig !== shownSig) {
    shownSig = sig;
    container.replaceChildren(layout ? buildNode(layout, []) : el('div', 'lv-none'));
    for (const v of created) call(v, 'mount');
    refitAll();
  } else {
    applyRatios(layout, container.firstElementChild);
  }
  for (const slot of container.querySelectorAll('.lv-slot')) {
    slot.classList.toggle('focused', slot.dataset.pane === focusId);
  }
}

// Pane ids "*" stand for every pane.
export function redrawPanes(ids) {
  const all = ids.has ? ids.has('*') : ids.includes('*');
  for (const [id, v] of views) if (all || (ids.has ? ids.has(id) : ids.includes(id))) call(v, 'buildHead');
}

export function checkAttachments() {
  for (const [id, v] of views) {
    const l = leafOfPane(id);
    if (l && l.kind === 'terminal') call(v, 'ensureAttached');
  }
}

// The terminal a pane's stream is attached to now, or null.
export function attachedWin(paneId) {
  const v = views.get(paneId);
  if (!v) return null;
  return typeof v.attached === 'number' ? v.attached : null;
}

// ---- placement and focus -------------------------------------------------------------------

function rectOf(id) {
  const slot = host && host.querySelector(`.lv-slot[data-pane="${CSS.escape(id)}"]`);
  if (!slot) return null;
  const r = slot.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

function anchorLeaf(rt) {
  if (!rt || !rt.layout) return null;
  return findLeaf(rt.layout, rt.focusId) || findLeaf(rt.layout, firstLeafId(rt.layout));
}

function focusAndShow(id) {
  focusPane(id);
  const v = views.get(id);
  if (v) call(v, 'focus');
}

// Places new content of `kind` next to the focused pane (fill an empty terminal pane, split, or
// add a tab); answers the id of the pane that received it, or null.
export function smartAdd(kind, extra = {}) {
  const rt = state.activeWsId !== null ? state.ws[state.activeWsId] : null;
  const anchor = anchorLeaf(rt);
  if (!anchor) return null;
  const x = extra || {};
  const isTerm = kind === 'terminal';
  const v = views.get(anchor.id);
  const asTab = () => {
    if (isTerm) {
      if (!v || typeof v.addTab !== 'function') return false;
      call(v, 'addTab', x.launchAgent, x.launchArgs);
      return true;
    }
    const tab = leafToTab({ kind, ...x });
    if (!tab) return false;
    anchor.tabs.push(tab);
    anchor.active = anchor.tabs.length - 1;
    if (v) { call(v, 'buildHead'); call(v, 'showActiveTab'); }
    emit();
    return true;
  };
  const place = placement(anchor, rectOf(anchor.id), kind);
  if (place.action === 'fill' || place.action === 'tab') {
    if (!asTab()) return null;
    focusAndShow(anchor.id);
    return anchor.id;
  }
  const opts = { ...x };
  if (isTerm) opts.fresh = true;
  if (kind === 'preview') opts.url = x.url ?? '';
  const id = splitPane(anchor.id, place.dir, kind, opts);
  if (id) focusAndShow(id);
  return id;
}

// Moves the focus to the nearest pane in a direction ("left", "right", "up", "down").
export function focusNeighbor(dir) {
  const rt = state.activeWsId !== null ? state.ws[state.activeWsId] : null;
  if (!rt || !rt.layout) return null;
  const rects = new Map();
  eachLeaf(rt.layout, (l) => { const r = rectOf(l.id); if (r) rects.set(l.id, r); });
  const to = neighbor(rects, rt.focusId, dir);
  if (to) focusAndShow(to);
  return to;
}

// ---- the workspace host ------------------------------------------------------------------

// The first opening of a workspace on this computer seeds one terminal that asks for a terminal;
// later first openings start with an empty terminal pane.
export function ensureRuntime(w) {
  if (!w) return null;
  if (state.ws[w.id]) return state.ws[w.id];
  const seeded = wsPrefs.seeded.includes(w.id);
  const first = seeded ? leaf('terminal', { empty: true }) : leaf('terminal', { win: 'new' });
  if (!seeded) wsPrefs.seeded.push(w.id);
  state.ws[w.id] = { layout: first, focusId: first.id, surfaces: [], ports: [] };
  queueMicrotask(emit);
  return state.ws[w.id];
}

let root = null;
let grid = null;
let empty = null;

function mountHost(container) {
  root = container;
  root.classList.add('lv-host');
  grid = el('div', 'lv-grid');
  empty = el('div', 'lv-empty', t('워크스페이스를 선택하거나 추가하세요'));
  root.append(grid, empty);
}

function updateHost() {
  if (!root) return;
  const w = activeWs();
  const rt = w ? ensureRuntime(w) : null;
  empty.hidden = !!rt;
  grid.hidden = !rt;
  if (!rt) {
    disposeAll();
    grid.replaceChildren();
    shownWsId = null;
    return;
  }
  renderLayout(grid, w.id, rt.layout, rt.focusId);
}

// Registers the host as the place "workspace" and wires the pool loop's pane access.
export function installWorkspaceHost() {
  registerPlace('workspace', { mount: mountHost, update: updateHost });
  configureStore({ attachedWin, redrawPanes, checkAttachments });
}

// Terminal panes of the shown layout (for drops and the pool loop).
export function terminalPaneIds() {
  const out = [];
  const rt = shownWsId !== null ? state.ws[shownWsId] : null;
  eachLeaf(rt && rt.layout, (l) => { if (l.kind === 'terminal') out.push(l.id); });
  return out;
}
