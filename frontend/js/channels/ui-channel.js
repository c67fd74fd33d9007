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
// whose views live elsewhere). The socket with its reconnection is `realtime-socket.js` and the
// command table `ui-commands.js`; this module joins them to the page (presence, activity, sleep
// and wake, preview focus, pushed frames, the local channel) and re-exports both. Timers and the
// socket class are read from the page's globals at each use, so the module runs the same under a
// fake clock and a fake WebSocket.
import { api } from '../core/api.js';
import { errorText } from '../core/errors.js';
import {
  state, emit, subscribe, deviceKey, applyNotifEvent, applyApprovalEvent, loadNotifications, loadApprovals,
  setAgentState, resetAgentStates,
} from '../core/store.js';
import { loadDevices } from '../workspace/workspaces.js';
import { applyRemoteAppearance } from '../theme/theme.js';
import { eachLeaf, replaceLeaf } from '../layout/tiling.js';
import { createRealtimeSocket } from './realtime-socket.js';
import { createUiCommands, previewSurfaceId, surfaceTargetsOf } from './ui-commands.js';

export { RETRY_START_MS, RETRY_MAX_MS } from './realtime-socket.js';
export {
  PANE_TYPES, normPath, relPath, findSurfaceTarget, previewSurfaceId, serialLayout,
} from './ui-commands.js';

const STRONG_ACTIVITY_GAP_MS = 1000;
const WEAK_ACTIVITY_GAP_MS = 30000;

export const BASE_CAPS = Object.freeze(['caps.v1', 'approval.v1', 'transcript.v1', 'agentstate.v1', 'conv.v1']);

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
//   applyShortcuts(shortcuts)    activateWorkspace(id) seedRuntime(id)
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
  let leaf = owner.leaf;
  if (owner.tab && leaf.active !== owner.index) {
    leaf = { ...leaf, active: owner.index };
    rt.layout = replaceLeaf(rt.layout, leaf.id, leaf);
  }
  rt.focusId = leaf.id;
  emit();
  hook('focusPaneInput', leaf.id);
}

// ---- the realtime socket ---------------------------------------------------------------------

const socket = createRealtimeSocket({
  streamUrl: () => api.uiStreamUrl(),
  appVersion: () => api.appVersion(),
  createSocket: (url) => new globalThis.WebSocket(url),
  opened,
  frame: (frame) => {
    quiet(dispatchPush(frame).catch((e) => {
      api.debugLog(`[ui] frame ${String(frame.type)} failed: ${errorText(e)}`);
    }));
  },
  closed: () => hook('convChannel', false),
});

const socketOpen = () => socket.isOpen();
const send = (frame) => socket.send(frame);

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
  const version = socket.appVersion();
  if (version) hello.appVersion = version;
  hello.uiCmds = uiCommandNames();
  return hello;
}

function opened() {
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
  quiet(socket.connect());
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

const commands = createUiCommands({
  call: hook,
  has: (name) => typeof hooks[name] === 'function',
  get: (name) => (typeof hooks[name] === 'function' ? hooks[name] : null),
});

export const { handlers, handleUiCommand, runUiCommandLocal, registerUiHandler, requireWs, requireWsOrActive, resolveUrl } = commands;
