// The orchestration call the issue view makes to a computer's daemon: this computer through the
// native relay, another one sealed first and through the backend's plain orchestration relay only
// when the envelope cannot be used at all. No call is tried twice.
import { createTaskApi, isLocalHostId } from '../tasks/tasks-api.js';
import { declareHooks } from '../core/hooks.js';
import { api } from '../core/api.js';
import { state } from '../core/store.js';

const NO_RETRY = new Set();
const e2ee = declareHooks('issues-rpc', {
  sealing: { shape: '() → {ready, policy} of the end-to-end encryption', fallback: () => ({ ready: false, policy: 'preferred' }) },
});

export function configureIssuesRpc(h) {
  e2ee.configure(h);
}

let shared = null;

export function orchRpc(method, params, host, timeoutMs) {
  shared ||= createTaskApi({
    local: api.orchLocal,
    backApi: ({ method: m, path, body, timeoutSecs }) => api.backApiAsync(m, path, body, timeoutSecs),
    e2ee: () => e2ee.call('sealing'),
    isLocalHost: (h) => h === null || h === undefined || isLocalHostId(state, h),
    path: '/api/daemon/orch',
    reads: NO_RETRY,
    timeouts: {},
  });
  return shared.taskRpc(method, params, host, timeoutMs);
}
