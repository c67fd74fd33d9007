// The automation bundle's transport (the one-line instruction planner `dispatch.*` and the
// keep-awake layer `power.*`), the sleep and wake notice, and the per-computer awake flag.
// This computer goes through its relay command; a call the daemon refuses there before running it
// (its agent-context gate) is sent again through the remote road for this computer's own id.
// Another computer takes the task transport with the automation relay path. No call is retried.
import { createFamilyRpc, hostCaps, isLocalHostId, sealingNow } from './tasks-api.js';

export const AUTO_TIMEOUTS = Object.freeze({
  'dispatch.catalog': 30000, 'dispatch.plan': 15000, 'dispatch.get': 15000,
  'power.status': 15000, 'power.set': 15000, 'power.setup': 15000,
});

// Refusals of this computer's daemon that happen before anything runs.
export const LOCAL_GATE_CODES = Object.freeze(['OUT_OF_CONTEXT', 'AUTO_OUT_OF_TERMINAL', 'E2EE_UNKNOWN_CMD', 'UNKNOWN_CMD']);

const isSet = (v) => v !== null && v !== undefined;

// `deps`: local(cmd, args), backApi, e2ee, isLocalHost(host), selfId() → this computer's id or null.
export function createAutoApi(deps) {
  const gate = (parsed, host) => {
    if (!LOCAL_GATE_CODES.includes(parsed.code)) return null;
    return isSet(host) ? host : deps.selfId();
  };
  return createFamilyRpc(deps, { path: '/api/daemon/auto', timeouts: AUTO_TIMEOUTS, gate });
}

let natives = null;
function loadNatives() {
  natives ||= Promise.all([import('../core/api.js'), import('../core/store.js')]).then(([a, s]) => ({ api: a.api, state: s.state }));
  return natives;
}

let shared = null;
function sharedAuto() {
  shared ||= loadNatives().then(({ api, state }) => createAutoApi({
    local: api.autoLocal,
    backApi: ({ method, path, body, timeoutSecs }) => api.backApiAsync(method, path, body, timeoutSecs),
    e2ee: sealingNow,
    isLocalHost: (h) => isLocalHostId(state, h),
    selfId: () => {
      const id = state.daemon && state.daemon.deviceId;
      return isSet(id) ? id : null;
    },
  }));
  return shared;
}

export async function autoRpc(method, params, host, timeoutMs) {
  return (await sharedAuto())(method, params, host, timeoutMs);
}

// Best effort: the daemon may warn the user's phone that work pauses.
export async function powerEvent(kind) {
  try {
    const { api } = await loadNatives();
    await api.powerLocal('power.event', { kind });
  } catch (_) { /* never reported */ }
}

const hasCap = (host, cap) => {
  const caps = hostCaps(host);
  return caps === null ? null : caps.includes(cap);
};
export const hostHasDispatch = (host) => hasCap(host, 'dispatch.v1');
export const hostHasPower = (host) => hasCap(host, 'power.v1');

// ---- the awake flag ----

export function createAwakeMap() {
  const byHost = new Map();
  const listeners = [];
  return {
    noteRunnerAwake(ev) {
      if (!ev || !isSet(ev.deviceId)) return false;
      const host = Number(ev.deviceId);
      const next = ev.online === false ? undefined : { awake: ev.awake === true, busy: ev.busy === true };
      if (JSON.stringify(byHost.get(host)) === JSON.stringify(next)) return false;
      if (next === undefined) byHost.delete(host);
      else byHost.set(host, next);
      for (const fn of listeners.slice()) {
        try { fn(host, next ?? null); } catch (_) { /* one listener must not stop the others */ }
      }
      return true;
    },
    hostAwake: (host) => byHost.get(Number(host))?.awake === true,
    onAwakeChanged(fn) {
      listeners.push(fn);
      return () => {
        const i = listeners.indexOf(fn);
        if (i >= 0) listeners.splice(i, 1);
      };
    },
  };
}

const awake = createAwakeMap();
export const noteRunnerAwake = (ev) => awake.noteRunnerAwake(ev);
export const hostAwake = (host) => awake.hostAwake(host);
export const onAwakeChanged = (fn) => awake.onAwakeChanged(fn);
