// The orchestration family's transport: this computer through its relay command, another computer
// through the task transport with the orchestration relay path. No call is retried.
import { createTaskApi, parseCodedError, TaskError, hostCaps, isLocalHostId, sealingNow } from '../tasks/tasks-api.js';

export const ORCH_TIMEOUTS = Object.freeze({
  'orch.list': 20000, 'orch.status': 15000, 'orch.runList': 15000, 'orch.runShow': 20000, 'orch.runClose': 60000,
  'orch.workerList': 20000, 'orch.workerShow': 15000, 'orch.workerRead': 15000, 'orch.workerStop': 15000,
  'orch.workerRelease': 60000, 'orch.workerRetain': 15000, 'orch.reply': 15000, 'orch.gateResolve': 15000,
  'orch.gateList': 15000, 'orch.noteSet': 15000,
});
const DEFAULT_MS = 15000;

// `deps`: local(cmd, args), backApi, e2ee, isLocalHost(host), now.
export function createOrchApi(deps) {
  const remote = createTaskApi({
    local: deps.local, backApi: deps.backApi, e2ee: deps.e2ee, isLocalHost: () => false, now: deps.now,
    path: '/api/daemon/orch', reads: new Set(), timeouts: ORCH_TIMEOUTS,
  });
  return async function orchRpc(method, params, host, timeoutMs) {
    const ms = timeoutMs || ORCH_TIMEOUTS[method] || DEFAULT_MS;
    if (!(host === null || host === undefined || deps.isLocalHost(host))) return remote.taskRpc(method, params, host, ms);
    try {
      return await deps.local(method, params ?? {});
    } catch (e) {
      const p = parseCodedError(e);
      throw new TaskError({ code: p.code, message: p.message, path: 'local' });
    }
  };
}

let shared = null;
function sharedOrch() {
  shared ||= Promise.all([import('../core/api.js'), import('../core/store.js')]).then(([{ api }, { state }]) => createOrchApi({
    local: api.orchLocal,
    backApi: ({ method, path, body, timeoutSecs }) => api.backApiAsync(method, path, body, timeoutSecs),
    e2ee: sealingNow,
    isLocalHost: (h) => isLocalHostId(state, h),
  }));
  return shared;
}

export async function orchRpc(method, params, host, timeoutMs) {
  return (await sharedOrch())(method, params, host, timeoutMs);
}

// null while the computer's capabilities are unknown (callers then try).
export function hostHasOrch(host) {
  const caps = hostCaps(host);
  return caps === null ? null : caps.includes('orch.v1');
}
