// The encryption policy as the roads that can carry plain traffic read it: the direct path to
// another computer on the same network (authenticated, not sealed frame by frame) and a remote
// terminal's plain fallback. The encryption module publishes its policy check here when it loads
// (`setE2eePolicy`); those roads ask `e2eeRequired()`. Until a check is published, or when the
// check fails, the answer is "required": a missing policy fails closed, never open.
let check = null;

export function setE2eePolicy(policyRequired) {
  check = typeof policyRequired === 'function' ? policyRequired : null;
}

export function e2eeRequired() {
  if (!check) return true;
  try {
    return check() !== false;
  } catch (_) {
    return true;
  }
}

// Failure codes by which this computer's daemon says, in so many words, that it has no encryption
// to offer: it does not know the suite or the method, has it switched off, holds no key, or keeps
// streams out of its scope. Only such an answer lets a stream run unsealed under "preferred"; a
// missing, malformed or merely failed answer is no such statement and never downgrades anything.
const NO_ENCRYPTION_CODES = new Set([
  'E2EE_UNSUPPORTED', 'E2EE_UNKNOWN_CMD', 'UNKNOWN_CMD', 'E2EE_DISABLED', 'E2EE_NO_KEY', 'E2EE_SCOPE',
]);

export function saysNoEncryption(code) {
  return typeof code === 'string' && NO_ENCRYPTION_CODES.has(code);
}
