// The one store of shared screen state. Views read `state` directly and change it through the
// operations here (or by assigning a key and calling `emit`); every emit schedules one render
// pass of the whole screen, run in a microtask, and one save of the persisted UI state.
//
// The store reaches the native core only through `api`. What it hands to other modules (the
// account's appearance and shortcuts, the stall monitor, the shared-surface sync, the
// notification sound, the panes for the pool loop) is wired through `configureStore`, so the
// store loads without a page and is tested on its own.
//
// The mirrors and loops over `state` live in modules of their own (`notifications.js`,
// `approvals.js`, `agent-states.js`, `pool-loop.js`), made once here over this store's core and
// re-exported, so that every caller imports the store's operations from this one module.
import { api } from './api.js';
import { declareHooks } from './hooks.js';
import { reportFailure } from './report.js';
import {
  eachLeaf, leafIds, isTermTab, layoutForSave, cleanRestoredLayout, bumpSeq, leaf, split, closeLeaf, findLeaf,
  firstLeafId, setRatio as treeSetRatio, splitRefusal, treeDepth, MAX_DEPTH,
  addTab as treeAddTab, closeTab as treeCloseTab, switchTab as treeSwitchTab, patchTab as treePatchTab,
  patchLeaf as treePatchLeaf,
} from '../layout/tiling.js';
import { createNotifications } from './notifications.js';
import { createApprovals } from './approvals.js';
import { createAgentStates } from './agent-states.js';
import { createPoolLoop } from './pool-loop.js';

const SAVE_DELAY_MS = 600;
const UI_STATE_VERSION = 3;

export const state = {
  paired: false,
  daemon: null,
  workspaces: [],
  wsError: null,
  wsStale: null,
  activeWsId: null,
  ws: {},
  notifications: [],
  approvals: [],
  view: 'workspace',
  tasks: { byHost: {} },
  orch: { byHost: {} },
  automations: { byHost: {} },
  sidebarCollapsed: false,
  creatingWs: false,
  me: null,
  authChecked: false,
  devices: [],
  currentDeviceId: null,
  activeDeviceId: null,
};

// Local workspace preferences, persisted with the UI state.
export const wsPrefs = { order: [], pinned: [], color: {}, rename: {}, seeded: [] };

export const wsStatus = new Map();
// At most this many folders' status reports are kept (the one reported longest ago goes first), so
// that a flood of reports for ever new folders cannot grow the page without limit.
export const WS_STATUS_MAX = 1000;

// The hooks the entry module and the workspace view wire (`configureStore`). Wiring an undeclared
// name or a value that is not a function throws; `startPoolLoop` throws when one of the pool
// loop's required ones is missing; a missing optional one is a no-op (or its fallback): the store
// works before the page wires it and in tests of its own. A hook's failure is reported to the UI
// log.
const hooks = declareHooks('store', {
  attachedWin: { required: true, shape: '(paneId) → the terminal a pane is attached to, or null' },
  endedWin: { shape: '(paneId) → the terminal whose end a pane shows, or null', fallback: () => null },
  redrawPanes: { required: true, shape: '(Set of pane ids) (panes whose tabs the pool loop changed)' },
  checkAttachments: { required: true, shape: '() (re-attach panes whose terminal changed)' },
  applyRemoteAppearance: { shape: '(appearance) (the account\'s appearance, not sent back)' },
  syncSurfaces: { shape: '() (compare the layout with the daemon\'s shared surfaces, after every emit)' },
  applyShortcuts: { shape: '(shortcuts) (the account\'s shortcuts)' },
  stallReport: { shape: '(name, ms) (the stall monitor)' },
  jobMark: { shape: '(name) (the stall monitor\'s last job)' },
  notifSound: { shape: '() → the notification sound', fallback: () => 'default' },
  coordinatorPane: { shape: '(workspace, win) → the pane an orchestration coordinator adopts into, or null' },
  reconcileSurfaces: { shape: '(workspace, runtime, items) → touched pane ids (the inward pass of the shared surfaces)' },
  saveFailed: { shape: '() (tell the user the layout could not be saved)' },
  splitRefused: { shape: '(reason: "size" | "depth") (a split the user asked for was refused: say why; default: the UI log line only)', fallback: () => {} },
});

// Wires the store to the modules it hands to (names as declared above).
export function configureStore(h) {
  hooks.configure(h);
}

const now = () => Date.now();

function logError(what, e) {
  reportFailure('store: ' + what, e);
}

// ---- store core --------------------------------------------------------------------------

const listeners = new Set();
let renderQueued = false;
let saveTimer = null;
let saveFailTold = false;  // the user was told of a failed save since the last one that went through

export function subscribe(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function emit() {
  scheduleSave();
  hooks.call('syncSurfaces');
  if (renderQueued) return;
  renderQueued = true;
  queueMicrotask(renderPass);
}

// Runs a scheduled render pass now.
export function flushRender() {
  if (renderQueued) renderPass();
}

function renderPass() {
  if (!renderQueued) return;
  renderQueued = false;
  const started = clockMs();
  for (const fn of Array.from(listeners)) {
    try {
      fn(state);
    } catch (e) {
      logError('render listener failed', e);
    }
  }
  hooks.call('stallReport', 'render', clockMs() - started);
}

function clockMs() {
  return globalThis.performance && typeof performance.now === 'function' ? performance.now() : now();
}

export function setView(v) {
  state.view = v;
  emit();
}

export function toggleSidebar() {
  state.sidebarCollapsed = !state.sidebarCollapsed;
  emit();
}

export function activeWs() {
  return state.workspaces.find((w) => w.id === state.activeWsId) ?? null;
}

export function wsRuntime(id) {
  return state.ws[id] ?? null;
}

// Number of tmux windows among the terminal tabs of a workspace's layout; null without runtime.
export function wsTerminalCount(id) {
  const rt = wsRuntime(id);
  if (!rt) return null;
  return terminalWins(rt.layout).length;
}

// A workspace folder on a PC (a record without `compute` but with a folder counts as one).
export function isLocal(w) {
  return !!w && (w.compute === 'local' || (w.compute == null && !!w.localPath));
}

// A local workspace of this PC: no host recorded, this PC's id not known yet, or the same id.
export function isThisHost(w) {
  if (!isLocal(w)) return false;
  const host = w.hostDeviceId;
  return host === null || host === undefined || state.currentDeviceId === null ||
    state.currentDeviceId === undefined || host === state.currentDeviceId;
}

// The per-workspace session manifest is not synchronised.
export function pullSession(_wsId) {}

// ---- layout walking ----------------------------------------------------------------------

function leavesOf(node) {
  const out = [];
  eachLeaf(node, (l) => out.push(l));
  return out;
}

function terminalWins(layout) {
  const wins = [];
  for (const leaf of leavesOf(layout)) {
    if (!Array.isArray(leaf.tabs)) continue;
    for (const tab of leaf.tabs) if (isTermTab(tab) && typeof tab?.win === 'number') wins.push(tab.win);
  }
  return wins;
}

// ---- persisted UI state ------------------------------------------------------------------

function scheduleSave() {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    api.uiSave(persistedState()).then(() => { saveFailTold = false; }, (e) => {
      logError('ui_state_save failed', e);
      // Saves come after every change: a disk that stays full is told once, not at each.
      if (saveFailTold) return;
      saveFailTold = true;
      hooks.call('saveFailed');
    });
  }, SAVE_DELAY_MS);
}

export function persistedState() {
  const ws = {};
  for (const [id, rt] of Object.entries(state.ws)) {
    if (!rt) continue;
    ws[id] = { layout: layoutForSave(rt.layout) ?? null, focusId: rt.focusId ?? null };
  }
  return { v: UI_STATE_VERSION, activeWsId: state.activeWsId, ws, wsPrefs: { ...wsPrefs } };
}

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Reads the saved UI state once at boot. Layouts come back only from a document of the current
// version; a missing file or a failure leaves the store empty.
export async function restorePersisted() {
  let doc;
  try {
    doc = await api.uiLoad();
  } catch (_) {
    return;
  }
  if (!isPlainObject(doc)) return;
  const restored = [];
  if (doc.v === UI_STATE_VERSION && isPlainObject(doc.ws)) {
    for (const [id, saved] of Object.entries(doc.ws)) {
      if (!isPlainObject(saved) || !saved.layout) continue;
      const { layout, focusId } = cleanRestoredLayout(saved.layout, saved.focusId);
      // A layout nested deeper than a split may make cannot be shown at a usable size: the
      // workspace starts fresh and its terminals come back through the pool reconciliation.
      if (!layout || treeDepth(layout) > MAX_DEPTH) {
        api.debugLog(`[layout] saved layout of workspace ${id} dropped: nesting depth ${treeDepth(layout)} > ${MAX_DEPTH}`);
        continue;
      }
      bumpSeq(leafIds(layout));
      state.ws[id] = { layout, focusId, surfaces: [], ports: [] };
      restored.push(id);
    }
  }
  if (doc.activeWsId !== undefined) state.activeWsId = doc.activeWsId ?? null;
  const prefs = isPlainObject(doc.wsPrefs) ? doc.wsPrefs : {};
  for (const key of ['order', 'pinned', 'seeded']) wsPrefs[key] = Array.isArray(prefs[key]) ? prefs[key] : [];
  for (const key of ['color', 'rename']) wsPrefs[key] = isPlainObject(prefs[key]) ? prefs[key] : {};
  for (const id of restored) if (!wsPrefs.seeded.includes(id)) wsPrefs.seeded.push(id);
}

// ---- device key --------------------------------------------------------------------------

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch (_) {
    return null;
  }
}

// This installation's stable key, by which the realtime and local UI channels know the window.
export function deviceKey() {
  const ls = storage();
  try {
    const stored = ls && ls.getItem('hvn.deviceKey');
    if (stored) return stored;
  } catch (_) { /* storage refused */ }
  const key = 'pc-' + Math.random().toString(36).slice(2, 12);
  try { if (ls) ls.setItem('hvn.deviceKey', key); } catch (_) { /* a new key next time */ }
  return key;
}

// ---- account -----------------------------------------------------------------------------

// Asks for the signed-in account. null means not signed in; a failure (the backend could not be
// asked) changes nothing, so an unreachable backend never raises the login gate over local work.
export async function loadMe() {
  let me;
  try {
    me = await api.fetchMe();
  } catch (_) {
    emit();
    return;
  }
  state.me = me ?? null;
  const appearance = state.me && state.me.appearance;
  if (appearance) {
    hooks.call('applyRemoteAppearance', appearance);
    hooks.call('applyShortcuts', appearance.shortcuts);
  }
  state.authChecked = true;
  emit();
}

// ---- the store's domains -------------------------------------------------------------------
// Notifications, approvals, agent states and the terminal pool loop are modules of their own over
// this one `state`; they are made here, once, so that callers keep importing them from the store.

const notifications = createNotifications({ state, emit, now, deviceKey, hooks, terminalWins, leavesOf, isTermTab });
export const {
  maybeOsNotify, pushNotification, loadNotifications, reportNotification, applyNotifEvent, markAllRead,
  readScope, readThread, sweepSeenNotifs, unreadForWs,
} = notifications;

subscribe(() => sweepSeenNotifs());
if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
  window.addEventListener('focus', () => sweepSeenNotifs());
}

export const { loadApprovals, applyApprovalEvent, respondApproval, dismissApproval } =
  createApprovals({ state, emit, now, deviceKey, maybeOsNotify });

export { AGENT_STATES_MAX } from './agent-states.js';
export { APPROVALS_MAX } from './approvals.js';
export const {
  agentStates, setAgentState, agentStateOf, listAgentSnaps, forgetAgentStatesForHost, resetAgentStates, onAgentTurnEnd,
} = createAgentStates({ emit, now });

export const { claimPoolWin, reconcilePool, startPoolLoop } = createPoolLoop({
  state, emit, now, hooks, logError, activeWs, activeRuntime, isThisHost, terminalWins,
});

// ---- per-computer lists ------------------------------------------------------------------

function mergeBucket(store, host, defaults, patch) {
  const key = String(host);
  if (!store.byHost[key]) store.byHost[key] = { ...defaults };
  Object.assign(store.byHost[key], patch);
  emit();
}

export function setTasksForHost(host, patch) {
  mergeBucket(state.tasks, host, { items: [], gh: null, at: 0, error: null }, patch);
}

export function setOrchForHost(host, patch) {
  mergeBucket(state.orch, host, { runs: [], notes: [], at: 0 }, patch);
}

export function setAutomationsForHost(host, patch) {
  mergeBucket(state.automations, host, { items: [], paused: false, limits: null, counts: null, at: 0, error: null }, patch);
}

export function setWsStatus(cwd, payload) {
  if (!cwd) return;
  wsStatus.delete(cwd);
  wsStatus.set(cwd, { ...(payload || {}), ts: now() });
  while (wsStatus.size > WS_STATUS_MAX) wsStatus.delete(wsStatus.keys().next().value);
  emit();
}

// ---- layout operations -------------------------------------------------------------------
// Layout trees are immutable: every change below installs a new tree (keeping the objects it did
// not change) and emits; the views are told through `update(next, prev)` when their leaf changed.

function activeRuntime() {
  return state.activeWsId !== null ? state.ws[state.activeWsId] ?? null : null;
}

// The first opening of a workspace seeds one terminal pane that asks for a terminal; later first
// openings (the workspace was seeded before) start with an empty terminal pane.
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

// Brings a workspace in front of the user: active, the workspace view shown, its layout made.
export function activateWorkspace(id) {
  const w = state.workspaces.find((x) => x && x.id === id) ?? null;
  if (!w) return null;
  state.activeWsId = id;
  state.view = 'workspace';
  const rt = ensureRuntime(w);
  emit();
  return rt;
}

// The size of the area the layout is drawn in, told by the workspace view; splits that would leave
// a pane smaller than the minimum are refused against it.
let layoutArea = null;

export function setLayoutArea(width, height) {
  layoutArea = width > 0 && height > 0 ? { width, height } : null;
}

// Kinds that split in as a leaf of their own; any other kind asks for a new terminal.
const OWN_LEAF_KINDS = new Set(['preview', 'ide', 'emulator', 'chat']);

function newLeafOf(kind, o) {
  if (OWN_LEAF_KINDS.has(kind)) return leaf(kind, o);
  const added = leaf('terminal', { win: 'new' });
  const tab = added.tabs[0];
  if (o.fresh) tab.fresh = true;
  if (o.launchAgent) tab.launchAgent = o.launchAgent;
  if (Array.isArray(o.launchArgs) && o.launchArgs.length) tab.launchArgs = o.launchArgs;
  return added;
}

// The one split of the store, for the views and the UI commands alike: splits leaf `paneId` of
// workspace `wsId` and focuses the new leaf. Answers {paneId} of the new leaf; {refused: "missing"}
// when there is no such leaf, "depth" past the nesting limit, "size" when a half would be too small.
export function splitIn(wsId, paneId, dir, kind, opts = {}) {
  const rt = state.ws[wsId];
  if (!rt || !findLeaf(rt.layout, paneId)) return { refused: 'missing' };
  const refused = splitRefusal(rt.layout, paneId, dir, layoutArea);
  if (refused) return { refused };
  const added = newLeafOf(kind, opts || {});
  rt.layout = split(rt.layout, paneId, dir, added).tree;
  rt.focusId = added.id;
  emit();
  return { paneId: added.id };
}

export function splitPane(paneId, dir, kind, opts = {}) {
  const r = splitIn(state.activeWsId, paneId, dir, kind, opts);
  if (r.refused && r.refused !== 'missing') {
    api.debugLog(`[layout] split of ${paneId} refused: ${r.refused}`);
    hooks.call('splitRefused', r.refused);
  }
  return r.paneId ?? null;
}

// The pane of a workspace runtime that has the focus, else its first one; null without a layout.
export function focusedId(rt) {
  if (!rt || !rt.layout) return null;
  return findLeaf(rt.layout, rt.focusId) ? rt.focusId : firstLeafId(rt.layout);
}

export function splitFocused(dir, kind, opts) {
  const id = focusedId(activeRuntime());
  return id ? splitPane(id, dir, kind, opts) : null;
}

const tabWins = (l) => (Array.isArray(l.tabs) ? l.tabs : [])
  .filter((t) => isTermTab(t) && typeof t?.win === 'number').map((t) => t.win);

// Closing a terminal pane of this PC deletes its terminals on every device, except those another
// pane of the layout still shows. An emptied tree keeps one empty terminal pane.
export function closePane(wsId, paneId) {
  const rt = state.ws[wsId];
  const l = rt && findLeaf(rt.layout, paneId);
  if (!l) return;
  const w = state.workspaces.find((x) => x.id === wsId);
  if (l.kind === 'terminal' && isThisHost(w) && w.localPath) {
    const elsewhere = new Set();
    eachLeaf(rt.layout, (o) => { if (o !== l && o.kind === 'terminal') for (const win of tabWins(o)) elsewhere.add(win); });
    for (const win of tabWins(l)) if (!elsewhere.has(win)) api.killWindow(w.localPath, win).catch(() => {});
  }
  const r = closeLeaf(rt.layout, paneId);
  rt.layout = r.tree ?? leaf('terminal', { empty: true });
  rt.focusId = r.focusId && findLeaf(rt.layout, r.focusId) ? r.focusId : firstLeafId(rt.layout);
  emit();
}

// `mayClose(paneId)` answers (or promises) whether the pane may close; it may ask the user.
export async function closeFocused(mayClose) {
  const wsId = state.activeWsId;
  const id = focusedId(activeRuntime());
  if (!id || (mayClose && !(await mayClose(id)))) return;
  closePane(wsId, id);
}

// Every mouse-down in a pane lands here: an unchanged focus renders nothing.
export function focusPane(paneId, wsId = state.activeWsId) {
  const rt = wsId !== null ? state.ws[wsId] : null;
  if (!rt || rt.focusId === paneId || !findLeaf(rt.layout, paneId)) return;
  rt.focusId = paneId;
  emit();
}

export function setRatio(path, ratio, wsId = state.activeWsId) {
  const rt = wsId !== null ? state.ws[wsId] : null;
  if (!rt || !rt.layout || !Array.isArray(path)) return;
  const next = treeSetRatio(rt.layout, path, ratio);
  if (next === rt.layout) return;
  rt.layout = next;
  emit();
}

// ---- tab operations ------------------------------------------------------------------------
// A terminal pane's tabs change only here (pane views, commands and the sync passes alike). Each
// answers the pane's leaf after the change, or null when the workspace or the pane is gone.

function changeLeaf(wsId, paneId, treeOp) {
  const rt = wsId !== null && wsId !== undefined ? state.ws[wsId] : null;
  if (!rt || !findLeaf(rt.layout, paneId)) return null;
  const next = treeOp(rt.layout);
  if (next !== rt.layout) {
    rt.layout = next;
    emit();
  }
  return findLeaf(rt.layout, paneId);
}

export const addTab = (wsId, paneId, tab, activate = true) =>
  changeLeaf(wsId, paneId, (r) => treeAddTab(r, paneId, tab, activate));
export const closeTab = (wsId, paneId, index) => changeLeaf(wsId, paneId, (r) => treeCloseTab(r, paneId, index));
export const switchTab = (wsId, paneId, index) => changeLeaf(wsId, paneId, (r) => treeSwitchTab(r, paneId, index));
export const patchTab = (wsId, paneId, index, patch) => changeLeaf(wsId, paneId, (r) => treePatchTab(r, paneId, index, patch));
export const patchLeaf = (wsId, paneId, patch) => changeLeaf(wsId, paneId, (r) => treePatchLeaf(r, paneId, patch));
