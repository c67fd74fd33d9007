// The orchestration call the issue view makes to a computer's daemon: this computer through the
// native relay, another one sealed first and through the backend's plain orchestration relay only
// when the envelope cannot be used at all (never under the "required" policy). No call is tried
// twice.
import { createTaskApi, isLocalHostId, e2eeNow } from '../tasks/tasks-api.js';
import { api } from '../core/api.js';
import { state } from '../core/store.js';

const NO_RETRY = new Set();
let shared = null;

export function orchRpc(method, params, host, timeoutMs) {
  shared ||= createTaskApi({
    local: api.orchLocal,
    backApi: ({ method: m, path, body, timeoutSecs }) => api.backApiAsync(m, path, body, timeoutSecs),
    e2ee: e2eeNow,
    isLocalHost: (h) => h === null || h === undefined || isLocalHostId(state, h),
    path: '/api/daemon/orch',
    reads: NO_RETRY,
    timeouts: {},
  });
  return shared.taskRpc(method, params, host, timeoutMs);
}
