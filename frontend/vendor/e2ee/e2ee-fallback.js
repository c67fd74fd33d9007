// Classification of sealed-request failures: which ones a fresh key state heals, which mean the
// envelope cannot be used at all, and when a request may still go in plain.

// The code at the start of an error text ("E2EE_EPOCH_MISMATCH: …"), else "".
export function rpcFailCode(err) {
  const text = typeof err === 'string' ? err : err && typeof err.message === 'string' ? err.message : String(err ?? '');
  const m = /^([A-Z][A-Z0-9_]{2,63}):/.exec(text);
  return m ? m[1] : '';
}

const known = (n) => typeof n === 'number' && n > 0;

export function epochMismatch(a, b) {
  return known(a) && known(b) && a !== b;
}

// "epoch" (refresh the key state and try again soon) or "unsupported" (stop trying for a while).
export function classifyRpcFail({ code, myEpoch, accountEpoch, hostEpoch }) {
  if (code === 'E2EE_EPOCH_MISMATCH' || code === 'E2EE_DECRYPT_FAILED') return 'epoch';
  if (code === 'E2EE_RELAY_FAILED' && (epochMismatch(myEpoch, accountEpoch) || epochMismatch(myEpoch, hostEpoch))) {
    return 'epoch';
  }
  return 'unsupported';
}

const UNSUPPORTED = new Set(['', 'E2EE_UNSUPPORTED', 'E2EE_UNKNOWN_CMD', 'E2EE_DISABLED']);

// An empty code means no daemon or a broken bridge.
export function isDaemonUnsupported(code) {
  return UNSUPPORTED.has(code ?? '');
}

export function mayFallback(policy, hostExecuted) {
  return policy !== 'required' && !hostExecuted;
}
