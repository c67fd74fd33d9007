// Sealed-request failure classification and the key-state label.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { classifyRpcFail, epochMismatch, isDaemonUnsupported, mayFallback, rpcFailCode } from '../../../../frontend/vendor/e2ee/e2ee-fallback.js';
import { needsBootstrap, selfStateLabel } from '../../../../frontend/vendor/e2ee/e2ee-label.js';

test('failure codes and their classes', () => {
  const codes = [
    ['E2EE_EPOCH_MISMATCH: host has epoch 3', 'E2EE_EPOCH_MISMATCH'],
    [new Error('E2EE_RELAY_FAILED: 502'), 'E2EE_RELAY_FAILED'],
    ['AB: too short', ''],
    ['e2ee_lower: x', ''],
    ['NO_COLON here', ''],
    ['HTTP 404: not found', ''],
    [null, ''],
    ['A'.repeat(64) + ': longest', 'A'.repeat(64)],
    ['A'.repeat(65) + ': too long', ''],
  ];
  for (const [err, code] of codes) assert.equal(rpcFailCode(err), code, String(err));

  assert.equal(epochMismatch(2, 3), true);
  assert.equal(epochMismatch(3, 3), false);
  assert.equal(epochMismatch(0, 3), false);
  assert.equal(epochMismatch(null, 3), false);
  const cls = [
    [{ code: 'E2EE_EPOCH_MISMATCH' }, 'epoch'],
    [{ code: 'E2EE_DECRYPT_FAILED' }, 'epoch'],
    [{ code: 'E2EE_RELAY_FAILED', myEpoch: 3, accountEpoch: 4 }, 'epoch'],
    [{ code: 'E2EE_RELAY_FAILED', myEpoch: 3, accountEpoch: 3, hostEpoch: 2 }, 'epoch'],
    [{ code: 'E2EE_RELAY_FAILED', myEpoch: 3, accountEpoch: 3, hostEpoch: 3 }, 'unsupported'],
    [{ code: 'E2EE_RELAY_FAILED', myEpoch: 3, accountEpoch: null, hostEpoch: 0 }, 'unsupported'],
    [{ code: 'E2EE_UNSUPPORTED', myEpoch: 3, accountEpoch: 4 }, 'unsupported'],
    [{ code: '' }, 'unsupported'],
  ];
  for (const [input, out] of cls) assert.equal(classifyRpcFail(input), out, JSON.stringify(input));
  for (const c of ['', undefined, 'E2EE_UNSUPPORTED', 'E2EE_UNKNOWN_CMD', 'E2EE_DISABLED']) assert.equal(isDaemonUnsupported(c), true, c);
  for (const c of ['E2EE_EPOCH_MISMATCH', 'E2EE_RELAY_FAILED', 'DAEMON_OFFLINE']) assert.equal(isDaemonUnsupported(c), false, c);
  assert.equal(mayFallback('preferred', false), true);
  assert.equal(mayFallback('off', false), true);
  assert.equal(mayFallback('required', false), false);
  assert.equal(mayFallback('preferred', true), false);
});

test('the key-state label takes the first rule that applies', () => {
  const base = { available: true, state: 'bootstrap', keyState: null, checking: false, policy: 'preferred' };
  const cases = [
    [{ policy: 'off', state: 'trusted' }, undefined, '꺼짐', 'off'],
    [{ state: 'trusted' }, undefined, '열쇠 있음', 'on'],
    [{ state: 'trusted' }, false, '확인 중', 'wait'],
    [{ state: 'pending' }, true, '열쇠 있음', 'on'],
    [{ available: false, state: 'pending' }, undefined, '미지원', 'off'],
    [{ state: 'unsupported' }, undefined, '미지원', 'off'],
    [{ state: 'unavailable' }, undefined, '사용 불가', 'off'],
    [{ state: 'error', keyState: 'enrolled' }, undefined, '승인 대기', 'wait'],
    [{ state: 'pending' }, undefined, '승인 대기', 'wait'],
    [{ state: 'error' }, undefined, '오류', 'off'],
    [{ state: 'off', keyState: 'none' }, undefined, '꺼짐', 'off'],
    [{ keyState: 'none', checking: true }, undefined, '확인 중', 'wait'],
    [{ keyState: 'none' }, undefined, '열쇠 없음', 'off'],
    [{ checking: true }, undefined, '확인 중', 'wait'],
    [{ state: 'none' }, undefined, '확인 중', 'wait'],
  ];
  for (const [over, ready, text, tone] of cases) {
    assert.deepEqual(selfStateLabel({ ...base, ...over }, ready), { text, tone }, JSON.stringify([over, ready]));
  }
  const nb = { available: true, policy: 'preferred', keyState: 'none', state: 'bootstrap', phase: 'bootstrap' };
  assert.equal(needsBootstrap(nb), true);
  assert.equal(needsBootstrap({ ...nb, phase: 'pending' }), false);
  assert.equal(needsBootstrap({ ...nb, keyState: 'trusted' }), false);
  assert.equal(needsBootstrap({ ...nb, state: 'trusted', keyState: null }), false);
  assert.equal(needsBootstrap({ ...nb, policy: 'off' }), false);
  assert.equal(needsBootstrap({ ...nb, available: false }), false);
});
