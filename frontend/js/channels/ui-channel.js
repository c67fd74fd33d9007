// The window's two channels. The realtime channel is the one long-lived WebSocket to the backend:
// it brings what changed elsewhere (notifications, approvals, agent states, the other computers,
// appearance, account deletion, screen commands) and tells the backend that this window exists,
// what it can do and whether the user is looking at it. The local UI channel carries the screen
// commands of this computer's own daemon, which keep working while the backend is unreachable.
// Both roads run commands through one handler table and differ only in how the answer goes back.
//
// Modules built on top of this one plug in through three registration points: `configureUiChannel`
// (named hooks: the end-to-end state, lock badges, task and conversation views, ...),
// `registerPushHandler` (more receivers of pushed frames by type) and `registerUiHandler` (commands
// whose views live elsewhere). Timers and the socket class are read from the page's globals at
// each use, so the module runs the same under a fake clock and a fake WebSocket.
import { api, onEvent } from '../core/api.js';
import { t } from '../i18n/index.js';
import { errorText } from '../core/errors.js';
import {
  state, emit, subscribe, deviceKey, applyNotifEvent, applyApprovalEvent, loadNotifications, loadApprovals,
  setAgentState, resetAgentStates, setWsStatus, activateWorkspace, ensureRuntime as ensureWsRuntime, splitIn,
  focusPane as focusLayoutPane, setRatio as setLayoutRatio, switchTab,
} from '../core/store.js';
import { loadDevices } from '../workspace/workspaces.js';
import { applyRemoteAppearance } from '../theme/theme.js';
import { eachLeaf, findLeaf, firstLeafId, isLeaf } from '../layout/tiling.js';

export const RETRY_START_MS = 3000;
export const RETRY_MAX_MS = 10000;
const RETRY_FACTOR = 1.6;
const STRONG_ACTIVITY_GAP_MS = 1000;
const WEAK_ACTIVITY_GAP_MS = 30000;
const OPEN = 1;  // WebSocket.OPEN

export const BASE_CAPS = Object.freeze(['caps.v1', 'approval.v1', 'transcript.v1', 'agentstate.v1', 'conv.v1']);
export const PANE_TYPES = Object.freeze(['terminal', 'ide', 'preview', 'emulator', 'chat']);

// ---- registration points ---------------------------------------------------------------------

// Every hook is optional; a missing one is skipped.
//   e2eeCaps() → usable end-to-end capability names      refreshE2ee()
//   convChannel(up)              the conversation views learn that the channel is up or down
//   resetHostLocks() → changed   applyRunnerStatus(ev) → changed
//   noteRunnerStatus(ev)         noteRunnerAwake(ev) → changed
//   onTasksChanged(info)         reloadTasks()         refreshAllCaps()
//   onOrchChanged(params)        refreshOrch(reason)   reloadIssues()
//   onDispatchChanged(params)    onPowerChanged(params) reconcilePool()
//   powerEvent(kind)             the automation transport's `power.event` (default: this daemon)
//   applyShortcuts(shortcuts)    activateWorkspace(id)
//   focusPaneInput(paneId)       keyboard focus for a pane the layout just focused
//   paneForPreviewId(id) → {wsId, leaf, tab, index} | null
//   smartUrl(text) → address    the address rule for typed URLs (default: the text trimmed)
//   browserCommand(name, params, executor) → result (the "browser.*" commands)
const hooks = {};

export function configureUiChannel(h) {
  Object.assign(hooks, h);
}

const logHookFailure = (name) => (e) => { api.debugLog(`[ui] ${name} failed: ${errorText(e)}`); };

// Calls a hook; its failure (also a later one of the promise it answers) is logged, not thrown.
function hook(name, ...args) {
  const fn = hooks[name];
  if (typeof fn !== 'function') return undefined;
  try {
    const r = fn(...args);
    if (r && typeof r.then === 'function') r.then(null, logHookFailure(name));
    return r;
  } catch (e) {
    logHookFailure(name)(e);
    return undefined;
  }
}

// Awaits a hook; its failure was logged by `hook` and gives undefined.
async function hookAsync(name, ...args) {
  try {
    return await hook(name, ...args);
  } catch (_) {
    return undefined;
  }
}

const pushHandlers = new Map();  // frame type -> Set of fn(frame)

// Adds a receiver of pushed frames of `type` (it gets the whole frame); answers its remover.
export function registerPushHandler(type, fn) {
  if (!pushHandlers.has(type)) pushHandlers.set(type, new Set());
  pushHandlers.get(type).add(fn);
  return () => pushHandlers.get(type)?.delete(fn);
}

// ---- module state ----------------------------------------------------------------------------

const ch = {
  socket: null,
  retryMs: RETRY_START_MS,
  retryTimer: null,
  appVersion: null,  // null until asked; '' when it could not be read
  nativeFocus: true,
  nativeFocusWired: false,
  lastActivityAt: -Infinity,
  remoteUpdate: null,
  started: false,
  localStarted: false,
  localDeviceId: undefined,
  wired: new Set(),
};

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function once(name, wire) {
  if (ch.wired.has(name)) return;
  ch.wired.add(name);
  try { wire(); } catch (e) { api.debugLog(`[ui] ${name} not wired: ${errorText(e)}`); }
}

const quiet = (p) => { Promise.resolve(p).catch(() => {}); };

// ---- focus and presence ----------------------------------------------------------------------

// Whether this window is the key window: the native flag once a native focus source is wired
// (the page's own focus does not change when the user switches to another application), else
// the document's focus, true when that cannot be read.
export function isReallyFocused() {
  if (ch.nativeFocusWired) return ch.nativeFocus;
  try {
    const doc = globalThis.document;
    return doc && typeof doc.hasFocus === 'function' ? doc.hasFocus() : true;
  } catch (_) {
    return true;
  }
}

function presenceActive() {
  try {
    const doc = globalThis.document;
    const visible = doc ? doc.visibilityState === 'visible' : true;
    return visible && isReallyFocused();
  } catch (_) {
    return true;
  }
}

function sendPresence() {
  const active = presenceActive();
  if (ch.localStarted) quiet(api.uiLocalSend({ t: 'presence', active }));
  send({ type: 'presence', active });
}

function setNativeFocus(focused) {
  const was = ch.nativeFocus;
  ch.nativeFocus = !!focused;
  sendPresence();
  if (!was && ch.nativeFocus) quiet(loadApprovals());
}

function wireNativeFocus() {
  once('nativeFocus', () => {
    api.onFocus((focused) => {
      ch.nativeFocusWired = true;
      setNativeFocus(focused === true || focused === 'true');
    }).then(() => { ch.nativeFocusWired = true; }, () => {});
    api.windowIsFocused().then((focused) => {
      if (typeof focused !== 'boolean') return;
      ch.nativeFocusWired = true;
      setNativeFocus(focused);
    }, () => {});
  });
}

function activity(strong) {
  if (!isReallyFocused() || !socketOpen()) return;
  const at = Date.now();
  if (at - ch.lastActivityAt < (strong ? STRONG_ACTIVITY_GAP_MS : WEAK_ACTIVITY_GAP_MS)) return;
  ch.lastActivityAt = at;
  send({ type: 'ui_activity' });
}

function wirePageListeners() {
  once('activity', () => {
    const w = globalThis.window;
    if (!w || typeof w.addEventListener !== 'function') return;
    const strong = () => activity(true);
    const weak = () => activity(false);
    w.addEventListener('keydown', strong, true);
    w.addEventListener('pointerdown', strong, true);
    w.addEventListener('pointermove', weak, { capture: true, passive: true });
    w.addEventListener('wheel', weak, { capture: true, passive: true });
  });
  once('presence', () => {
    const w = globalThis.window;
    if (w && typeof w.addEventListener === 'function') {
      w.addEventListener('focus', sendPresence);
      w.addEventListener('blur', sendPresence);
    }
    const doc = globalThis.document;
    if (doc && typeof doc.addEventListener === 'function') doc.addEventListener('visibilitychange', sendPresence);
  });
}

// ---- sleep, wake and preview focus ----------------------------------------------------------

function onPower(p) {
  const kind = p && p.kind;
  if (kind !== 'willSleep' && kind !== 'didWake') return;
  if (typeof hooks.powerEvent === 'function') quiet(hookAsync('powerEvent', kind));
  else quiet(api.powerLocal('power.event', { kind }));
  if (kind === 'didWake') {
    hook('refreshAllCaps');
    hook('reloadTasks');
  }
}

// The surface id of a preview target: "pv-" + the tab's tid, or "pv-" + the standalone pane's
// tid (else its id).
export function previewSurfaceId(target) {
  if (!target || !target.leaf) return null;
  if (target.tab) return target.tab.tid ? 'pv-' + target.tab.tid : null;
  return 'pv-' + (target.leaf.tid || target.leaf.id);
}

// The workspace, pane and tab that own a preview surface id, looked up in every layout.
function previewOwner(surfaceId) {
  const order = [state.activeWsId, ...Object.keys(state.ws).filter((id) => id !== state.activeWsId)];
  for (const wsId of order) {
    const layout = state.ws[wsId]?.layout;
    let found = null;
    eachLeaf(layout, (leaf) => {
      if (found) return;
      for (const target of surfaceTargetsOf(leaf, 'preview')) {
        if (previewSurfaceId(target) === surfaceId) { found = { wsId, ...target }; return; }
      }
    });
    if (found) return found;
  }
  return null;
}

function onPreviewFocus(p) {
  const id = p && p.pane;
  if (typeof id !== 'string' || !id) return;
  const owner = typeof hooks.paneForPreviewId === 'function' ? hook('paneForPreviewId', id) : previewOwner(id);
  if (!owner || !owner.leaf) return;
  const rt = state.ws[owner.wsId ?? state.activeWsId];
  if (!rt) return;
  const wsId = owner.wsId ?? state.activeWsId;
  const paneId = owner.leaf.id;
  if (owner.tab) switchTab(wsId, paneId, owner.index);
  if (rt.focusId !== paneId) {
    rt.focusId = paneId;
    emit();
  }
  hook('focusPaneInput', paneId);
}

// ---- the realtime socket ---------------------------------------------------------------------

function socketOpen() {
  return !!ch.socket && ch.socket.readyState === OPEN;
}

// Sends one frame while the socket is open; otherwise the frame is dropped.
function send(frame) {
  if (!socketOpen()) return false;
  try {
    ch.socket.send(JSON.stringify(frame));
    return true;
  } catch (_) {
    return false;
  }
}

function cancelReconnect() {
  if (ch.retryTimer !== null) clearTimeout(ch.retryTimer);
  ch.retryTimer = null;
}

// Waits `retryMs`, growing it for the next failure: 3,000, 4,800, 7,680, then 10,000 ms.
function scheduleReconnect() {
  cancelReconnect();
  const wait = ch.retryMs;
  ch.retryMs = Math.min(RETRY_MAX_MS, Math.round(ch.retryMs * RETRY_FACTOR));
  ch.retryTimer = setTimeout(() => {
    ch.retryTimer = null;
    connect();
  }, wait);
}

async function ensureAppVersion() {
  if (ch.appVersion !== null) return;
  try {
    const v = await api.appVersion();
    ch.appVersion = typeof v === 'string' ? v : '';
  } catch (_) {
    ch.appVersion = '';
  }
}

function uiCommandNames() {
  return [...Object.keys(handlers), 'browser.*'];
}

export function helloFrame() {
  const hello = { type: 'ui_hello', clientKey: deviceKey(), kind: 'pc' };
  const d = state.daemon;
  if (d && d.deviceId !== undefined && d.deviceId !== null) hello.deviceId = d.deviceId;
  if (d && d.device_name) hello.deviceName = d.device_name;
  const extra = hook('e2eeCaps');
  hello.caps = [...BASE_CAPS, ...(Array.isArray(extra) ? extra.filter((c) => typeof c === 'string') : [])];
  if (ch.appVersion) hello.appVersion = ch.appVersion;
  hello.uiCmds = uiCommandNames();
  return hello;
}

async function connect() {
  cancelReconnect();
  let url;
  try {
    url = await api.uiStreamUrl();
  } catch (_) {
    // Not paired, or the backend cannot be reached: the local channel keeps working.
    scheduleReconnect();
    return;
  }
  await ensureAppVersion();
  if (typeof url !== 'string' || !url) {
    scheduleReconnect();
    return;
  }
  let ws;
  try {
    ws = new globalThis.WebSocket(url);
  } catch (_) {
    scheduleReconnect();
    return;
  }
  ch.socket = ws;
  ws.onopen = () => { if (ch.socket === ws) opened(); };
  ws.onmessage = (ev) => { if (ch.socket === ws) receive(ev ? ev.data : undefined); };
  ws.onerror = () => { try { ws.close(); } catch (_) { /* closing anyway */ } };
  ws.onclose = () => {
    if (ch.socket !== ws) return;
    ch.socket = null;
    hook('convChannel', false);
    scheduleReconnect();
  };
}

function opened() {
  ch.retryMs = RETRY_START_MS;
  // Transitions may have been missed while disconnected; the backend's replay after the hello
  // restores what is alive, so the old states go before the hello, never after the replay.
  resetAgentStates();
  if (hook('resetHostLocks')) emit();
  send(helloFrame());
  sendPresence();
  quiet(loadNotifications());
  quiet(loadApprovals());
  hook('refreshE2ee');
  hook('convChannel', true);
}

function receive(data) {
  if (typeof data !== 'string') return;
  let frame;
  try {
    frame = JSON.parse(data);
  } catch (_) {
    return;
  }
  if (!isObject(frame)) return;
  quiet(dispatchPush(frame).catch((e) => {
    api.debugLog(`[ui] frame ${String(frame.type)} failed: ${errorText(e)}`);
  }));
}

// Hands one pushed frame to its receivers. A receiver that throws affects only this frame.
export async function dispatchPush(frame) {
  const type = frame.type;
  switch (type) {
    case 'notif_event': applyNotifEvent(frame.event); break;
    case 'approval_event': applyApprovalEvent(frame.event); break;
    case 'pc_update_request':
      if (typeof ch.remoteUpdate === 'function') await ch.remoteUpdate();
      break;
    case 'device_updated': await loadDevices(); break;
    case 'agent_state': setAgentState(isObject(frame.event) ? frame.event : frame); break;
    case 'runner_status': runnerStatus(frame.event); break;
    case 'ui_command':
      await handleUiCommand(frame, (answer) => send({ type: 'ui_result', ...answer }));
      break;
    case 'appearance_event': {
      const a = isObject(frame.event) ? frame.event.appearance : null;
      if (isObject(a)) {
        applyRemoteAppearance(a);
        hook('applyShortcuts', a.shortcuts);
      }
      break;
    }
    case 'account_deleted': await accountDeleted(); break;
    default: break;
  }
  const extra = pushHandlers.get(type);
  if (extra) for (const fn of Array.from(extra)) await fn(frame);
}

function runnerStatus(ev) {
  if (!isObject(ev)) return;
  // The lock badge is display only: no sealing decision waits on it.
  if (hook('applyRunnerStatus', ev)) emit();
  hook('noteRunnerStatus', ev);
  if (hook('noteRunnerAwake', ev)) emit();
  if (ev.online !== false && state.view === 'tasks') hook('onTasksChanged', { host: ev.deviceId, reason: 'reconciled' });
}

// The account was deleted on another device: this computer lets go of it and the login gate
// takes over, from the workspace view so that no screen of the old account comes back.
async function accountDeleted() {
  try { await api.unpair(); } catch (_) { /* the pairing may already be gone */ }
  state.me = null;
  state.devices = [];
  hook('resetHostLocks');
  state.view = 'workspace';
  try {
    const st = await api.daemonStatus();
    if (st) state.daemon = st;
  } catch (_) { /* keep the old status */ }
  state.paired = !!(state.daemon && state.daemon.paired);
  emit();
}

// ---- public operations of the realtime channel -----------------------------------------------

export function announceUpdating(version) {
  send({ type: 'host_updating', version: version === undefined || version === null ? '' : String(version) });
}

export function announceUpdateReady(version) {
  send({ type: 'host_update_ready', version: version === undefined || version === null ? '' : String(version) });
}

export function setRemoteUpdateHandler(fn) {
  ch.remoteUpdate = typeof fn === 'function' ? fn : null;
}

// Once per page: wires the listeners, the preview-focus and power relays, the local UI channel,
// and connects.
export function startUiChannel() {
  if (ch.started) return;
  ch.started = true;
  wirePageListeners();
  wireNativeFocus();
  once('previewFocus', () => quiet(api.onPreviewFocus(onPreviewFocus)));
  startLocalUiChannel();
  once('power', () => quiet(api.onPower(onPower)));
  quiet(connect());
}

// ---- the local UI channel --------------------------------------------------------------------

function attachArgs() {
  const id = state.daemon && state.daemon.deviceId;
  return { clientKey: deviceKey(), deviceId: id === undefined ? null : id, kind: 'pc', foreground: isReallyFocused() };
}

function attachLocal() {
  ch.localDeviceId = attachArgs().deviceId;
  quiet(api.uiLocalStart(attachArgs()));
}

function sendLocal(answer) {
  quiet(api.uiLocalSend({
    t: 'ui_result', uiId: answer.uiId, ok: !!answer.ok, result: answer.result, error: answer.error,
  }));
}

export function startLocalUiChannel() {
  if (ch.localStarted) return;
  ch.localStarted = true;
  quiet(api.onLocalUiCommand((line) => {
    if (!isObject(line) || line.t !== 'ui_command') return;
    quiet(handleUiCommand({ ...line, executor: true }, sendLocal));
  }));
  attachLocal();
  // The paired device id appears only after pairing: attach again with it.
  subscribe(() => {
    const id = state.daemon && state.daemon.deviceId;
    if ((id === undefined ? null : id) !== ch.localDeviceId) attachLocal();
  });
}

// ---- commands ---------------------------------------------------------------------------------

const unknownCommand = (name) => t('알 수 없는 명령: {name}', { name });

// Runs one command; calls `reply({uiId, ...result})` only when this window is the executor.
// Answers the result.
export async function handleUiCommand(frame, reply) {
  const f = isObject(frame) ? frame : {};
  const name = typeof f.cmd === 'string' ? f.cmd : String(f.cmd ?? '');
  const params = isObject(f.params) ? f.params : {};
  const executor = f.executor === true;
  let result;
  try {
    if (name.startsWith('browser.')) {
      if (typeof hooks.browserCommand !== 'function') result = { ok: false, error: unknownCommand(name) };
      else result = await hooks.browserCommand(name.slice('browser.'.length), params, executor);
    } else if (Object.hasOwn(handlers, name)) {
      result = await handlers[name](params, executor);
    } else {
      result = { ok: false, error: unknownCommand(name) };
    }
  } catch (e) {
    result = { ok: false, error: errorText(e) };
  }
  if (!isObject(result)) result = { ok: true };
  if (executor && typeof reply === 'function') {
    try { reply({ uiId: f.uiId, ...result }); } catch (_) { /* the answer's road is gone */ }
  }
  return result;
}

// Runs a table command for another part of this window; an unknown name throws.
export async function runUiCommandLocal(cmd, params) {
  const name = String(cmd ?? '');
  if (!Object.hasOwn(handlers, name)) throw new Error(unknownCommand(name));
  const r = await handlers[name](isObject(params) ? params : {}, true);
  return isObject(r) ? r : { ok: true };
}

// Adds (or replaces) a command of the table; answers its remover.
export function registerUiHandler(name, fn) {
  handlers[name] = fn;
  return () => { if (handlers[name] === fn) delete handlers[name]; };
}

// ---- workspaces, paths and targets ------------------------------------------------------------

function activate(id) {
  if (typeof hooks.activateWorkspace === 'function') hook('activateWorkspace', id);
  else activateWorkspace(id);
}

// The workspace's layout, made as the workspace host makes it on a first opening.
function ensureRuntime(id) {
  return ensureWsRuntime(state.workspaces.find((w) => w && w.id === id));
}

// The workspace named by `params.ws` (its folder relative to home), brought in front of the user.
export function requireWs(params) {
  const folder = params && params.ws;
  const meta = typeof folder === 'string' ? state.workspaces.find((w) => w && w.localPath === folder) : null;
  if (!meta) throw new Error(t('워크스페이스 없음'));
  if (state.activeWsId !== meta.id || state.view !== 'workspace') activate(meta.id);
  return { meta, rt: ensureRuntime(meta.id) };
}

// As `requireWs` when `params.ws` names a known workspace, else the active one.
export function requireWsOrActive(params) {
  const folder = params && params.ws;
  if (typeof folder === 'string' && state.workspaces.some((w) => w && w.localPath === folder)) return requireWs(params);
  const meta = state.workspaces.find((w) => w && w.id === state.activeWsId);
  if (!meta) throw new Error(t('활성 워크스페이스 없음'));
  return { meta, rt: ensureRuntime(meta.id) };
}

const wsPrefix = (meta) => String((meta && meta.localPath) || '').replace(/\/+$/, '');

// A command's path made relative to home: paths inside the workspace may be given either way.
export function normPath(meta, path) {
  const p = String(path ?? '').replace(/^\/+/, '');
  if (!p) return null;
  const base = wsPrefix(meta);
  if (!base || p === base || p.startsWith(base + '/')) return p;
  return base + '/' + p;
}

// The inverse for answers: a home-relative path inside the workspace loses the workspace prefix.
export function relPath(meta, path) {
  const p = String(path ?? '').replace(/^\/+/, '');
  const base = wsPrefix(meta);
  if (base && p.startsWith(base + '/')) return p.slice(base.length + 1);
  return p;
}

function surfaceTargetsOf(leaf, kind) {
  if (!leaf) return [];
  if (leaf.kind === kind) return [{ leaf, tab: null }];
  if (leaf.kind !== 'terminal' || !Array.isArray(leaf.tabs)) return [];
  const index = leaf.tabs.findIndex((tab) => tab && tab.kind === kind);
  return index < 0 ? [] : [{ leaf, tab: leaf.tabs[index], index }];
}

// A surface of `kind` ("preview", "ide", "emulator") in a layout: the focused leaf first, then
// every leaf in tree order. {leaf, tab: null} for a standalone pane, {leaf, tab, index} for the
// first such tab of a terminal pane; null when none.
export function findSurfaceTarget(rt, kind) {
  if (!rt || !rt.layout) return null;
  const focused = rt.focusId ? findLeaf(rt.layout, rt.focusId) : null;
  const own = surfaceTargetsOf(focused, kind);
  if (own.length) return own[0];
  let found = null;
  eachLeaf(rt.layout, (leaf) => {
    if (!found) found = surfaceTargetsOf(leaf, kind)[0] ?? null;
  });
  return found;
}

// A port ("5173", ":5173") is a local development server; anything else goes through the
// address rule.
export function resolveUrl(raw) {
  const text = String(raw ?? '').trim();
  const port = /^:?(\d{2,5})$/.exec(text);
  if (port) return 'http://localhost:' + port[1];
  const smart = hook('smartUrl', text);
  return typeof smart === 'string' ? smart : text;
}

// ---- the layout as an answer -------------------------------------------------------------------

const present = (v) => v !== undefined && v !== null;

function copyPresent(out, from, keys) {
  for (const k of keys) if (present(from[k])) out[k] = from[k];
}

function serialTab(tab) {
  const tb = isObject(tab) ? tab : {};
  const out = { kind: tb.kind || 'term' };
  if (typeof tb.win === 'number') out.win = tb.win;
  copyPresent(out, tb, ['title', 'url', 'openPath', 'deviceId', 'threadId']);
  return out;
}

// The layout tree as agents read it: shapes and contents only, no view or runtime state.
export function serialLayout(node) {
  if (!node) return null;
  if (!isLeaf(node)) {
    return { dir: node.dir, ratio: node.ratio, first: serialLayout(node.first), second: serialLayout(node.second) };
  }
  const out = { id: node.id, kind: node.kind };
  if (node.kind === 'terminal') {
    out.tabs = (Array.isArray(node.tabs) ? node.tabs : []).map(serialTab);
    out.active = typeof node.active === 'number' ? node.active : 0;
  }
  copyPresent(out, node, ['url', 'openPath', 'deviceId']);
  if (node.kind === 'chat') copyPresent(out, node, ['threadId', 'title']);
  return out;
}

// ---- the handler table ------------------------------------------------------------------------

const OK = Object.freeze({ ok: true });

// A change notice: handed on, always answered ok (the daemon waits for the answer).
const notice = (run) => async (params) => {
  try {
    await run(params);
  } catch (e) {
    api.debugLog(`[ui] notice failed: ${errorText(e)}`);
  }
  return { ...OK };
};

const hasIssuesReason = (p) => p.reason === 'issues' || (Array.isArray(p.reasons) && p.reasons.includes('issues'));

export const handlers = {
  'tasks.changed': notice((p) => hookAsync('onTasksChanged', { host: p.host, taskIds: p.taskIds, reason: p.reason })),
  'orch.changed': notice(async (p) => {
    if (hasIssuesReason(p)) await hookAsync('reloadIssues');
    await hookAsync('onOrchChanged', p);
  }),
  'automations.changed': notice(() => {}),
  'dispatch.changed': notice((p) => hookAsync('onDispatchChanged', p)),
  'power.changed': notice((p) => hookAsync('onPowerChanged', p)),
  'pool.changed': notice(async () => {
    quiet(hookAsync('refreshOrch', 'pool'));
    await hookAsync('reconcilePool');
  }),
  'status.changed': (p) => {
    if (!p.ws) throw new Error(t('ws 필요'));
    setWsStatus(p.ws, { status: p.status ?? [], progress: p.progress ?? null, logTail: p.logTail ?? '' });
    return { ...OK };
  },
  wsSelect: (p) => {
    const meta = state.workspaces.find((w) => w && p.id !== undefined && w.id === p.id);
    if (!meta) throw new Error(t('워크스페이스 없음'));
    activate(meta.id);
    ensureRuntime(meta.id);
    return { ...OK };
  },
  layoutTree: (p) => {
    const { rt } = requireWs(p);
    return { ok: true, result: { tree: serialLayout(rt.layout), focusId: rt.focusId ?? null, device: 'pc' } };
  },
  layoutSplit: (p) => {
    const { meta, rt } = requireWs(p);
    if (!PANE_TYPES.includes(p.type)) throw new Error(t('알 수 없는 type: {type}', { type: String(p.type) }));
    let targetId;
    if (p.paneId) {
      if (!findLeaf(rt.layout, p.paneId)) throw new Error(t('pane 없음: {id}', { id: String(p.paneId) }));
      targetId = p.paneId;
    } else {
      targetId = rt.focusId && findLeaf(rt.layout, rt.focusId) ? rt.focusId : firstLeafId(rt.layout);
    }
    if (!targetId) throw new Error(t('분할할 pane 없음'));
    const dir = ['v', 'down', 'bottom'].includes(p.direction) ? 'v' : 'h';
    const opts = {
      preview: () => ({ url: p.url ? resolveUrl(p.url) : '' }),
      ide: () => ({ openPath: normPath(meta, p.path) }),
      emulator: () => ({ deviceId: p.device ?? null }),
      chat: () => (p.threadId != null ? { threadId: p.threadId } : {}),
      terminal: () => ({ win: 'new' }),  // a fresh terminal, made when the pane is shown
    }[p.type]();
    const r = splitIn(meta.id, targetId, dir, p.type, opts);
    if (r.refused === 'size') throw new Error(t('pane 이 너무 작아 분할할 수 없음'));
    if (r.refused === 'depth') throw new Error(t('분할 단계가 너무 깊어 분할할 수 없음'));
    if (!r.paneId) throw new Error(t('pane 없음: {id}', { id: String(targetId) }));
    return { ok: true, paneId: r.paneId };
  },
  focusPane: (p) => {
    const { meta, rt } = requireWs(p);
    const id = p.paneId;
    if (!id || !findLeaf(rt.layout, id)) return { ok: true, skipped: true };
    focusLayoutPane(id, meta.id);
    hook('focusPaneInput', id);
    return { ...OK };
  },
  setRatio: (p) => {
    const { meta } = requireWs(p);
    if (!Array.isArray(p.path)) throw new Error(t('path 는 branch 경로 배열'));
    if (typeof p.ratio !== 'number' || !Number.isFinite(p.ratio)) throw new Error(t('ratio 필요'));
    setLayoutRatio(p.path, p.ratio, meta.id);
    return { ...OK };
  },
};
