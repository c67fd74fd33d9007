// The orchestration family's transport: this computer through its relay command, another computer
// through the task transport with the orchestration relay path. No call is retried.
import { createFamilyRpc, hostCaps, isLocalHostId, sealingNow } from '../tasks/tasks-api.js';

export const ORCH_TIMEOUTS = Object.freeze({
  'orch.list': 20000, 'orch.status': 15000, 'orch.runList': 15000, 'orch.runShow': 20000, 'orch.runClose': 60000,
  'orch.workerList': 20000, 'orch.workerShow': 15000, 'orch.workerRead': 15000, 'orch.workerStop': 15000,
  'orch.workerRelease': 60000, 'orch.workerRetain': 15000, 'orch.reply': 15000, 'orch.gateResolve': 15000,
  'orch.gateList': 15000, 'orch.noteSet': 15000,
});
// `deps`: local(cmd, args), backApi, e2ee, isLocalHost(host), now.
export function createOrchApi(deps) {
  return createFamilyRpc(deps, { path: '/api/daemon/orch', timeouts: ORCH_TIMEOUTS });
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
