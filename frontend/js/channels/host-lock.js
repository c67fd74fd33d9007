// The key epoch each of the user's other computers last reported to the service. Traffic to a
// computer is sealed end to end only when both sides hold the key of the same epoch; this store
// only explains a sealed failure and feeds the lock badge. It never decides whether a request is
// sealed: an older server does not send the value, and gating on it would switch features off.
// Pure: no page or bridge access.

// host device id → epoch (0: the host has no key). No entry: unknown.
const epochs = new Map();

export const isHost = (h) => typeof h === 'number' && Number.isFinite(h);

// null or undefined forgets the host. Answers whether the store changed (the caller emits).
export function setHostE2eeEpoch(host, epoch) {
  if (!isHost(host)) return false;
  if (epoch === null || epoch === undefined) return epochs.delete(host);
  const n = Number(epoch);
  const v = Number.isFinite(n) && n > 0 ? n : 0;
  if (epochs.get(host) === v) return false;
  epochs.set(host, v);
  return true;
}

// A `runner_status` event of the realtime channel. The last value of a host that went offline
// proves nothing, so it is dropped.
export function applyRunnerStatus(ev) {
  if (!ev || ev.deviceId === null || ev.deviceId === undefined) return false;
  const host = Number(ev.deviceId);
  if (ev.online === false) return setHostE2eeEpoch(host, null);
  return setHostE2eeEpoch(host, ev.e2eeEpoch);
}

export function hostE2eeEpoch(host) {
  if (!isHost(host)) return undefined;
  return epochs.get(host);
}

// Log-out, account change or deletion. Answers whether anything was stored.
export function resetHostLocks() {
  const had = epochs.size > 0;
  epochs.clear();
  return had;
}
