// The automation bundle: plan rules, keep-awake lines, the awake flag, and the automation and
// orchestration transports (the local gate's retry through the relay, no retries otherwise).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizePlan, planRunTotal, planStartable, fallbackKey, pickPlannerHost, powerStatusKeys, utf8Bytes, PLAN_AGENTS,
} from '../../../../frontend/js/tasks/automations-model.js';
import { createAutoApi, createAwakeMap } from '../../../../frontend/js/tasks/automations-api.js';
import { createOrchApi } from '../../../../frontend/js/orch/orch-api.js';

const planTask = (over = {}) => ({ host: '3', workspaceId: 'w1', repo: 'r', prompt: 'do it', agents: [{ id: 'claude', count: 1 }], ...over });

test('plans normalise their agents, keys, automations and questions', () => {
  const p = normalizePlan({
    planner: { mode: 'agent' }, summary: 's',
    tasks: [planTask({ agents: [{ id: 'claude', count: 2 }, { id: 'codex' }, { id: 'other', count: 3 }, { id: 'gemini', count: 0 }] })],
    automations: [{ host: 3, draft: { x: 1 } }], questions: ['a', 'b', 'c', 'd'],
  });
  assert.deepEqual(p.tasks[0].agents, { claude: 2, codex: 1, gemini: 1 });
  assert.deepEqual([p.tasks[0].key, p.tasks[0].host, p.automations[0].key, p.automations[0].include], ['t0', 3, 'a0', true]);
  assert.deepEqual([p.questions, p.summary, p.planner], [['a', 'b', 'c'], 's', { mode: 'agent' }]);
  assert.deepEqual(PLAN_AGENTS, ['claude', 'codex', 'gemini']);
  assert.equal(normalizePlan(null), null);
});

test('a plan can start only within its limits', () => {
  const plan = (tasks, automations = []) => normalizePlan({ tasks, automations });
  const two = planTask({ agents: [{ id: 'claude', count: 2 }, { id: 'codex' }, { id: 'other', count: 3 }] });
  const cases = [
    ['one task', plan([planTask()]), true, 1],
    ['two tasks of three runs', plan([two, two]), false, 6],
    ['exactly four runs', plan([planTask({ agents: [{ id: 'claude', count: 4 }] })]), true, 4],
    ['no repository', plan([planTask({ workspaceId: null })]), false, 1],
    ['no agent', plan([planTask({ agents: [{ id: 'other' }] })]), false, 0],
    ['blank prompt', plan([planTask({ prompt: '  \n' })]), false, 1],
    ['30,001 bytes', plan([planTask({ prompt: 'a'.repeat(30001) })]), false, 1],
    ['10,000 Korean characters', plan([planTask({ prompt: '가'.repeat(10000) })]), true, 1],
    ['only an automation', plan([], [{ host: 1 }]), true, 0],
    ['nothing', plan([]), false, 0],
    ['no plan', null, false, 0],
  ];
  for (const [name, p, can, runs] of cases) assert.deepEqual([planStartable(p), planRunTotal(p)], [can, runs], name);
  assert.deepEqual([utf8Bytes('a가😀'), utf8Bytes('\ud800'), utf8Bytes('')], [8, 3, 0]);
});

test('fallback reasons, planner computer and keep-awake lines', () => {
  assert.deepEqual([null, { mode: 'agent' }, { mode: 'fallback', fallbackReason: 'PLANNER_UNAVAILABLE' },
    { mode: 'fallback', fallbackReason: 'PLANNER_TIMEOUT' }, { mode: 'fallback' }].map(fallbackKey),
  [null, null, 'fallbackNoAgent', 'fallbackTimeout', 'fallbackFailed']);
  assert.deepEqual([pickPlannerHost([3, 5], 5), pickPlannerHost([3, 5], 9), pickPlannerHost(['3', '5'], '5'), pickPlannerHost([], 1),
    pickPlannerHost([3], null)], [5, 3, 5, null, 3]);
  const cases = [
    [{ active: true, reasons: ['task:1', 'task:2', 'manual'] }, [{ key: 'awakeStatus', vars: { n: 2 }, kind: 'ok' }]],
    [{ active: true, reasons: ['manual'] }, [{ key: 'awakeStatus', vars: { n: 1 }, kind: 'ok' }]],
    [{ active: false, setup: 'pending', lidClosed: true, lidBlocked: 'battery' },
      [{ key: 'asleepAllowed', vars: {}, kind: 'muted' }, { key: 'setupPending', vars: {}, kind: 'warn' }, { key: 'onBattery', vars: {}, kind: 'warn' }]],
    [{ lidClosed: true, lidBlocked: 'sudo', setup: 'failed', setupError: { code: 'X_FAILED' } },
      [{ key: 'asleepAllowed', vars: {}, kind: 'muted' }, { code: 'POWER_SUDO_MISSING', kind: 'err' }, { code: 'X_FAILED', kind: 'err' }]],
    [{ setup: 'failed', setupError: 'RAW' }, [{ key: 'asleepAllowed', vars: {}, kind: 'muted' }, { code: 'RAW', kind: 'err' }]],
  ];
  for (const [status, want] of cases) assert.deepEqual(powerStatusKeys(status), want, JSON.stringify(status));
});

test('the awake flag changes once per real change and keeps calling listeners past a failing one', () => {
  const m = createAwakeMap();
  const seen = [];
  m.onAwakeChanged(() => { throw new Error('listener'); });
  const off = m.onAwakeChanged((h, v) => seen.push([h, v]));
  assert.equal(m.noteRunnerAwake({ online: true }), false, 'no device id');
  assert.equal(m.noteRunnerAwake({ deviceId: '5', online: true, awake: true }), true);
  assert.equal(m.noteRunnerAwake({ deviceId: 5, awake: true, busy: false }), false, 'same value');
  assert.equal(m.hostAwake(5), true);
  assert.equal(m.noteRunnerAwake({ deviceId: 5, online: false }), true);
  assert.equal(m.noteRunnerAwake({ deviceId: 5, online: false }), false);
  assert.equal(m.hostAwake(5), false);
  off();
  m.noteRunnerAwake({ deviceId: 6, awake: 'yes' });
  assert.deepEqual(seen, [[5, { awake: true, busy: false }], [5, null]]);
});

// A transport over recording fakes: `local` answers by method from `localAnswers` (an Error is
// thrown), the plain relay records its calls and answers `plain`.
function rig({ localAnswers = {}, plain = () => ({ success: true, data: { ok: 1 } }), ready = false, selfId = 42 } = {}) {
  const calls = [];
  const deps = {
    local: async (cmd, args) => {
      calls.push(['local', cmd, args]);
      const a = localAnswers[cmd === 'e2ee.rpc' ? `sealed:${args.method}` : cmd];
      if (a instanceof Error) throw a;
      return a ?? { r: 'local' };
    },
    backApi: async (req) => {
      calls.push(['plain', req.path, req.body]);
      const a = plain(req);
      if (a instanceof Error) throw a;
      return a;
    },
    e2ee: () => ({ ready, policy: 'preferred' }),
    isLocalHost: (h) => Number(h) === 42,
    selfId: () => selfId,
  };
  return { calls, deps };
}

test('automation calls: a local gate refusal goes again through the relay for this computer, others fail at once', async () => {
  for (const [code, relayed] of [['OUT_OF_CONTEXT', true], ['UNKNOWN_CMD', true], ['BAD_PARAMS', false]]) {
    const { calls, deps } = rig({ localAnswers: { 'dispatch.plan': new Error(`${code}: refused`) } });
    const auto = createAutoApi(deps);
    const p = auto('dispatch.plan', { opId: 'o1' }, null);
    if (relayed) {
      assert.deepEqual(await p, { ok: 1 }, code);
      assert.deepEqual(calls.map((c) => c.slice(0, 2)), [['local', 'dispatch.plan'], ['plain', '/api/daemon/auto']]);
      assert.deepEqual(calls[1][2], { method: 'dispatch.plan', params: { opId: 'o1' }, hostDeviceId: 42 });
    } else {
      await assert.rejects(p, (e) => e.code === 'BAD_PARAMS' && e.path === 'local');
      assert.equal(calls.length, 1);
    }
  }
  const { deps } = rig({ localAnswers: { 'dispatch.plan': new Error('OUT_OF_CONTEXT: no') }, selfId: null });
  await assert.rejects(createAutoApi(deps)('dispatch.plan', {}, null), (e) => e.code === 'OUT_OF_CONTEXT');
});

test('automation and orchestration calls to another computer: their own relay path, never retried', async () => {
  const timeout = () => new Error('HTTP 504 TIMEOUT: slow');
  for (const [make, method, path] of [[createAutoApi, 'dispatch.get', '/api/daemon/auto'], [createOrchApi, 'orch.list', '/api/daemon/orch']]) {
    const { calls, deps } = rig({ plain: timeout });
    await assert.rejects(make(deps)(method, {}, 7), (e) => e.code === 'TIMEOUT' && e.path === 'plain');
    assert.deepEqual(calls.map((c) => c.slice(0, 2)), [['plain', path]], `${method} went out once`);
    const sealed = rig({ ready: true, localAnswers: { [`sealed:${method}`]: { ok: true, r: { runs: [] } } } });
    assert.deepEqual(await make(sealed.deps)(method, {}, 7), { runs: [] });
    assert.deepEqual(sealed.calls.map((c) => [c[1], c[2].method, c[2].hostDeviceId]), [['e2ee.rpc', method, 7]]);
  }
  const { calls, deps } = rig({ localAnswers: { 'orch.reply': new Error('DISPATCH_ACTIVE: busy') } });
  await assert.rejects(createOrchApi(deps)('orch.reply', { id: 'q' }, 42), (e) => e.code === 'DISPATCH_ACTIVE' && e.path === 'local');
  assert.equal(calls.length, 1);
});
