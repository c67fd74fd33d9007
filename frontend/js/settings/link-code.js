// The rules of device-link codes: the code another device shows is typed here in any case and
// with separators; this device's own code is valid while unexpired, not yet used and of the
// current account. Pure: times and states are given.

export const LINK_CODE_LEN = 8;
export const LINK_TTL_MS = 180000;
export const MY_LINK_RETRY_MS = 30000;

// The typed code as the claim sends it (upper case, only A-Z and 0-9), or null when it does not
// make exactly eight characters.
export function normalizeLinkCode(input) {
  const code = String(input ?? '').toUpperCase().replace(/[^A-Z0-9]/g, '');
  return code.length === LINK_CODE_LEN ? code : null;
}

// This device's code as kept after an issue.
export function heldCode(answer, at, linkRevision, ref) {
  const ttl = typeof answer?.ttlMs === 'number' && answer.ttlMs > 0 ? answer.ttlMs : LINK_TTL_MS;
  return { code: String(answer.code), until: at + ttl, ref: ref || null, revision: linkRevision };
}

// Valid while unexpired, issued at the current link revision (another device's claim raises it)
// and, when both are known, for the current account.
export function linkCodeValid(held, at, linkRevision, ref) {
  if (!held || !held.code) return false;
  if (at >= held.until || held.revision !== linkRevision) return false;
  return !(held.ref && ref && held.ref !== ref);
}

// "m:ss" of the time left, seconds rounded down.
export function countdownText(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// When the shown code is dropped: one second before expiry, at least one second from now.
export function dropDelay(held, at) {
  return Math.max(1000, held.until - 1000 - at);
}

// Whether an automatic issue may run now: ready, not issuing, no valid code, and the last failure
// more than 30 s ago.
export function mayAutoIssue({ ready, issuing, valid, failedAt }, at) {
  return !!ready && !issuing && !valid && !(at - (failedAt ?? -Infinity) <= MY_LINK_RETRY_MS);
}
