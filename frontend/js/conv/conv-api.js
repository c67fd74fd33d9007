// The chat tab's one road to a daemon: every conversation method is one backend call to the
// relay "/api/daemon/conv", which hands it to the computer that runs the thread. Failures reject
// with {code, message, status} (views branch on the code).
import { api } from '../core/api.js';
import { convRequest, unwrapConvAnswer, parseConvError } from './conv-model.js';

export async function convCall(method, params, hostDeviceId) {
  const r = convRequest(method, params, hostDeviceId);
  let ans;
  try {
    ans = await api.backApiAsync(r.method, r.path, r.body, r.timeoutSecs);
  } catch (e) {
    throw parseConvError(e);
  }
  return unwrapConvAnswer(ans);
}
