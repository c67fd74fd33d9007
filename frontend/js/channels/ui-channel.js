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
import { reportFailure } from '../core/report.js';
import {
  state, emit, subscribe, deviceKey, applyNotifEvent, applyApprovalEvent, loadNotifications, loadApprovals,
  setAgentState, resetAgentStates, switchTab,
} from '../core/store.js';
import { loadDevices } from '../workspace/workspaces.js';
import { applyRemoteAppearance } from '../theme/theme.js';
import { declareHooks } from '../core/hooks.js';
import { createRealtimeSocket } from './realtime-socket.js';
import { createUiCommands, previewOwner } from './ui-commands.js';

export { RETRY_START_MS, RETRY_MAX_MS } from './realtime-socket.js';
export {
  PANE_TYPES, normPath, relPath, findSurfaceTarget, previewSurfaceId, previewOwner, serialLayout,
} from './ui-commands.js';

const STRONG_ACTIVITY_GAP_MS = 1000;
const WEAK_ACTIVITY_GAP_MS = 30000;

export const BASE_CAPS = Object.freeze(['caps.v1', 'approval.v1', 'transcript.v1', 'agentstate.v1', 'conv.v1']);

// ---- registration points ---------------------------------------------------------------------

// The hooks other modules wire (`configureUiChannel`). Wiring an undeclared name or a value that
// is not a function throws; `startUiChannel` throws when a required one is missing; a missing
// optional one is a no-op (or its fallback). A hook's failure is reported to the UI log and
// affects only the frame or command that called it.
const hooks = declareHooks('ui-channel', {
  e2eeCaps: { required: true, shape: '() → usable end-to-end capability names (for the hello)' },
  refreshE2ee: { required: true, shape: '() (re-read the end-to-end state after an open)' },
  resetHostLocks: { required: true, shape: '() → whether any lock badge was dropped' },
  applyRunnerStatus: { required: true, shape: '(runner_status event) → whether the lock badge changed' },
  noteRunnerStatus: { required: true, shape: '(runner_status event) (the capability cache)' },
  refreshAllCaps: { required: true, shape: '() (every computer\'s capabilities, on wake)' },
  reconcilePool: { required: true, shape: '() → promise (one terminal pool reconciliation)' },
  focusPaneInput: { required: true, shape: '(paneId) (keyboard focus for a pane the layout just focused)' },
  convChannel: { shape: '(up) (the conversation views learn that the channel is up or down)' },
  noteRunnerAwake: { shape: '(runner_status event) → whether the awake flag changed' },
  onTasksChanged: { shape: '({host, taskIds?, reason}) (the task views)' },
  reloadTasks: { shape: '() (everything the task views show, on wake)' },
  onOrchChanged: { shape: '(params) (the orchestration mirror)' },
  refreshOrch: { shape: '(reason) → promise (every host\'s orchestration)' },
  reloadIssues: { shape: '() → promise (the issues view)' },
  onDispatchChanged: { shape: '({host, planId}) (the one-line instruction sheet)' },
  onPowerChanged: { shape: '({host}) (the keep-awake settings card)' },
  powerEvent: {
    shape: '(kind) → promise (the automation transport\'s power.event)',
    fallback: (kind) => api.powerLocal('power.event', { kind }),
  },
  applyShortcuts: { shape: '(shortcuts) (the account\'s shortcuts, from an appearance push)' },
  activateWorkspace: { shape: '(workspace id) (activation as the sidebar does it)' },
  smartUrl: { shape: '(text) → address (the address rule for typed URLs; default: the text)' },
  browserCommand: { shape: '(name, params, executor) → result (the "browser.*" commands)' },
});

export function configureUiChannel(h) {
  hooks.configure(h);
}

const hook = (name, ...args) => hooks.call(name, ...args);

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
  try { wire(); } catch (e) { reportFailure(`ui-channel: ${name} not wired`, e); }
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
  quiet(hook('powerEvent', kind));
  if (kind === 'didWake') {
    hook('refreshAllCaps');
    hook('reloadTasks');
  }
}

function onPreviewFocus(p) {
  const id = p && p.pane;
  if (typeof id !== 'string' || !id) return;
  const owner = previewOwner(state, id);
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

const socket = createRealtimeSocket({
  streamUrl: () => api.uiStreamUrl(),
  appVersion: () => api.appVersion(),
  createSocket: (url) => new globalThis.WebSocket(url),
  opened,
  frame: (frame) => {
    quiet(dispatchPush(frame).catch((e) => reportFailure(`ui-channel frame ${String(frame.type).slice(0, 80)}`, e)));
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
  hooks.check();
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

const commands = createUiCommands(hooks);

export const { handlers, handleUiCommand, runUiCommandLocal, registerUiHandler, requireWs, requireWsOrActive, resolveUrl } = commands;
