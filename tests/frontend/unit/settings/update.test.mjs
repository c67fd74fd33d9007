import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeClock } from '../../support/fake_clock.mjs';
import { createFakeBridge } from '../../support/fake_bridge.mjs';
import { anyAgentWorking, remoteViewers, judgeQuiet, AGENT_FRESH_MS } from '../../../../frontend/js/settings/update-policy.js';

globalThis.__HALVANE__ = createFakeBridge({ debug_log: null }).bridge;
const { createUpdateScheduler, CHECK_MS, QUIET_POLL_MS, DEFER_MS } = await import('../../../../frontend/js/settings/update-scheduler.js');

const H = 60 * 60 * 1000;
const MIN = 60 * 1000;

test('judgeQuiet answers the first reason in the table order', () => {
  const cases = [
    [{ agentWorking: true, approvals: 2, viewers: 3, focused: true }, false, 'agent'],
    [{ agentWorking: false, approvals: 1, viewers: 0, focused: false }, false, 'approval'],
    [{ approvals: '1', viewers: 0 }, false, 'approval'],
    [{ approvals: 0, viewers: null, focused: false }, false, 'unknown'],
    [{ approvals: 0 }, false, 'unknown'],
    [{ approvals: 0, viewers: 2, focused: true }, false, 'remote'],
    [{ approvals: 0, viewers: 0, focused: true }, false, 'focus'],
    [{ approvals: 0, viewers: 0, focused: false }, true, 'idle'],
    [{ approvals: undefined, viewers: 0 }, true, 'idle'],
  ];
  for (const [input, quiet, reason] of cases) assert.deepEqual(judgeQuiet(input), { quiet, reason }, JSON.stringify(input));
});

test('a working agent counts only while its state is fresh; viewers leave this computer out', () => {
  const at = 1_000_000_000;
  const states = (recvAt, state = 'working') => new Map([['a|1', { state, recvAt }]]);
  assert.equal(anyAgentWorking(states(at - 14 * MIN), at), true);
  assert.equal(anyAgentWorking(states(at - AGENT_FRESH_MS), at), true);
  assert.equal(anyAgentWorking(states(at - 16 * MIN), at), false);
  assert.equal(anyAgentWorking(states(at, 'needsInput'), at), false);
  assert.equal(anyAgentWorking(states(undefined), at), false, 'no receive time is stale');
  assert.equal(anyAgentWorking(undefined, at), false);
  assert.equal(remoteViewers(null), null);
  assert.equal(remoteViewers({ clients: [] }), null);
  assert.equal(remoteViewers([{ kind: 'pc' }, { kind: 'pc' }]), 0);
  assert.equal(remoteViewers([{ kind: 'pc' }, null, { kind: 'mobile' }, {}]), 2);
});

// A scheduler over fakes: `world` is what the fakes answer; `calls` what they were asked.
function harness(world) {
  const calls = [];
  const banners = [];
  let remote = null;
  const rec = (name, fn) => async (...a) => { calls.push(name); return fn(...a); };
  const sched = createUpdateScheduler({
    updateCheck: rec('check', () => { if (world.checkFails) throw new Error('net'); return world.check; }),
    updateDownload: rec('download', () => { world.staged = world.check.version; return { version: world.check.version, staged: true }; }),
    updateStaged: rec('staged', () => world.staged ?? null),
    updateInstall: rec('install', () => {
      // The native side takes the staged package whether the install works or not.
      world.staged = null;
      if (world.installFails) throw new Error('refused');
    }),
    fetchUiClients: rec('clients', () => ({ clients: world.clients })),
    agentStates: () => new Map(),
    approvals: () => world.approvals ?? 0,
    focused: () => !!world.focused,
    unsaved: () => !!world.unsaved,
    settleUnsaved: async () => { calls.push('settle'); return world.settles !== false; },
    announceUpdateReady: (v) => calls.push('ready:' + v),
    announceUpdating: (v) => calls.push('updating:' + v),
    setRemoteUpdateHandler: (fn) => { remote = fn; },
    log: () => {},
  });
  return { sched, calls, banners, count: (n) => calls.filter((c) => c === n).length, remote: () => remote?.() };
}

let clock;
beforeEach(() => { clock = installFakeClock(); });
afterEach(() => clock.uninstall());

test('failed checks are retried after 1, 2, 4, 6 and 6 h; a "none" resets the delay and waits a day', async () => {
  const world = { checkFails: true };
  const h = harness(world);
  h.sched.start(() => {});
  await clock.tick(CHECK_MS - 1);
  assert.equal(h.count('check'), 0);
  await clock.tick(1);
  assert.equal(h.count('check'), 1);
  const gaps = [];
  let last = Date.now();
  for (const expect of [1, 2, 4, 6, 6]) {
    const before = h.count('check');
    await clock.tick(expect * H - 1);
    assert.equal(h.count('check'), before, `not before ${expect} h`);
    await clock.tick(1);
    assert.equal(h.count('check'), before + 1);
    gaps.push((Date.now() - last) / H);
    last = Date.now();
  }
  assert.deepEqual(gaps, [1, 2, 4, 6, 6]);
  world.checkFails = false;
  world.check = { available: false };
  await clock.tick(6 * H);
  assert.equal(h.sched.snapshot().retryMs, 1 * H);
  const n = h.count('check');
  await clock.tick(CHECK_MS - 1);
  assert.equal(h.count('check'), n);
  await clock.tick(1);
  assert.equal(h.count('check'), n + 1);
  // A check answering "available false" with an error is a failure, not "up to date".
  world.check = { available: false, error: 'no endpoint' };
  assert.equal(await h.sched.checkNow(), 'error');
});

test('a staged update waits while someone is there, is deferred for three days, and a quiet moment installs it', async () => {
  const world = { check: { available: true, version: '2.0.0' }, clients: [{ kind: 'pc' }, { kind: 'mobile' }] };
  const h = harness(world);
  const shown = [];
  h.sched.start((info) => shown.push(info));
  assert.equal(await h.sched.checkNow(), 'staged');
  assert.ok(h.calls.includes('ready:2.0.0'));
  await clock.tick(0);
  assert.deepEqual(shown.at(-1), { version: '2.0.0', reason: 'remote' });
  h.sched.deferApply();
  assert.equal(shown.at(-1), null);
  world.clients = [];
  world.focused = true;
  await clock.tick(QUIET_POLL_MS);
  assert.equal(shown.at(-1), null, 'deferred: no banner');
  assert.equal(h.count('install'), 0);
  await clock.tick(DEFER_MS);
  assert.deepEqual(shown.at(-1), { version: '2.0.0', reason: 'focus' });
  world.focused = false;
  world.installFails = true;
  await clock.tick(QUIET_POLL_MS);
  assert.equal(h.count('install'), 1);
  assert.ok(h.calls.includes('updating:2.0.0'));
});

test('a failed install stops the watch and the next download waits for the back-off', async () => {
  const world = { check: { available: true, version: '2.0.0' }, clients: [], installFails: true };
  const h = harness(world);
  h.sched.start(() => {});
  await h.sched.checkNow();
  await clock.tick(0);
  assert.equal(h.count('install'), 1);
  assert.equal(h.count('download'), 1);
  const snap = h.sched.snapshot();
  assert.equal(snap.stagedVersion, null);
  assert.equal(snap.watching, false);
  // Ten minutes of quiet ticks: nothing downloaded or installed again.
  await clock.tick(10 * QUIET_POLL_MS);
  assert.equal(h.count('install'), 1);
  assert.equal(h.count('download'), 1);
  await clock.tick(H - 10 * QUIET_POLL_MS);
  assert.equal(h.count('download'), 2, 'staged again after one hour');
  assert.equal(h.count('install'), 2);
  // The back-off grew: the next try waits two hours.
  await clock.tick(2 * H - 1);
  assert.equal(h.count('download'), 2);
  await clock.tick(1);
  assert.equal(h.count('download'), 3);
  // A working install after that resets nothing more to do.
  world.installFails = false;
  await clock.tick(4 * H);
  assert.equal(h.count('install'), 4);
  assert.equal(h.sched.snapshot().watching, true);
});

test('a remote request applies only a staged update; the banner\'s failure is rethrown', async () => {
  const world = { check: { available: true, version: '3.1.0' }, clients: null, installFails: true };
  const h = harness(world);
  h.sched.start(() => {});
  await clock.tick(0);
  h.remote();
  await clock.tick(0);
  assert.equal(h.count('install'), 0, 'nothing staged: ignored');
  await h.sched.checkNow();
  await clock.tick(0);
  assert.equal(h.count('install'), 0, 'unknown viewers: not quiet');
  h.remote();
  await clock.tick(0);
  assert.equal(h.count('install'), 1);
  world.staged = '3.1.0';
  await assert.rejects(h.sched.applyNow(), /refused/);
  assert.equal(h.sched.snapshot().applying, false);
});

test('while editor text is unsaved no quiet moment or remote request restarts: the banner offers it and its cancel applies nothing', async () => {
  const world = { staged: '4.0.0', clients: [], unsaved: true };
  const h = harness(world);
  const shown = [];
  h.sched.start((i) => shown.push(i));
  await clock.tick(0);
  h.remote();
  await clock.tick(QUIET_POLL_MS);
  assert.equal(h.count('install'), 0);
  assert.deepEqual(shown.at(-1), { version: '4.0.0', reason: 'idle' });
  world.settles = false;
  assert.equal(await h.sched.applyNow(), false);
  assert.deepEqual([h.count('settle'), h.count('install'), h.sched.snapshot().applying], [1, 0, false]);
  world.settles = true;
  assert.equal(await h.sched.applyNow(), true);
  assert.equal(h.count('install'), 1);
});

test('start takes a version already staged and watches it at once', async () => {
  const world = { staged: '1.2.3', clients: [{ kind: 'web' }] };
  const h = harness(world);
  const shown = [];
  h.sched.start((i) => shown.push(i));
  h.sched.start(() => assert.fail('started twice'));
  await clock.tick(0);
  assert.deepEqual(shown, [{ version: '1.2.3', reason: 'remote' }]);
});
