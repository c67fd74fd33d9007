// The split rendering of the active workspace's layout. Every leaf has one slot, placed absolutely
// at the rectangle the tree gives it (percentages of the host, so a window resize needs no work of
// ours), and every branch one divider between its halves; nothing nests, so drawing costs as much
// as the panes whatever the depth. Pane views are made through the registered leaf kinds and keep
// their slot for their life. Every view follows one contract: `mount()` once its element is in the
// page, `update(next, prev)` whenever its leaf object changed, `dispose()`. The workspace view
// (workspace/workspace-view.js) shows the active workspace's layout through `showWorkspaceLayout`,
// which keeps the views of recently used workspaces hidden instead of rebuilding them.
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { reportFailure } from '../core/report.js';
import { createDisposer } from '../core/disposer.js';
import {
  state, emit, isThisHost, focusPane, closePane, setRatio, splitPane, agentStateOf,
  readScope, claimPoolWin, configureStore, ensureRuntime, addTab, closeTab, switchTab, patchTab,
  patchLeaf,
} from '../core/store.js';
import {
  isLeaf, eachLeaf, findLeaf, firstLeafId, leafToTab, placement, clampRatio, neighbor, layoutRects,
  setRatio as treeSetRatio,
} from './tiling.js';
import { confirmEmulatorClose } from '../screens/emulator-close.js';

export { ensureRuntime };

const DIVIDER_PX = 4;

// ---- leaf kinds --------------------------------------------------------------------------

const kinds = new Map();

// `factory(node, ctx)` answers a view: an object with its element (`el`, else `root`), `mount()`,
// `update(next, prev)` and `dispose()`, and optionally `refit()`, `buildHead()`,
// `ensureAttached()`, `focus()`.
export function registerLeafKind(kind, factory) {
  kinds.set(kind, factory);
}

// A leaf whose kind is not registered yet shows an empty body of its kind; a leaf whose view
// could not be made says so.
function placeholderView(node, failed = false) {
  const e = el('div', failed ? 'lv-pane lv-pane-empty lv-pane-failed' : 'lv-pane lv-pane-empty');
  e.dataset.kind = node.kind;
  if (failed) e.textContent = t('이 pane 을 표시하지 못했어요');
  return {
    el: e, node, placeholder: true,
    mount() {},
    update(next) { this.node = next; },
    dispose() { e.remove(); },
  };
}

const elementOf = (view) => view && (view.el || view.root || view.element) || null;

function call(view, method, ...args) {
  if (!view || typeof view[method] !== 'function') return undefined;
  try {
    return view[method](...args);
  } catch (e) {
    reportFailure(`layout: pane ${view.node?.id ?? '?'} ${method}`, e);
    return undefined;
  }
}

// ---- pane registry of the shown workspace ------------------------------------------------

let views = new Map();  // pane id -> view
let slots = new Map();  // pane id -> slot element
let dividers = new Map();  // branch path ("first.second") -> divider element
let shownWsId = null;
let host = null;          // the element the slots are placed in
let shownTree = null;     // the tree the slots were last placed for
let drag = null;          // the divider drag in progress: its disposer
let keyboardPane = null;  // the focused pane that was last given the keyboard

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

function dropView(id) {
  call(views.get(id), 'dispose');
  views.delete(id);
  slots.get(id)?.remove();
  slots.delete(id);
}

function disposeAll() {
  drag?.dispose();
  for (const id of Array.from(views.keys())) dropView(id);
  for (const d of dividers.values()) d.remove();
  dividers.clear();
  shownTree = null;
  keyboardPane = null;
}

// ---- placement of slots and dividers -------------------------------------------------------

const pct = (f) => `${+(f * 100).toFixed(4)}%`;
const EDGE = 1e-9;

// The insets of a rectangle (fractions of the host) on the sides where a divider lies: half a
// divider on every inner edge, none on the host's own edges.
function insets(r) {
  const half = DIVIDER_PX / 2;
  return {
    l: r.x > EDGE ? half : 0,
    t: r.y > EDGE ? half : 0,
    r: r.x + r.width < 1 - EDGE ? half : 0,
    b: r.y + r.height < 1 - EDGE ? half : 0,
  };
}

// A slot's rectangle as percentages of the host, drawn inside the dividers on its inner edges.
function placeSlot(slot, r) {
  const i = insets(r);
  const st = slot.style;
  st.left = `calc(${pct(r.x)} + ${i.l}px)`;
  st.top = `calc(${pct(r.y)} + ${i.t}px)`;
  st.width = `calc(${pct(r.width)} - ${i.l + i.r}px)`;
  st.height = `calc(${pct(r.height)} - ${i.t + i.b}px)`;
}

// A divider spans its branch's box (inside the dividers around that box) across the split line.
function placeDivider(d, div) {
  const st = d.style;
  const half = DIVIDER_PX / 2;
  const i = insets(div.box);
  if (div.dir === 'v') {
    Object.assign(st, {
      left: `calc(${pct(div.box.x)} + ${i.l}px)`, width: `calc(${pct(div.box.width)} - ${i.l + i.r}px)`,
      top: `calc(${pct(div.y)} - ${half}px)`, height: `${DIVIDER_PX}px`,
    });
  } else {
    Object.assign(st, {
      top: `calc(${pct(div.box.y)} + ${i.t}px)`, height: `calc(${pct(div.box.height)} - ${i.t + i.b}px)`,
      left: `calc(${pct(div.x)} - ${half}px)`, width: `${DIVIDER_PX}px`,
    });
  }
}

// Places every slot and divider for `tree`; dividers are made or dropped as branches come and go.
function place(tree) {
  const { leaves, dividers: divs } = layoutRects(tree, 1, 1);
  for (const [id, r] of leaves) {
    const slot = slots.get(id);
    if (slot) placeSlot(slot, r);
  }
  const seen = new Set();
  for (const div of divs) {
    const key = div.path.join('.');
    seen.add(key);
    let d = dividers.get(key);
    if (!d || d.dataset.dir !== div.dir) {
      d?.remove();
      d = el('div', 'lv-divider lv-' + div.dir);
      d.dataset.path = key;
      d.dataset.dir = div.dir;
      d.addEventListener('mousedown', (e) => startDividerDrag(e, key));
      dividers.set(key, d);
      host.append(d);
    }
    placeDivider(d, div);
  }
  for (const [key, d] of Array.from(dividers)) {
    if (!seen.has(key)) { d.remove(); dividers.delete(key); }
  }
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

const pathOf = (key) => (key ? key.split('.') : []);

function branchAt(tree, path) {
  let n = tree;
  for (const step of path) n = n && !isLeaf(n) ? n[step] : null;
  return n && !isLeaf(n) ? n : null;
}

// Dragging a divider: the ratio follows the pointer within its branch's box (clamped), the slots
// follow live, and the ratio is stored on release. The drag's listeners go with its disposer, also
// when the host is torn down in the middle of a drag.
function startDividerDrag(e, key) {
  if (e.button !== 0 || !shownTree || !host) return;
  const path = pathOf(key);
  const branch = branchAt(shownTree, path);
  if (!branch) return;
  e.preventDefault();
  drag?.dispose();
  const d = createDisposer();
  drag = d;
  const dir = branch.dir === 'v' ? 'v' : 'h';
  const mark = dir === 'h' ? 'resizing-col' : 'resizing-row';
  document.body.classList.add(mark);
  d.add(() => { document.body.classList.remove(mark); if (drag === d) drag = null; });
  const box = layoutRects(shownTree, 1, 1).dividers.find((x) => x.path.join('.') === key).box;
  const base = shownTree;
  let ratio = null;
  d.listen(document, 'mousemove', (ev) => {
    if (!host) return;
    const r = host.getBoundingClientRect();
    const size = dir === 'h' ? r.width * box.width : r.height * box.height;
    if (!(size > 0)) return;
    const at = dir === 'h' ? ev.clientX - (r.left + r.width * box.x) : ev.clientY - (r.top + r.height * box.y);
    ratio = clampRatio(at / size);
    place(treeSetRatio(base, path, ratio));
    refitAll();
  }, true);
  d.listen(document, 'mouseup', () => {
    d.dispose();
    if (ratio !== null) setRatio(path, ratio);
    refitAll();
  }, true);
}

// ---- pane context ------------------------------------------------------------------------

// Where a terminal's link opens inside the workspace (the previews' rule); false: with the system.
let urlOpener = () => false;
export function setUrlOpener(fn) {
  urlOpener = typeof fn === 'function' ? fn : () => false;
}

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
    // The pane's own leaf changes, through the store's named operations; each answers the new leaf.
    leafOps: {
      addTab: (paneId, tab, activate) => addTab(wsId, paneId, tab, activate),
      closeTab: (paneId, index) => closeTab(wsId, paneId, index),
      switchTab: (paneId, index) => switchTab(wsId, paneId, index),
      patchTab: (paneId, index, patch) => patchTab(wsId, paneId, index, patch),
      patchLeaf: (paneId, patch) => patchLeaf(wsId, paneId, patch),
    },
    onFocus: (paneId) => { if (state.activeWsId === wsId) focusPane(paneId); },
    onNotify: () => {},
    onTabActivated: (win) => { const p = ws()?.localPath; if (p) readScope(p, win); },
    onClosePane: (paneId) => closePane(wsId, paneId),
    confirmEmulatorClose: (rec) => confirmEmulatorClose(rec, state.ws[wsId]?.layout ?? null),
    onTabDragStart: () => {},
    onMoveTab: () => {},
    paneDropZone: () => null,
    onFileSplit: () => {},
    claimPoolWin: () => claimPoolWin(ws()),
    agentStateOf: (cwd, win) => agentStateOf(cwd, win),
    onOpenIde: (rel) => smartAdd('ide', { openPath: rel }),
    onOpenFileFailed: () => {},
    onOpenUrl: (url) => urlOpener(url),
    onOpenAgentTerminal: (agent, args) => smartAdd('terminal', { launchAgent: agent, launchArgs: args }),
    onFocusThread: () => false,
    onOpenThread: (threadId, title) => smartAdd('chat', { threadId, title }),
    convGate: () => null,
    onSurfacesChanged: () => emit(),
    persist: () => emit(),
  };
}

// The workspace view hands its own, fuller context (`setPaneContextFactory`); the base one above
// serves until then.
let contextFactory = paneContext;

export function setPaneContextFactory(fn) {
  contextFactory = typeof fn === 'function' ? fn : paneContext;
}

// ---- reconciling the views with the layout -----------------------------------------------

function makeView(node, ctx) {
  const factory = kinds.get(node.kind);
  if (!factory) return placeholderView(node);
  try {
    return factory(node, ctx) || placeholderView(node);
  } catch (e) {
    reportFailure(`layout: a ${node.kind} pane could not be made`, e);
    return placeholderView(node, true);
  }
}

// Renders `layout` of workspace `wsId` into `container`: views of vanished leaves are disposed,
// new leaves get a view and a slot, a view whose leaf object changed is told through `update`.
export function renderLayout(container, wsId, layout, focusId) {
  if (wsId !== shownWsId || container !== host) {
    disposeAll();
    if (host && host !== container) host.replaceChildren();
    container.replaceChildren();
    shownWsId = wsId;
    host = container;
  }
  followKeyboard(container);
  const leaves = new Map();
  eachLeaf(layout, (l) => leaves.set(l.id, l));
  for (const [id, v] of Array.from(views)) {
    const l = leaves.get(id);
    // A leaf of another kind under the same id needs another view.
    if (!l || (v.node && v.node.kind !== l.kind)) dropView(id);
  }
  const ctx = contextFactory(wsId);
  const created = [];
  for (const [id, l] of leaves) {
    const v = views.get(id);
    if (v) {
      const prev = v.node;
      if (prev !== l) call(v, 'update', l, prev);
      continue;
    }
    const nv = makeView(l, ctx);
    views.set(id, nv);
    const slot = el('div', 'lv-slot');
    slot.dataset.pane = id;
    const e = elementOf(nv);
    if (e) slot.appendChild(e);
    slots.set(id, slot);
    container.append(slot);
    created.push(nv);
  }
  if (layout !== shownTree) {
    shownTree = layout;
    place(layout);
  }
  for (const v of created) call(v, 'mount');
  if (created.length) refitAll();
  for (const [id, slot] of slots) slot.classList.toggle('focused', id === focusId);
  // With more than one pane the focused one is outlined.
  container.classList.toggle('lv-split', slots.size > 1);
  followFocus(focusId, created);
}

// The keyboard follows the focused pane: when the focus moved to another pane (a split, a closed
// neighbour, the first render of a workspace) or the focused pane's view is new, that pane takes
// it, unless the keyboard is outside the workspace (a field of another view keeps it).
function followFocus(focusId, created) {
  const v = focusId ? views.get(focusId) : null;
  if (!v || (focusId === keyboardPane && !created.includes(v))) return;
  keyboardPane = focusId;
  const a = document.activeElement;
  if (a && a !== document.body && !(host && host.contains(a))) return;
  call(v, 'focus');
}

// The focused pane follows the keyboard: whatever in a pane takes it (a click, a key, a view's own
// code), that pane becomes the focused one, so the pane keys start from where the user types.
const following = new WeakSet();
function followKeyboard(container) {
  if (following.has(container)) return;
  following.add(container);
  container.addEventListener('focusin', (e) => {
    if (container !== host || shownWsId === null || state.activeWsId !== shownWsId) return;
    const slot = e.target instanceof Element ? e.target.closest('.lv-slot') : null;
    const id = slot ? slot.dataset.pane : null;
    if (!id || slots.get(id) !== slot) return;
    keyboardPane = id;
    focusPane(id, shownWsId);
  });
}

// Gives the keyboard to the shown workspace's focused pane (else its first pane).
export function focusShownPane() {
  const rt = shownWsId !== null ? state.ws[shownWsId] : null;
  const id = rt ? (findLeaf(rt.layout, rt.focusId) ? rt.focusId : firstLeafId(rt.layout)) : null;
  const v = id ? views.get(id) : null;
  if (v) call(v, 'focus');
}

// The pool loop changes the tree and asks the panes at once, before the render pass: every view
// whose leaf changed is told first, so it answers from the tree as it is now.
function syncLeaves() {
  for (const [id, v] of views) {
    const l = leafOfPane(id);
    if (l && v.node !== l && v.node?.kind === l.kind) call(v, 'update', l, v.node);
  }
}

// Pane ids "*" stand for every pane.
export function redrawPanes(ids) {
  syncLeaves();
  const all = ids.has ? ids.has('*') : ids.includes('*');
  for (const [id, v] of views) if (all || (ids.has ? ids.has(id) : ids.includes(id))) call(v, 'buildHead');
}

export function checkAttachments() {
  syncLeaves();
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

// The terminal whose end a pane shows while it offers a new one, or null.
export function endedWin(paneId) {
  const v = views.get(paneId);
  return v && typeof v.endedWin === 'number' ? v.endedWin : null;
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
    const next = addTab(state.activeWsId, anchor.id, tab);
    // The pane shows its new tab at once, not only at the next render pass.
    if (v && next && v.node !== next) call(v, 'update', next, v.node);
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
  const to = neighbor(rects, anchorLeaf(rt)?.id ?? null, dir);
  if (to) focusAndShow(to);
  return to;
}

// ---- recently used workspace views -------------------------------------------------------
// Switching workspaces hides the shown workspace's container with its pane views instead of
// tearing the terminals down; at most `MAX_HIDDEN` hidden views stay (the least recently used goes
// first), so the terminals' graphics contexts stay well below the web view's limit.

export const MAX_HIDDEN = 2;
const hiddenViews = new Map();  // workspace id -> {views, slots, dividers, host, shownTree, keyboardPane, usedAt}
let useClock = 0;

function stashShown() {
  if (shownWsId === null || !host) return;
  host.hidden = true;
  hiddenViews.set(shownWsId, { views, slots, dividers, host, shownTree, keyboardPane, usedAt: ++useClock });
  views = new Map();
  slots = new Map();
  dividers = new Map();
  host = null;
  shownTree = null;
  keyboardPane = null;
  shownWsId = null;
}

function restoreHidden(wsId) {
  const c = hiddenViews.get(wsId);
  if (!c) return false;
  hiddenViews.delete(wsId);
  ({ views, slots, dividers, host, shownTree, keyboardPane } = c);
  host.hidden = false;
  shownWsId = wsId;
  return true;
}

function disposeHidden(wsId) {
  const c = hiddenViews.get(wsId);
  if (!c) return;
  hiddenViews.delete(wsId);
  for (const v of c.views.values()) call(v, 'dispose');
  c.host.remove();
}

// Ids of the workspaces whose views are kept hidden, least recently used first.
export function hiddenWorkspaceIds() {
  return Array.from(hiddenViews.entries()).sort((a, b) => a[1].usedAt - b[1].usedAt).map(([id]) => id);
}

// Shows workspace `wsId` in `area`: its kept view when there is one (refitted on the next frame),
// else a new container; the view shown before is kept hidden, and the oldest hidden views beyond
// the limit are destroyed. Then the layout is reconciled into the shown container.
export function showWorkspaceLayout(area, wsId, layout, focusId) {
  if (wsId !== shownWsId) {
    stashShown();
    if (restoreHidden(wsId)) {
      refitAll();
    } else {
      host = el('div', 'lv-grid');
      host.dataset.ws = String(wsId);
      area.append(host);
      shownWsId = wsId;
    }
    for (const id of hiddenWorkspaceIds()) {
      if (hiddenViews.size <= MAX_HIDDEN) break;
      disposeHidden(id);
    }
  }
  renderLayout(host, wsId, layout, focusId);
  return host;
}

// Destroys every pane view, shown and hidden.
export function disposeAllLayouts() {
  disposeAll();
  host?.remove();
  host = null;
  shownWsId = null;
  for (const id of Array.from(hiddenViews.keys())) disposeHidden(id);
}

// ---- the store's pane access ---------------------------------------------------------------

// Wires the pool loop's access to the panes (the workspace view calls it once where it installs).
export function wireLayoutStore() {
  configureStore({ attachedWin, endedWin, redrawPanes, checkAttachments });
}

// Terminal panes of the shown layout (for drops and the pool loop).
export function terminalPaneIds() {
  const out = [];
  const rt = shownWsId !== null ? state.ws[shownWsId] : null;
  eachLeaf(rt && rt.layout, (l) => { if (l.kind === 'terminal') out.push(l.id); });
  return out;
}
