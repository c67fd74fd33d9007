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
