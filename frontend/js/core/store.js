// The one store of shared screen state. Views read `state` directly and change it through the
// operations here (or by assigning a key and calling `emit`); every emit schedules one render
// pass of the whole screen, run in a microtask, and one save of the persisted UI state.
//
// The store reaches the native core only through `api`. What it hands to other modules (text
// translation, the account's appearance and shortcuts, the stall monitor, the shared-surface
// sync, the notification sound) is wired by the entry module through `configureStore`, so the
// store loads without a page and is tested on its own.
import { api } from './api.js';
import { errorText, parseHttpError, httpErrorMessage } from './errors.js';
import { reportFailure } from './report.js';
import {
  eachLeaf, leafIds, isTermTab, layoutForSave, cleanRestoredLayout, bumpSeq, leaf, split, closeLeaf, findLeaf,
  firstLeafId, setRatio as treeSetRatio, splitRefusal, treeDepth, MAX_DEPTH,
  addTab as treeAddTab, closeTab as treeCloseTab, switchTab as treeSwitchTab, patchTab as treePatchTab,
  patchLeaf as treePatchLeaf,
} from '../layout/tiling.js';
import { reconcileTabs, RECONCILE_INTERVAL_MS } from '../layout/pool-reconcile.js';

const NOTIF_MAX = 100;
const SAVE_DELAY_MS = 600;
const OS_NOTIFY_GAP_MS = 400;
const ABSORB_WINDOW_MS = 15000;
const SWEEP_GONE_MS = 30000;
const AGENT_STATE_TTL_MS = 15 * 60 * 1000;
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

export const agentStates = new Map();
export const wsStatus = new Map();

const hooks = {
  t: (text) => text,
  applyRemoteAppearance: null,
  applyShortcuts: null,
  stallReport: null,
  syncSurfaces: null,
  notifSound: null,
  jobMark: null,
  // Pane access for the pool loop, wired by the workspace view.
  attachedWin: null,
  redrawPanes: null,
  checkAttachments: null,
  coordinatorPane: null,
  // Inward pass of the shared surfaces: (meta, runtime, items) → touched pane ids.
  reconcileSurfaces: null,
};

// Wires the store to the modules it hands to; each hook is optional.
export function configureStore(h) {
  Object.assign(hooks, h);
}

const now = () => Date.now();

function logError(what, e) {
  try { console.error(what, e); } catch (_) { /* no console */ }
}

// ---- store core --------------------------------------------------------------------------

const listeners = new Set();
let renderQueued = false;
let saveTimer = null;

export function subscribe(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function emit() {
  scheduleSave();
  if (hooks.syncSurfaces) {
    try { hooks.syncSurfaces(); } catch (e) { logError('surface sync failed', e); }
  }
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
  if (hooks.stallReport) {
    try { hooks.stallReport('render', clockMs() - started); } catch (_) { /* diagnostics only */ }
  }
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
    api.uiSave(persistedState()).catch((e) => reportFailure('ui_state_save', e));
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
    try { hooks.applyRemoteAppearance?.(appearance); } catch (e) { logError('appearance failed', e); }
    try { hooks.applyShortcuts?.(appearance.shortcuts); } catch (e) { logError('shortcuts failed', e); }
  }
  state.authChecked = true;
  emit();
}

// ---- notifications -----------------------------------------------------------------------

let lastOsNotifyAt = -Infinity;

function windowInFront() {
  try {
    const doc = globalThis.document;
    if (!doc || typeof doc.hasFocus !== 'function') return false;
    return doc.hasFocus() && doc.visibilityState === 'visible';
  } catch (_) {
    return false;
  }
}

function notifSound() {
  try {
    return hooks.notifSound?.() || 'default';
  } catch (_) {
    return 'default';
  }
}

// Posts a system notification for an unread record while the window is not in front, at most
// one per 400 ms.
export function maybeOsNotify(n, alertForMe = true) {
  if (!n || n.read || !alertForMe || windowInFront()) return;
  const at = now();
  if (at - lastOsNotifyAt < OS_NOTIFY_GAP_MS) return;
  lastOsNotifyAt = at;
  const title = n.title || n.wsName || 'Halvane';
  api.notify(String(title), n.body ? String(n.body) : '', notifSound()).catch(() => {});
}

function localNotifId() {
  return 'n' + now() + Math.random().toString(36).slice(2, 6).padEnd(4, '0');
}

const numericIds = (records) => records.map((n) => n.id).filter((id) => typeof id === 'number');

function pushFront(record) {
  state.notifications.unshift(record);
  if (state.notifications.length > NOTIF_MAX) state.notifications.length = NOTIF_MAX;
}

export function pushNotification(n) {
  const record = { id: localNotifId(), ts: now(), read: false, ...n };
  pushFront(record);
  maybeOsNotify(record);
  emit();
  return record;
}

function fromRow(row) {
  return { ...row, read: !!row.readAt };
}

export async function loadNotifications() {
  let r;
  try {
    r = await api.notifList(50);
  } catch (_) {
    return;
  }
  const rows = (r && (r.notifications ?? r.data?.notifications)) || [];
  if (!Array.isArray(rows)) return;
  state.notifications = rows.slice(0, NOTIF_MAX).map(fromRow);
  emit();
}

// Replaces a local record by its server row, or drops it when the row is already mirrored (the
// realtime echo came first). A row the user had already read locally is marked read upstream.
function promote(local, row) {
  const list = state.notifications;
  const at = list.indexOf(local);
  if (at < 0) return;
  if (list.some((n) => n !== local && n.id === row.id)) {
    list.splice(at, 1);
    return;
  }
  const read = local.read || !!row.readAt;
  list[at] = { ...row, read, ts: local.ts };
  if (local.read && !row.readAt && typeof row.id === 'number') {
    api.notifRead({ ids: [row.id] }).catch(() => {});
  }
}

// A notification raised on this computer: shown at once, then created on the backend.
export async function reportNotification(p) {
  const local = { id: localNotifId(), ts: now(), read: false, ...p, wsId: p?.workspaceId, _pending: true };
  pushFront(local);
  maybeOsNotify(local);
  emit();
  let r;
  try {
    r = await api.notifCreate(p);
  } catch (_) {
    delete local._pending;
    emit();
    return;
  }
  const row = r && (r.id !== undefined ? r : r.data);
  if (row && row.id !== undefined && row.id !== null) {
    promote(local, row);
    emit();
  }
}

const sameText = (a, b) => String(a ?? '') === String(b ?? '');

export function applyNotifEvent(ev) {
  if (!ev) return;
  if (ev.kind === 'new' && ev.notification) {
    const row = ev.notification;
    if (state.notifications.some((n) => n.id === row.id)) return;
    const pending = state.notifications.find((n) => n._pending && now() - n.ts < ABSORB_WINDOW_MS &&
      sameText(n.title, row.title) && sameText(n.body, row.body) &&
      sameText(n.cwd, row.cwd) && sameText(n.win, row.win));
    if (pending) {
      promote(pending, row);
      emit();
      return;
    }
    const record = fromRow(row);
    pushFront(record);
    maybeOsNotify(record, ev.alertClientKey !== undefined && ev.alertClientKey !== null && ev.alertClientKey === deviceKey());
    emit();
  } else if (ev.kind === 'read' && Array.isArray(ev.ids)) {
    let changed = false;
    for (const n of state.notifications) {
      if (!n.read && ev.ids.includes(n.id)) {
        n.read = true;
        changed = true;
      }
    }
    if (changed) emit();
  }
}

export function markAllRead() {
  for (const n of state.notifications) n.read = true;
  emit();
  api.notifReadAll().catch(() => {});
}

export function readScope(cwd, win) {
  const hit = state.notifications.filter((n) => !n.read && n.cwd === cwd &&
    (win === undefined || win === null || sameText(n.win, win)));
  if (!hit.length) return;
  for (const n of hit) n.read = true;
  emit();
  api.notifRead({ scope: { cwd, win: win ?? null } }).catch(() => {});
}

export function readThread(threadId) {
  const hit = state.notifications.filter((n) => !n.read && n.threadId === threadId);
  if (!hit.length) return;
  for (const n of hit) n.read = true;
  emit();
  api.notifRead({ ids: numericIds(hit) }).catch(() => {});
}

let sweepQueued = false;

// Marks read what the user has seen: a terminal notification of the active tab of a shown
// workspace, or of a tmux window that is gone for more than 30 s. One run per task.
export function sweepSeenNotifs() {
  if (sweepQueued) return;
  sweepQueued = true;
  queueMicrotask(() => {
    sweepQueued = false;
    sweepNow();
  });
}

function sweepNow() {
  const candidates = state.notifications.filter((n) => !n.read && n.cwd && n.win !== undefined &&
    n.win !== null && n.kind !== 'approval_request');
  if (!candidates.length) return;
  const front = windowInFront();
  const seen = [];
  for (const w of state.workspaces) {
    if (!w || !w.localPath) continue;
    if (w.hostDeviceId !== null && w.hostDeviceId !== undefined && w.hostDeviceId !== state.currentDeviceId) continue;
    const layout = state.ws[w.id]?.layout;
    const wins = terminalWins(layout);
    if (!wins.length) continue;
    const shown = front && state.view === 'workspace' && state.activeWsId === w.id;
    const activeWins = new Set();
    for (const leaf of leavesOf(layout)) {
      const tab = Array.isArray(leaf.tabs) ? leaf.tabs[leaf.active] : null;
      if (isTermTab(tab) && typeof tab?.win === 'number') activeWins.add(String(tab.win));
    }
    const allWins = new Set(wins.map(String));
    for (const n of candidates) {
      if (n.cwd !== w.localPath) continue;
      const created = typeof n.createdAt === 'number' ? n.createdAt
        : (n.createdAt ? Date.parse(n.createdAt) : n.ts);
      const gone = !allWins.has(String(n.win)) && Number.isFinite(created) && now() - created > SWEEP_GONE_MS;
      if ((shown && activeWins.has(String(n.win))) || gone) seen.push(n);
    }
  }
  if (!seen.length) return;
  for (const n of seen) n.read = true;
  const ids = numericIds(seen);
  if (ids.length) api.notifRead({ ids }).catch(() => {});
  emit();
}

export function unreadForWs(w) {
  if (!w) return 0;
  return state.notifications.filter((n) => !n.read &&
    (n.workspaceId === w.id || n.wsId === w.id || (w.localPath && n.cwd === w.localPath))).length;
}

subscribe(() => sweepSeenNotifs());
if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
  window.addEventListener('focus', () => sweepSeenNotifs());
}

// ---- approval requests -------------------------------------------------------------------

export async function loadApprovals() {
  let r;
  try {
    r = await api.approvalList();
  } catch (_) {
    return;
  }
  const rows = (r && (r.approvals ?? r.data?.approvals)) || [];
  if (!Array.isArray(rows)) return;
  const old = new Map(state.approvals.map((a) => [a.id, a]));
  const next = rows.filter((a) => a && a.id !== undefined && a.id !== null).map((a) => {
    const prev = old.get(a.id);
    return { ...a, _busy: prev ? prev._busy : false, _err: prev ? prev._err : null };
  });
  const listed = new Set(next.map((a) => a.id));
  for (const a of state.approvals) {
    if (!listed.has(a.id) && typeof a.deadlineAt === 'number' && a.deadlineAt < now()) next.push(a);
  }
  state.approvals = next;
  emit();
}

function agentLabel(agent) {
  if (agent === 'claude') return 'Claude';
  return agent || hooks.t('에이전트');
}

export function applyApprovalEvent(ev) {
  if (!ev) return;
  const kind = ev.kind === 'new' ? 'pending' : ev.kind === 'canceled' ? 'resolved' : ev.kind;
  if (kind === 'pending') {
    const a = ev.approval;
    if (!a || a.id === undefined || a.id === null) return;
    const have = state.approvals.find((x) => x.id === a.id);
    if (have) Object.assign(have, a);
    else state.approvals.push({ ...a, _busy: false, _err: null });
    if (!a.notifId) {
      const detail = a.relPath || a.summary;
      const body = (a.tool || 'Tool') + (detail ? ' · ' + String(detail).slice(0, 80) : '');
      const alertForMe = ev.alertClientKey === undefined || ev.alertClientKey === null ||
        ev.alertClientKey === deviceKey();
      maybeOsNotify({ title: hooks.t('승인 필요') + ' — ' + agentLabel(a.agent), body, read: false }, alertForMe);
    }
    emit();
  } else if (kind === 'resolved') {
    const id = ev.id ?? ev.approval?.id;
    const before = state.approvals.length;
    state.approvals = state.approvals.filter((a) => a.id !== id);
    if (state.approvals.length !== before) emit();
  }
}

const GONE_CODES = new Set(['ALREADY_RESOLVED', 'EXPIRED', 'NOT_FOUND']);

// Sends the user's answer. Answers {ok: true} or {ok: false, code}.
export async function respondApproval(id, body) {
  const a = state.approvals.find((x) => x.id === id);
  if (!a || a._busy) return { ok: false, code: 'BUSY' };
  a._busy = true;
  a._err = null;
  emit();
  const deviceName = state.daemon?.device_name || 'PC';
  try {
    await api.approvalRespond(id, { ...(body || {}), deviceName });
  } catch (e) {
    const code = parseHttpError(e)?.code ?? null;
    if (code && GONE_CODES.has(code)) {
      state.approvals = state.approvals.filter((x) => x.id !== id);
      emit();
      return { ok: false, code };
    }
    a._busy = false;
    a._err = code === 'HOST_OFFLINE' ? hooks.t('PC 가 연결돼 있지 않습니다')
      : (httpErrorMessage(errorText(e)) || hooks.t('응답 실패'));
    emit();
    return { ok: false, code: code ?? 'FAILED' };
  }
  state.approvals = state.approvals.filter((x) => x.id !== id);
  emit();
  return { ok: true };
}

// An expired request was already handed to the terminal by the daemon: nothing is sent.
export function dismissApproval(id) {
  const before = state.approvals.length;
  state.approvals = state.approvals.filter((a) => a.id !== id);
  if (state.approvals.length !== before) emit();
}

// ---- agent states ------------------------------------------------------------------------

const turnEndListeners = new Set();

const agentKey = (cwd, win) => cwd + '|' + win;
const hostOf = (v) => (typeof v === 'number' ? v : null);

export function setAgentState(ev) {
  if (!ev || typeof ev.cwd !== 'string' || ev.win === undefined || ev.win === null) return;
  const key = agentKey(ev.cwd, ev.win);
  const prev = agentStates.get(key);
  if (ev.state === 'gone' || ev.state === 'ended') {
    if (agentStates.delete(key)) emit();
    return;
  }
  const host = hostOf(ev.hostDeviceId);
  if (prev && prev.hostDeviceId === host) {
    const notNewerVersion = !(Number(ev.version) > Number(prev.version));
    const notLater = Number.isFinite(ev.at) && Number.isFinite(prev.at) && !(ev.at > prev.at);
    if (notNewerVersion && notLater) return;
  }
  const record = {
    agent: ev.agent || 'claude',
    state: ev.state || 'idle',
    sessionId: ev.sessionId ?? null,
    cwd: ev.cwd,
    win: Number(ev.win),
    since: typeof ev.since === 'number' ? ev.since : null,
    at: Number.isFinite(ev.at) ? ev.at : now(),
    version: ev.version ?? null,
    hostDeviceId: host,
    recvAt: now(),
  };
  agentStates.set(key, record);
  if (prev && prev.state === 'working' && record.state !== 'working') {
    for (const fn of Array.from(turnEndListeners)) {
      try { fn(record); } catch (_) { /* a listener's failure is its own */ }
    }
  }
  if (!prev || prev.agent !== record.agent || prev.state !== record.state ||
      prev.sessionId !== record.sessionId || prev.hostDeviceId !== record.hostDeviceId) {
    emit();
  }
}

// Called while rendering: never emits.
export function agentStateOf(cwd, win) {
  const key = agentKey(cwd, win);
  const r = agentStates.get(key);
  if (!r) return null;
  if (now() - r.recvAt > AGENT_STATE_TTL_MS) {
    agentStates.delete(key);
    return null;
  }
  return r;
}

export function listAgentSnaps() {
  const out = [];
  for (const r of agentStates.values()) {
    if (now() - r.recvAt > AGENT_STATE_TTL_MS) continue;
    out.push({ host: r.hostDeviceId ?? 0, cwd: r.cwd, win: r.win, agent: r.agent, state: r.state, at: r.at, since: r.since });
  }
  return out;
}

export function forgetAgentStatesForHost(hostDeviceId, cwd) {
  let gone = false;
  for (const [key, r] of Array.from(agentStates)) {
    const ofHost = r.hostDeviceId !== null && r.hostDeviceId === hostDeviceId;
    const hostless = r.hostDeviceId === null && typeof cwd === 'string' && cwd !== '' && key.startsWith(cwd + '|');
    if (ofHost || hostless) {
      agentStates.delete(key);
      gone = true;
    }
  }
  if (gone) emit();
}

export function resetAgentStates() {
  if (!agentStates.size) return;
  agentStates.clear();
  emit();
}

export function onAgentTurnEnd(fn) {
  turnEndListeners.add(fn);
  return () => turnEndListeners.delete(fn);
}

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
  wsStatus.set(cwd, { ...(payload || {}), ts: now() });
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
  if (r.refused && r.refused !== 'missing') api.debugLog(`[layout] split of ${paneId} refused: ${r.refused}`);
  return r.paneId ?? null;
}

function focusedId(rt) {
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

export function closeFocused() {
  const id = focusedId(activeRuntime());
  if (id) closePane(state.activeWsId, id);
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

// ---- terminal pool -----------------------------------------------------------------------

const CLAIM_RESERVE_MS = 5000;
const claimed = new Map();  // terminal id -> reserved until
const pool = { running: false, newTicks: 0, timer: null };

// The first pool terminal of a workspace of this PC that no terminal tab of the active layout
// shows and that no other pane reserved in the last 5 s; reserved and answered as {index, name}.
export async function claimPoolWin(w) {
  const rt = w ? state.ws[w.id] : null;
  if (!isThisHost(w) || !w.localPath || !rt || !rt.layout) return null;
  let list;
  try {
    list = await api.listWindows(w.localPath);
  } catch (_) {
    return null;
  }
  const shown = new Set(terminalWins(activeRuntime()?.layout));
  const at = now();
  for (const [win, until] of Array.from(claimed)) if (until <= at) claimed.delete(win);
  for (const x of Array.isArray(list) ? list : []) {
    if (typeof x?.index !== 'number' || shown.has(x.index) || claimed.has(x.index)) continue;
    claimed.set(x.index, at + CLAIM_RESERVE_MS);
    return { index: x.index, name: typeof x.name === 'string' ? x.name : '' };
  }
  return null;
}

function poolLogLine(l) {
  switch (l.event) {
    case 'new-stuck': return `reconcile: 'new' 고착 탭 회수 pane=${l.pane} (${l.ticks}틱 연속 미확보)`;
    case 'miss-attached': return `reconcile: 탭 win=${l.win} 목록 부재지만 attach 생존 — 제거 보류`;
    case 'miss-grace': return `reconcile: 탭 win=${l.win} 목록 부재 — 1틱 유예`;
    case 'removed': return `reconcile: 탭 제거 win=${l.win} pane=${l.pane} (2틱 연속 목록 ${l.listed}개에 없음)`;
    case 'duplicate': return `reconcile: 중복 탭 제거 win=${l.win} pane=${l.pane} (더블링 방지)`;
    case 'adopted': return `reconcile: 탭 편입 ${l.wins.join(',')} → pane=${l.pane}`;
    default: return 'reconcile: ' + l.event;
  }
}

function hook(name, ...args) {
  const fn = hooks[name];
  if (typeof fn !== 'function') return undefined;
  try { return fn(...args); } catch (e) { logError(name + ' failed', e); return undefined; }
}

// One reconciliation of the active workspace's terminal tabs with the pool, then of its shared
// surfaces; never two at once. Any failure ends the tick silently (offline).
export async function reconcilePool() {
  if (pool.running) return;
  const w = activeWs();
  const rt = w ? state.ws[w.id] : null;
  if (state.view !== 'workspace' || !rt || !rt.layout || !isThisHost(w) || !w.localPath) return;
  pool.running = true;
  hook('jobMark', 'reconcilePool');
  try {
    let windows;
    try {
      windows = await api.listWindows(w.localPath);
    } catch (_) {
      return;
    }
    if (state.activeWsId !== w.id || state.ws[w.id] !== rt || !rt.layout) return;
    const r = reconcileTabs(rt.layout, Array.isArray(windows) ? windows : null, {
      focusId: rt.focusId,
      newTicks: pool.newTicks,
      attachedWin: (paneId) => hook('attachedWin', paneId) ?? null,
      coordinatorPane: (win) => hook('coordinatorPane', w, win) ?? null,
    });
    pool.newTicks = r.newTicks;
    if (r.skip) return;
    for (const l of r.logs) api.debugLog(poolLogLine(l));
    if (r.changed) {
      rt.layout = r.layout;
      rt.focusId = r.focusId;
    }
    const touched = new Set(r.touched);
    let changed = r.changed;
    if (hooks.reconcileSurfaces) {
      try {
        const res = await api.surfaceList(w.localPath);
        if (state.ws[w.id] === rt) {
          const items = res && Array.isArray(res.items) ? res.items : [];
          const t = hook('reconcileSurfaces', w, rt, items);
          for (const id of t || []) { touched.add(id); changed = true; }
          hook('syncSurfaces');
        }
      } catch (_) { /* a daemon without shared surfaces keeps them local */ }
    }
    if (changed) {
      hook('redrawPanes', touched);
      emit();
    }
    hook('checkAttachments');
  } catch (e) {
    logError('reconcilePool failed', e);
  } finally {
    pool.running = false;
  }
}

// Runs the pool reconciliation every 7 s for the page's life; answers the stop function.
export function startPoolLoop() {
  if (pool.timer === null) pool.timer = setInterval(() => { reconcilePool(); }, RECONCILE_INTERVAL_MS);
  return () => {
    if (pool.timer !== null) clearInterval(pool.timer);
    pool.timer = null;
  };
}
