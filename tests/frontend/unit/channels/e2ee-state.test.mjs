// The encryption state module against a scripted daemon (the `e2ee_local` relay command of the
// fake bridge) and a fake clock: refreshes, the account-epoch latch, display values, the link-code
// rule, the sealed RPC with its gates, notification texts and the periodic check.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeBridge } from '../../support/fake_bridge.mjs';
import { installFakeClock } from '../../support/fake_clock.mjs';
import { captureLogs } from '../../support/log_capture.mjs';
import { b64u } from '../../../../frontend/vendor/e2ee/e2ee-core.js';
import { fingerprint6, safetyCode, verifyCode4 } from '../../../../frontend/vendor/e2ee/e2ee-proto.js';
import { state } from '../../../../frontend/js/core/store.js';
import { resetHostLocks, setHostE2eeEpoch } from '../../../../frontend/js/channels/host-lock.js';
import { setLangRuntime } from '../../../../frontend/js/i18n/index.js';
import { e2eeRequired } from '../../../../frontend/js/channels/e2ee-policy.js';

const key = (n) => b64u(new Uint8Array(32).fill(n));
const SELF_IK = key(7);
const PHONE_IK = key(9);

const TRUSTED = {
  available: true, state: 'trusted', keyState: 'trusted', checking: false, phase: 'trusted', userRef: 'u1',
  accountEpoch: 3, epoch: 3, policy: 'preferred', scope: 'rpc', ikX: SELF_IK, recoverySet: true, reason: '',
};

let fake;
let clock;
let e;
let fresh = 0;
let daemon;           // method → answer, or a function of the params; an Error rejects with its message

beforeEach(async () => {
  fake = createFakeBridge({ ui_state_save: null, debug_log: null });
  daemon = { 'e2ee.state': { ...TRUSTED }, 'e2ee.pending': { pending: [] }, 'e2ee.keyring': { devices: [] } };
  fake.answer('e2ee_local', (args) => {
    const h = daemon[args.cmd];
    if (h === undefined) throw 'E2EE_UNKNOWN_CMD: ' + args.cmd;
    const v = typeof h === 'function' ? h(args.args) : h;
    if (v instanceof Error) throw v.message;
    return v;
  });
  globalThis.__HALVANE__ = fake.bridge;
  clock = installFakeClock();
  state.paired = true;
  resetHostLocks();
  setLangRuntime('ko');
  e = await import(`../../../../frontend/js/channels/e2ee.js?case=${++fresh}`);
});
afterEach(() => clock.uninstall());

const daemonCalls = (method) => fake.callsOf('e2ee_local').filter((c) => c.args.cmd === method).map((c) => c.args.args);

test('a refresh copies the daemon state and derives the display values locally', async () => {
  daemon['e2ee.pending'] = { pending: [
    { enrollmentId: 'en1', label: 'phone', ikX: PHONE_IK, verifyCode: verifyCode4(PHONE_IK, 'u1') },
    { enrollmentId: 'en2', label: 'tablet', ikX: key(5), verifyCode: '0000' },
    { enrollmentId: 'en3', label: 'broken', ikX: 'not*base64' },
  ] };
  daemon['e2ee.keyring'] = { devices: [{ deviceKeyId: 'k1', ikX: PHONE_IK, state: 'trusted', isThisDevice: false }] };
  await e.refreshE2ee();
  const s = e.e2ee;
  assert.equal(e.e2eeReady(), true);
  assert.deepEqual([s.safetyCode, s.fingerprint, s.verifyCode], [safetyCode(SELF_IK, 'u1'), fingerprint6(SELF_IK, 'u1'), null],
    'the request number is shown only while waiting for approval');
  assert.deepEqual(s.pending.map((p) => [p.enrollmentId, p.verifyCode, p.verified, p.safetyCode]), [
    ['en1', verifyCode4(PHONE_IK, 'u1'), true, safetyCode(PHONE_IK, 'u1')],
    ['en2', '0000', false, safetyCode(key(5), 'u1')],
    ['en3', '----', false, ''],
  ]);
  assert.equal(s.devices[0].fingerprint, fingerprint6(PHONE_IK, 'u1'));

  // Without an account reference nothing is derived, and no request counts as verified.
  daemon['e2ee.state'] = { ...TRUSTED, userRef: '', state: 'pending', keyState: 'pending' };
  await e.refreshE2ee();
  assert.deepEqual([s.safetyCode, s.fingerprint, s.verifyCode], [null, null, null]);
  assert.deepEqual(s.pending.map((p) => [p.verifyCode, p.verified, p.safetyCode, p.fingerprint]), [
    [verifyCode4(PHONE_IK, 'u1'), false, null, null], ['0000', false, null, null], [null, false, null, null],
  ]);
  assert.equal(s.devices[0].fingerprint, null);
  assert.equal(s.accountEpoch, 3, 'an empty reference keeps the latch');

  // An old daemon: no answer keeps the computer unencrypted and nothing escapes.
  daemon = {};
  await e.refreshE2ee();
  assert.equal(s.available, false);
  assert.equal(s.state, 'unsupported');
  assert.equal(await e.sealedRpc('fs.read', {}, 4), null);
});

test('the account epoch only grows: a push raises it at once, a stale poll does not lower it', async () => {
  daemon['e2ee.state'] = { ...TRUSTED, accountEpoch: 4 };
  await e.refreshE2ee();
  assert.equal(e.e2ee.accountEpoch, 4);
  daemon['e2ee.state'] = () => new Promise(() => {});   // the refresh after the frame never lands
  e.applyDeviceApprovalEvent({ kind: 'rotated', epoch: 5 });
  assert.equal(e.e2ee.accountEpoch, 5, 'known before the refresh completes');
  daemon['e2ee.state'] = { ...TRUSTED, accountEpoch: 4 };
  await e.refreshE2ee();
  assert.equal(e.e2ee.accountEpoch, 5);
  for (const bad of [null, 0, -1, '9', NaN, Infinity]) e.applyDeviceApprovalEvent({ kind: 'policy', epoch: bad });
  await clock.settle();
  assert.equal(e.e2ee.accountEpoch, 5);
  // Another account starts the latch afresh.
  daemon['e2ee.state'] = { ...TRUSTED, userRef: 'u2', accountEpoch: 2 };
  await e.refreshE2ee();
  assert.equal(e.e2ee.accountEpoch, 2);
});

test('the check runs every 10 s while waiting for approval, else every minute, only while paired', async () => {
  daemon['e2ee.state'] = { ...TRUSTED, state: 'pending', keyState: 'pending' };
  daemon['e2ee.keyring'] = { devices: [{ ikX: PHONE_IK, state: 'trusted', isThisDevice: false }] };
  e.startE2ee();
  e.startE2ee();
  await clock.settle();
  assert.equal(daemonCalls('e2ee.state').length, 1);
  await clock.tick(30_000);
  assert.equal(daemonCalls('e2ee.state').length, 4);
  daemon['e2ee.state'] = { ...TRUSTED };
  await clock.tick(10_000);
  const at = daemonCalls('e2ee.state').length;
  await clock.tick(50_000);
  assert.equal(daemonCalls('e2ee.state').length, at + 1, 'tick 6');
  state.paired = false;
  await clock.tick(120_000);
  assert.equal(daemonCalls('e2ee.state').length, at + 1);
  assert.equal(daemonCalls('e2ee.bootstrap').length, 0, 'a device of the key ring can hand the key over');
});

test('the account key is granted only to a claim of a valid link code this page issued, once', async () => {
  const GOOD = key(11);
  const claim = (over = {}) => e.applyDeviceApprovalEvent({ kind: 'link_claim', linkId: 'L1', ikX: GOOD, ...over });
  daemon['e2ee.link.start'] = { ok: true, code: 'AB12CD34', ttlMs: 60_000 };
  daemon['e2ee.link.fulfill'] = null;
  await e.refreshE2ee();

  assert.deepEqual(await e.linkStart(), { ok: true, code: 'AB12CD34', ttlMs: 60_000 });
  const states = daemonCalls('e2ee.state').length;
  claim();
  await clock.tick(2000);
  assert.deepEqual(daemonCalls('e2ee.link.fulfill'), [{ linkId: 'L1', ikX: GOOD }]);
  assert.equal(e.e2ee.linkRevision, 1);
  assert.equal(daemonCalls('e2ee.state').length, states + 3, 'refreshed at once, after 500 and after 1,500 ms');
  claim({ linkId: 'L2' });
  await clock.tick(2000);
  assert.equal(daemonCalls('e2ee.link.fulfill').length, 1, 'a code grants at most once');

  // Every other claim only refreshes.
  const refused = {
    'no code issued': async () => {},
    'expired': async () => { await e.linkStart(); await clock.tick(60_000); },
    'failed re-issue': async () => {
      await e.linkStart();
      daemon['e2ee.link.start'] = { ok: false, error: 'busy' };
      assert.deepEqual(await e.linkStart(), { ok: false, error: 'busy' });
    },
    'key of 31 bytes': async () => { await e.linkStart(); return { ikX: b64u(new Uint8Array(31).fill(1)) }; },
    'key of 33 bytes': async () => { await e.linkStart(); return { ikX: b64u(new Uint8Array(33).fill(1)) }; },
    'key not base64url': async () => { await e.linkStart(); return { ikX: GOOD.slice(0, 42) + '+/' }; },
    'key missing': async () => { await e.linkStart(); return { ikX: undefined }; },
    'another account': async () => {
      await e.linkStart();
      daemon['e2ee.state'] = { ...TRUSTED, userRef: 'u2' };
      await e.refreshE2ee();
    },
  };
  for (const [name, setup] of Object.entries(refused)) {
    e = await import(`../../../../frontend/js/channels/e2ee.js?case=${++fresh}`);
    daemon['e2ee.state'] = { ...TRUSTED };
    daemon['e2ee.link.start'] = { ok: true, code: 'AB12CD34', ttlMs: 60_000 };
    await e.refreshE2ee();
    const over = (await setup()) || {};
    const fulfils = daemonCalls('e2ee.link.fulfill').length;
    const before = daemonCalls('e2ee.state').length;
    claim(over);
    await clock.tick(2000);
    assert.equal(daemonCalls('e2ee.link.fulfill').length, fulfils, name);
    assert.equal(e.e2ee.linkRevision, 0, name);
    assert.equal(daemonCalls('e2ee.state').length, before + 1, `${name}: one refresh`);
  }
});

test('device approval events keep the pending list', async () => {
  await e.refreshE2ee();
  daemon['e2ee.state'] = () => new Promise(() => {});
  e.applyDeviceApprovalEvent({ kind: 'request', enrollmentId: 'en9', ikX: PHONE_IK, verifyCode: '1234', deviceId: 12 });
  const row = e.e2ee.pending[0];
  assert.deepEqual([row.label, row.platform, row.deviceId, row.verifyCode, row.verified],
    ['새 기기', null, 12, '1234', verifyCode4(PHONE_IK, 'u1') === '1234']);
  assert.equal(row.requestedAt, new Date(clock.now()).toISOString());
  e.applyDeviceApprovalEvent({ kind: 'request', enrollmentId: 'en9', ikX: PHONE_IK, label: 'Pixel', deviceId: -1 });
  assert.deepEqual(e.e2ee.pending.map((p) => [p.label, p.deviceId]), [['Pixel', null]]);
  e.applyDeviceApprovalEvent({ kind: 'resolved', enrollmentId: 'en9' });
  assert.deepEqual(e.e2ee.pending, []);
});

test('sealed RPC: answers, host failures, gates and the plain fallback', async () => {
  const answers = [];
  daemon['e2ee.rpc'] = (a) => answers.shift()(a);
  const next = (fn) => answers.push(fn);
  await e.refreshE2ee();
  const rpcCalls = () => daemonCalls('e2ee.rpc').length;

  next(() => ({ ok: true, r: { files: [] } }));
  assert.deepEqual(await e.sealedRpc('fs.tree', { path: '~' }, 4), { files: [] });
  assert.deepEqual(daemonCalls('e2ee.rpc')[0], { method: 'fs.tree', params: { path: '~' }, hostDeviceId: 4, timeoutMs: 15_000 });
  next(() => ({ ok: true, r: null }));
  assert.deepEqual(await e.sealedRpc('task.run', null, null, 5000), {}, 'never null once the host answered');
  assert.deepEqual(daemonCalls('e2ee.rpc')[1], { method: 'task.run', params: {}, hostDeviceId: null, timeoutMs: 5000 });
  next(() => ({ ok: false, e: 'NOT_FOUND: no task' }));
  await assert.rejects(e.sealedRpc('task.get', {}, 4), { message: 'NOT_FOUND: no task' });
  next(() => ({ ok: false }));
  await assert.rejects(e.sealedRpc('task.get', {}, 4), { message: '요청이 실패했어요.' });

  // An answer that did not come leaves the outcome unknown: not a fallback, and sealing stays open.
  for (const late of ['응답 수신 실패: Resource temporarily unavailable', 'E2EE_RELAY_FAILED: relay timed out', 'TIMEOUT: host']) {
    next(() => new Error(late));
    await assert.rejects(e.sealedRpc('fs.write', {}, 4), (err) => err.unknownOutcome === true, late);
    next(() => ({ ok: true, r: 0 }));
    assert.equal(await e.sealedRpc('fs.read', {}, 4), 0, `${late}: still sealed`);
  }
  assert.equal(e.e2ee.available, true);

  // An epoch failure closes only that host's gate, for 20 s.
  next(() => new Error('E2EE_EPOCH_MISMATCH: host 5'));
  assert.equal(await e.sealedRpc('fs.read', {}, 5), null);
  const n = rpcCalls();
  assert.equal(await e.sealedRpc('fs.read', {}, 5), null);
  assert.equal(rpcCalls(), n, 'gated host: no daemon round trip');
  next(() => ({ ok: true, r: 1 }));
  assert.equal(await e.sealedRpc('fs.read', {}, 6), 1, 'another host is still sealed');
  await clock.tick(20_000);
  next(() => ({ ok: true, r: 2 }));
  assert.equal(await e.sealedRpc('fs.read', {}, 5), 2);

  // A relay failure is an epoch failure only when the epochs say so.
  setHostE2eeEpoch(7, 2);
  next(() => new Error('E2EE_RELAY_FAILED: 502'));
  assert.equal(await e.sealedRpc('fs.read', {}, 7), null);
  next(() => ({ ok: true, r: 3 }));
  assert.equal(await e.sealedRpc('fs.read', {}, 8), 3);

  // Anything else closes sealing for every host for 10 minutes; a new epoch reopens it.
  next(() => new Error('E2EE_RELAY_FAILED: 502'));
  assert.equal(await e.sealedRpc('fs.read', {}, 8), null);
  const m = rpcCalls();
  assert.equal(await e.sealedRpc('fs.read', {}, 9), null);
  assert.equal(rpcCalls(), m);
  daemon['e2ee.state'] = { ...TRUSTED, epoch: 4, accountEpoch: 4 };
  await e.refreshE2ee();
  next(() => ({ ok: true, r: 4 }));
  assert.equal(await e.sealedRpc('fs.read', {}, 9), 4);
});

test('under policy "required" no sealed road falls back to plain', async () => {
  const GATE = "종단간 암호화가 '항상' 으로 설정돼 있어 평문으로 보낼 수 없어요(암호화가 준비되면 자동으로 됩니다).";
  daemon['e2ee.state'] = { ...TRUSTED, policy: 'required' };
  daemon['e2ee.policy'] = new Error('E2EE_BUSY: later');      // the normalisation to "preferred" fails
  await e.refreshE2ee();
  await clock.settle();
  assert.equal(e.policyRequired(), true);
  assert.equal(e2eeRequired(), true, 'the published policy check agrees');
  assert.deepEqual(daemonCalls('e2ee.policy'), [{ policy: 'preferred' }], 'normalised once per run');

  const failures = ['E2EE_EPOCH_MISMATCH: x', 'E2EE_UNSUPPORTED: old host', 'E2EE_RELAY_FAILED: 502', 'hvn 응답 시간 초과'];
  for (const text of failures) {
    daemon['e2ee.state'] = { ...TRUSTED, policy: 'required', epoch: e.e2ee.epoch + 1 };  // reopens the gates
    await e.refreshE2ee();
    daemon['e2ee.rpc'] = new Error(text);
    // The gate's own reason when it has one (a failure without a code also drops the daemon's
    // encryption to unsupported), else the fixed text.
    const gate = (err) => err.message === (e.e2eeGate() ?? GATE);
    await assert.rejects(e.sealedRpc('task.run', {}, 4), gate, text);
    await assert.rejects(e.sealedRpc('task.run', {}, 4), gate, `${text}: gated`);
  }
  // Not ready: the reason of the gate.
  daemon['e2ee.state'] = { ...TRUSTED, policy: 'required', state: 'pending', keyState: 'pending' };
  await e.refreshE2ee();
  const before = daemonCalls('e2ee.rpc').length;
  await assert.rejects(e.sealedRpc('task.run', {}, 4), { message: '승인 대기 중 — 기존 기기에서 이 PC 를 승인해 주세요.' });
  assert.equal(daemonCalls('e2ee.rpc').length, before);
});

test('gate texts and announced capabilities', () => {
  const set = (over) => Object.assign(e.e2ee, { ...TRUSTED, policy: 'required' }, over);
  const gates = [
    [{}, null],
    [{ policy: 'preferred', state: 'pending' }, null],
    [{ state: 'enrolled' }, '승인 대기 중 — 기존 기기에서 이 PC 를 승인해 주세요.'],
    [{ available: false }, '이 PC 데몬이 아직 종단간 암호화를 지원하지 않아요(업데이트 필요).'],
    [{ state: 'bootstrap', keyState: 'none', phase: 'bootstrap' }, "이 계정에 아직 암호화 열쇠가 없어요 — 설정 → 종단간 암호화 에서 '이 계정에 암호화 처음 켜기' 를 눌러 주세요."],
    [{ state: 'bootstrap', keyState: 'none', phase: 'boot' }, '이 PC 에 아직 열쇠가 없어요(열쇠 확인을 기다리는 중이에요).'],
    [{ state: 'bootstrap', keyState: 'none', checking: true }, '종단간 암호화를 준비하는 중이에요.'],
  ];
  for (const [over, text] of gates) {
    set(over);
    assert.equal(e.e2eeGate(), text, JSON.stringify(over));
  }
  // The key-state label in the language of the page.
  setLangRuntime('en');
  try {
    const labels = [[{ policy: 'preferred' }, 'Key present'], [{ policy: 'off' }, 'Off'], [{ state: 'pending' }, 'Awaiting approval'],
      [{ state: 'bootstrap', keyState: 'none' }, 'No key'], [{ available: false }, 'Not supported']];
    for (const [over, text] of labels) {
      set(over);
      assert.equal(e.e2eeStateLabel().text, text, JSON.stringify(over));
    }
  } finally {
    setLangRuntime('ko');
  }
  const caps = [
    [{ scope: 'off' }, ['e2ee.keys.v1']],
    [{ scope: 'rpc' }, ['e2ee.keys.v1', 'e2ee.rpc.v1']],
    [{ scope: 'stream' }, ['e2ee.keys.v1', 'e2ee.rpc.v1', 'e2ee.stream.v1']],
    [{ scope: 'stream', policy: 'off' }, []],
    [{ scope: 'stream', state: 'pending' }, []],
  ];
  for (const [over, want] of caps) {
    set({ policy: 'preferred', ...over });
    assert.deepEqual(e.e2eeCaps(), want, JSON.stringify(over));
  }
});

test('the first key is made here only when no device can hand it over, at most every 10 s', async () => {
  daemon['e2ee.state'] = { ...TRUSTED, state: 'bootstrap', keyState: 'none', phase: 'bootstrap', accountEpoch: null, epoch: null };
  daemon['e2ee.bootstrap'] = { ok: false, error: 'no server' };
  await e.refreshE2ee();
  await clock.settle();
  assert.equal(daemonCalls('e2ee.bootstrap').length, 1);
  assert.equal(e.e2ee.autoBootError, 'no server');
  await e.refreshE2ee();
  await clock.settle();
  assert.equal(daemonCalls('e2ee.bootstrap').length, 1, 'throttled');
  await clock.tick(10_000);
  daemon['e2ee.bootstrap'] = { ok: true, epoch: 1 };
  await e.refreshE2ee();
  await clock.settle();
  assert.equal(daemonCalls('e2ee.bootstrap').length, 2);
  assert.equal(e.e2ee.autoBootError, null);
  daemon['e2ee.keyring'] = { devices: [{ ikX: PHONE_IK, state: 'trusted', isThisDevice: false }] };
  await clock.tick(10_000);
  await e.refreshE2ee();
  await clock.settle();
  assert.equal(daemonCalls('e2ee.bootstrap').length, 2, 'another trusted device holds the key');
});

test('sealed notification texts open once through the daemon', async () => {
  await e.refreshE2ee();
  const opened = 'hvnenc:1:3:bm9uY2U:Y3Q';
  const locked = 'hvnenc:1:2:bm9uY2U:eHg';
  daemon['e2ee.openText'] = (a) => (a.text === opened ? { text: '빌드 완료' } : new Error('E2EE_NO_KEY: epoch 2'));
  assert.equal(e.notifBodyText('plain'), 'plain');
  assert.equal(e.notifBodyText(null), '');
  assert.equal(e.notifBodyText(opened), '🔒 복호화 중…');
  assert.equal(e.notifBodyText(locked), '🔒 복호화 중…');
  assert.equal(e.notifBodyText(opened), '🔒 암호화된 내용(이 기기에 열쇠 없음)', 'still running');
  await clock.settle();
  assert.equal(e.notifBodyText(opened), '빌드 완료');
  assert.equal(e.notifBodyText(locked), '🔒 암호화된 내용(이 기기에 열쇠 없음)');
  assert.equal(daemonCalls('e2ee.openText').length, 2);
});

test('no secret carried by a sealed request or a link code reaches debug_log or the console', async () => {
  const SECRET = 'sk-live-Qm42Vd9';
  const logs = captureLogs(fake);
  try {
    daemon['e2ee.link.start'] = { ok: true, code: SECRET };
    await e.refreshE2ee();
    await e.linkStart();
    for (const answer of [{ ok: true, r: { secret: SECRET } }, { ok: false, e: `BAD_KEY: ${SECRET}` },
      new Error(`E2EE_RELAY_FAILED: ${SECRET}`), new Error(`E2EE_UNSUPPORTED: ${SECRET}`)]) {
      daemon['e2ee.rpc'] = answer;
      await e.sealedRpc('auto.create', { apiKey: SECRET }, 4).catch(() => {});
      await clock.tick(20_000);
    }
    e.applyDeviceApprovalEvent({ kind: 'link_claim', linkId: SECRET, ikX: key(3) });
    await clock.tick(2000);
  } finally {
    logs.stop();
  }
  assert.deepEqual(logs.lines().filter((l) => l.includes(SECRET)), []);
});
