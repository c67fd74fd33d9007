// Host key epochs and the LAN direct path against the fake bridge (backend grant path, the
// daemon's lan_* commands) and a fake clock: grants and their cool-down series, the direct flag,
// probes, direct requests, revival on focus, and that no grant secret reaches a log.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeBridge } from '../../support/fake_bridge.mjs';
import { installFakeClock } from '../../support/fake_clock.mjs';
import { captureLogs } from '../../support/log_capture.mjs';
import { setE2eePolicy } from '../../../../frontend/js/channels/e2ee-policy.js';

const SECRET = 'lan-secret-Zq81xYw0';
const GRANT = { grantId: 'g1', secret: SECRET, endpoints: [{ host: '192.168.1.20', port: 47001 }, { host: 'fe80::1', port: 47001 }], scopes: ['tcp'] };

let fake;
let clock;
let lan;
let fresh = 0;
let grant;            // the backend's answer, or an Error whose message is the failure text
let status;           // lan_status answer, or an Error
let probe;            // lan_probe answer, or an Error
let rpc;              // lan_rpc answer, or an Error
const saved = {};

const answerOf = (v) => {
  const x = typeof v === 'function' ? v() : v;
  if (x instanceof Error) throw x.message;
  return x;
};

beforeEach(async () => {
  grant = { data: GRANT };
  status = { mode: 'relay' };
  probe = { ok: false, code: 'LAN_PROBING' };
  rpc = { ok: true, result: { text: 'hi' } };
  fake = createFakeBridge({ debug_log: null });
  fake.answer('back_api', () => answerOf(grant));
  fake.answer('lan_status', () => answerOf(status));
  fake.answer('lan_probe', () => answerOf(probe));
  fake.answer('lan_rpc', () => answerOf(rpc));
  globalThis.__HALVANE__ = fake.bridge;
  saved.storage = globalThis.localStorage;
  globalThis.localStorage = { getItem: (k) => (k === 'hvn.deviceKey' ? 'pc-abc123def4' : null) };
  setE2eePolicy(() => false);
  clock = installFakeClock();
  lan = await import(`../../../../frontend/js/channels/lan.js?case=${++fresh}`);
});
afterEach(() => {
  clock.uninstall();
  globalThis.localStorage = saved.storage;
  setE2eePolicy(null);
});

const logLines = () => fake.callsOf('debug_log').map((c) => c.args.msg);
const grantCalls = () => fake.callsOf('back_api');

test('the host-lock store keeps the last epoch each online computer reported', async () => {
  const hl = await import(`../../../../frontend/js/channels/host-lock.js?case=${++fresh}`);
  const steps = [
    [() => hl.applyRunnerStatus({ deviceId: 4, online: true, e2eeEpoch: 3 }), true, 3],
    [() => hl.applyRunnerStatus({ deviceId: 4, e2eeEpoch: 3 }), false, 3],
    [() => hl.applyRunnerStatus({ deviceId: 4, e2eeEpoch: -2 }), true, 0],
    [() => hl.applyRunnerStatus({ online: false }), false, 0],
    [() => hl.applyRunnerStatus({ deviceId: 4, online: false, e2eeEpoch: 5 }), true, undefined],
    [() => hl.setHostE2eeEpoch(4, 6), true, 6],
    [() => hl.setHostE2eeEpoch('4', 7), false, 6],
    [() => hl.applyRunnerStatus({ deviceId: 4 }), true, undefined],
  ];
  for (const [step, changed, epoch] of steps) {
    assert.equal(step(), changed, step.toString());
    assert.equal(hl.hostE2eeEpoch(4), epoch, step.toString());
  }
  assert.equal(hl.hostE2eeEpoch(null), undefined);
  hl.setHostE2eeEpoch(9, 1);
  assert.equal(hl.resetHostLocks(), true);
  assert.equal(hl.resetHostLocks(), false);
  assert.equal(hl.hostE2eeEpoch(9), undefined);
});

test('grants: reuse, one shared request, the upstream coordinates and the unsupported rest', async () => {
  const [a, b] = await Promise.all([lan.upstreamFor(4, 3000), lan.upstreamFor(4, 3000)]);
  assert.equal(grantCalls().length, 1, 'one request in flight is shared');
  assert.deepEqual(grantCalls()[0].args, {
    method: 'POST', path: '/api/daemon/lan/grant', timeoutSecs: null,
    body: { hostDeviceId: 4, clientKey: 'pc-abc123def4', kind: 'pc', scopes: ['tcp'] },
  });
  const want = { mode: 'lan', host: '192.168.1.20', lanPort: 47001, grantId: 'g1', secret: SECRET, clientKey: 'pc-abc123def4',
    kind: 'pc', hostDeviceId: 4, remotePort: 3000 };
  assert.deepEqual(a, want);
  assert.deepEqual(b, want);
  await clock.tick(8 * 60_000 - 1);
  await lan.upstreamFor(4, 3000);
  assert.equal(grantCalls().length, 1, 'reused for 8 minutes');
  await clock.tick(1);
  await lan.upstreamFor(4, 3000);
  assert.equal(grantCalls().length, 2);

  grant = { data: { ...GRANT, scopes: ['fs'] } };
  assert.equal(await lan.upstreamFor(5, 3000), null, 'a grant without the tcp scope gives no upstream');
  assert.equal(await lan.upstreamFor(null, 3000), null);

  // The server does not offer direct paths: rest 30 minutes, whatever the focus says.
  for (const [host, answer] of [[6, new Error('HTTP 501')], [7, new Error('HTTP 409 LAN_UNSUPPORTED: off')], [8, { data: { ...GRANT, endpoints: [] } }]]) {
    grant = answer;
    assert.equal(await lan.upstreamFor(host, 3000), null);
    const n = grantCalls().length;
    lan.revive(null);
    await clock.tick(30 * 60_000 - 1);
    assert.equal(await lan.upstreamFor(host, 3000), null);
    assert.equal(grantCalls().length, n, `host ${host} rests`);
    await clock.tick(1);
    grant = { data: GRANT };
    assert.ok(await lan.upstreamFor(host, 3000));
    assert.equal(grantCalls().length, n + 1);
  }
  assert.deepEqual(logLines(), [
    '[lan] 직결 미지원 — 릴레이 유지 (HTTP 501)',
    '[lan] 직결 미지원 — 릴레이 유지 (HTTP 409 LAN_UNSUPPORTED: off)',
    '[lan] 직결 미지원 — 릴레이 유지 (no-endpoint)',
  ]);
});

test('a failing grant request rests 60 s, then 120, 240, up to 15 minutes; focus ends a rest', async () => {
  grant = new Error('요청 실패: connection refused');
  const times = [];
  const started = clock.now();
  for (let i = 0; i < 7; i++) {
    // Ask every second until the request goes out again.
    for (;;) {
      const n = grantCalls().length;
      await lan.upstreamFor(4, 3000);
      if (grantCalls().length > n) break;
      await clock.tick(1000);
    }
    times.push((clock.now() - started) / 1000);
  }
  assert.deepEqual(times, [0, 60, 180, 420, 900, 1800, 2700]);
  assert.deepEqual(logLines().map((l) => /재시도 (\d+)s 후/.exec(l)[1]), ['60', '120', '240', '480', '900', '900', '900']);
  assert.equal(logLines()[0], '[lan] 직결 준비 실패 — 릴레이 (요청 실패: connection refused), 재시도 60s 후');

  // The main window regains the focus: the rest ends at once.
  const n = grantCalls().length;
  assert.equal(fake.push('hvn-focus', false), 0, 'revival is not wired yet');
  lan.startLanRevival();
  lan.startLanRevival();
  await clock.settle();
  fake.push('hvn-focus', false);
  await lan.upstreamFor(4, 3000);
  assert.equal(grantCalls().length, n, 'losing the focus revives nothing');
  fake.push('hvn-focus', true);
  grant = { data: GRANT };
  assert.ok(await lan.upstreamFor(4, 3000));
  assert.equal(grantCalls().length, n + 1);
});

test('the direct flag follows only the daemon; probes keep their gaps', async () => {
  const changes = [];
  const off = lan.onLanChange((host, direct) => changes.push([host, direct]));
  const probes = () => fake.callsOf('lan_probe').length;

  // "probing": a promotion probe at most once a minute, while the sidebar reads every 10 s.
  status = { mode: 'probing' };
  probe = { ok: true };
  for (let i = 0; i < 18; i++) {
    await lan.refreshStatus(4);
    await lan.refreshStatus(4);
    await clock.tick(10_000);
  }
  assert.equal(probes(), 3);
  assert.equal(fake.callsOf('lan_status').length, 18, 'read at most every 10 s');
  assert.equal(lan.isLanDirect(4), false);

  // "lan": the flag is set and a verification probe runs at most every 5 minutes.
  status = { mode: 'lan' };
  await lan.refreshStatus(4);
  assert.equal(lan.isLanDirect(4), true);
  const p = probes();
  for (let i = 0; i < 30; i++) {
    await clock.tick(10_000);
    await lan.refreshStatus(4);
  }
  assert.equal(probes(), p + 1);
  assert.deepEqual(changes, [[4, true]]);

  // "cooldown" clears the flag and sends nothing; "unsupported" rests the host.
  status = { mode: 'cooldown' };
  await clock.tick(10_000);
  const q = probes();
  await lan.refreshStatus(4);
  assert.equal(probes(), q);
  status = { mode: 'unsupported' };
  await clock.tick(10_000);
  await lan.refreshStatus(4);
  await clock.tick(10_000);
  const reads = fake.callsOf('lan_status').length;
  await lan.refreshStatus(4);
  assert.equal(fake.callsOf('lan_status').length, reads, 'an unsupported host is not read while it rests');
  assert.deepEqual(changes, [[4, true], [4, false]]);
  off();

  // A daemon without the commands is not asked for 30 minutes; its grants stay.
  await lan.upstreamFor(5, 3000);
  status = new Error('hvn 명령 실패');
  await lan.refreshStatus(5);
  await clock.tick(30 * 60_000 - 1);
  await lan.refreshStatus(5);
  assert.equal(fake.callsOf('lan_status').filter((c) => c.args.hostDeviceId === 5).length, 1);
  assert.equal(grantCalls().length, 1);
});

test('direct requests: sent only on a direct path, each failure code to its road', async () => {
  const rpcs = () => fake.callsOf('lan_rpc').length;
  assert.equal(await lan.lanRpc(4, 'fs.read', { path: 'a' }), null, 'no direct flag: not sent');
  assert.equal(rpcs(), 0);
  assert.equal(fake.callsOf('lan_status').length, 1, 'but the flag is read');

  status = { mode: 'lan' };
  probe = { ok: true };
  await clock.tick(10_000);
  await lan.refreshStatus(4);
  assert.deepEqual(await lan.lanRpc(4, 'fs.read', { path: 'a' }), { text: 'hi' });
  assert.deepEqual(fake.callsOf('lan_rpc')[0].args, { hostDeviceId: 4, method: 'fs.read', params: { path: 'a' } });
  // Acknowledged without a result is done: never null, which would send it again on the next road.
  for (const ack of [{ ok: true }, { ok: true, result: null }]) {
    rpc = ack;
    assert.deepEqual(await lan.lanRpc(4, 'fs.write', {}), {}, JSON.stringify(ack));
  }

  rpc = { ok: false, code: 'FS_DENIED', error: 'FS_DENIED: outside home' };
  await assert.rejects(lan.lanRpc(4, 'fs.read', {}), { message: 'FS_DENIED: outside home' });
  rpc = { ok: false };
  await assert.rejects(lan.lanRpc(4, 'fs.read', {}), { message: '직결 RPC 실패' });

  // A grant without the scope of file requests: direct requests stop, forwarding goes on.
  rpc = { ok: false, code: 'LAN_SCOPE' };
  assert.equal(await lan.lanRpc(4, 'fs.read', {}), null);
  const n = rpcs();
  assert.equal(await lan.lanRpc(4, 'fs.read', {}), null);
  assert.equal(rpcs(), n);
  assert.ok(await lan.upstreamFor(4, 3000), 'the same grant still forwards');
  assert.equal(lan.isLanDirect(4), true);

  // A daemon without lan.rpc: 30 minutes of relay, logged once.
  await clock.tick(30 * 60_000);
  rpc = new Error('hvn 명령 실패');
  assert.equal(await lan.lanRpc(4, 'fs.read', {}), null);
  assert.equal(await lan.lanRpc(4, 'fs.read', {}), null);
  assert.equal(logLines().filter((l) => l === '[lan] 직결 RPC 미사용 — 릴레이 (lan.rpc 없음)').length, 1);
  await clock.tick(30 * 60_000);

  // A lost path is a plain failure: the flag drops and the grant rests.
  status = { mode: 'lan' };
  await lan.refreshStatus(4);
  rpc = { ok: false, code: 'LAN_UNREACHABLE' };
  assert.equal(await lan.lanRpc(4, 'fs.read', {}), null);
  assert.equal(lan.isLanDirect(4), false);
  assert.match(logLines().at(-1), /^\[lan\] 직결 준비 실패 — 릴레이 \(LAN_UNREACHABLE\), 재시도 60s 후$/);

  // Under policy "required" nothing goes out on the unsealed direct leg.
  await clock.tick(60_000);
  await lan.refreshStatus(4);
  assert.equal(lan.isLanDirect(4), true);
  // Nor while the policy is not known (no check published, or the check fails): closed, not open.
  for (const policy of [() => true, null, () => { throw new Error('not loaded'); }]) {
    setE2eePolicy(policy);
    const before = fake.calls.length;
    assert.equal(await lan.lanRpc(4, 'fs.read', {}), null);
    assert.equal(fake.calls.length, before, 'no call at all');
  }
});

test('no grant secret reaches debug_log or the console', async () => {
  const logs = captureLogs(fake);
  try {
    status = { mode: 'lan' };
    probe = { ok: true };
    await lan.upstreamFor(4, 3000);
    await lan.refreshStatus(4);
    for (const r of [{ ok: false, code: 'LAN_UNREACHABLE', error: 'x' }, { ok: false, code: 'LAN_UNSUPPORTED' }]) {
      rpc = r;
      await clock.tick(60_000);
      lan.revive(4);
      await lan.upstreamFor(4, 3000);
      await lan.refreshStatus(4);
      await lan.lanRpc(4, 'fs.read', {});
    }
    // Failure texts that echo a grant's secret.
    await clock.tick(8 * 60_000);
    grant = new Error(`HTTP 500: ${SECRET}`);
    await lan.upstreamFor(4, 3000);
    grant = { data: GRANT };
    await lan.upstreamFor(5, 3000);
    grant = new Error(`HTTP 409 LAN_UNSUPPORTED: ${SECRET}`);
    await lan.upstreamFor(9, 3000);
    // A secret straddling the cut of the reason at 80 characters.
    grant = new Error('HTTP 500: ' + 'x'.repeat(62) + SECRET);
    await lan.upstreamFor(6, 3000);
    probe = { ok: false, code: 'LAN_AUTH_FAILED' };
    status = { mode: 'relay' };
    await clock.tick(30 * 60_000);
    await lan.refreshStatus(4);
  } finally {
    logs.stop();
  }
  assert.ok(logs.lines().length >= 3, 'the flows wrote log lines');
  assert.deepEqual(logs.lines().filter((l) => l.includes(SECRET.slice(0, 8))), []);
  assert.ok(logs.lines().some((l) => l.includes('x'.repeat(62) + '…')), 'the cut reason is still logged');
});

test('a file write the host acknowledged on the direct path is not sent again on another road', async () => {
  const { makeRemoteFs } = await import('../../../../frontend/js/ide/remote-fs.js');
  status = { mode: 'lan' };
  probe = { ok: true };
  await lan.refreshStatus(4);
  assert.equal(lan.isLanDirect(4), true);
  const others = [];
  const fs = makeRemoteFs(4, {
    lanRpc: lan.lanRpc,
    sealedRpc: async (method) => { others.push(['sealed', method]); return {}; },
    backApi: async (verb, path) => { others.push(['relay', verb, path]); return {}; },
  });
  const cases = [
    ['acknowledged without a result', { ok: true }, []],
    ['acknowledged with a null result', { ok: true, result: null }, []],
    ['acknowledged with a result', { ok: true, result: { size: 1 } }, []],
    ['not sent: the path was lost', { ok: false, code: 'LAN_UNREACHABLE' }, [['sealed', 'fs.write']]],
  ];
  for (const [name, answer, next] of cases) {
    rpc = answer;
    others.length = 0;
    const sent = fake.callsOf('lan_rpc').length;
    await fs.fsWrite('proj/a.txt', 'x');
    assert.equal(fake.callsOf('lan_rpc').length, sent + 1, name);
    assert.deepEqual(others, next, name);
  }
});

test('a direct write whose answer did not come fails and is not sent again; the direct road stays', async () => {
  const { makeRemoteFs } = await import('../../../../frontend/js/ide/remote-fs.js');
  const { userErrorText } = await import('../../../../frontend/js/core/error-text.js');
  status = { mode: 'lan' };
  probe = { ok: true };
  await lan.refreshStatus(4);
  const others = [];
  const fs = makeRemoteFs(4, {
    lanRpc: lan.lanRpc,
    sealedRpc: async (method) => { others.push(['sealed', method]); return null; },
    backApi: async (verb, path) => { others.push(['relay', verb, path.split('?')[0]]); return { data: { content: 'relay' } }; },
  });
  const late = [
    ['the daemon did not answer in time', new Error('응답 수신 실패: Resource temporarily unavailable')],
    ['the daemon answered unreadably', new Error('응답 파싱 실패: EOF')],
    ['the host did not answer the daemon in time', { ok: false, code: 'LAN_TIMEOUT' }],
  ];
  for (const [name, answer] of late) {
    rpc = answer;
    others.length = 0;
    const sent = fake.callsOf('lan_rpc').length;
    const failed = await fs.fsWrite('proj/a.txt', 'x').then(() => null, (e) => e);
    assert.ok(failed, `${name}: the write fails`);
    assert.equal(userErrorText(failed), '응답이 너무 늦어요. 잠시 후 다시 시도해 주세요', name);
    assert.equal(fake.callsOf('lan_rpc').length, sent + 1, name);
    assert.deepEqual(others, [], `${name}: not sent on another road`);
    // A read changes nothing: it is asked again on the next road.
    assert.equal(await fs.fsRead('proj/a.txt'), 'relay', name);
    assert.deepEqual(others, [['sealed', 'fs.read'], ['relay', 'GET', '/api/daemon/fs/read']], name);
    // Not a missing command: the next request goes directly again, and the flag stays the daemon's.
    rpc = { ok: true };
    await fs.fsWrite('proj/a.txt', 'y');
    assert.equal(fake.callsOf('lan_rpc').length, sent + 3, `${name}: the direct road stays`);
    assert.equal(lan.isLanDirect(4), true, name);
  }
  assert.equal(logLines().filter((l) => l.includes('lan.rpc 없음')).length, 0);
});
