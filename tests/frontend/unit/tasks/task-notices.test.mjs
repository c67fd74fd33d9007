// Change notices of the task lists and the orchestration mirror over a scripted bridge: a notice
// without a usable host refreshes every computer at once, notices for one computer within 300 ms
// cause one list read; terminal roles and session titles follow the mirror.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeBridge } from '../../support/fake_bridge.mjs';
import { installFakeClock } from '../../support/fake_clock.mjs';

const fake = createFakeBridge({
  debug_log: null,
  task_local: ({ cmd }) => (cmd === 'task.list' ? { items: [{ id: 'local', state: 'open', runs: [] }], caps: { gh: null } } : {}),
  orch_local: () => ({ runs: [], notes: [], sessions: [] }),
  back_api_async: ({ path, body }) => {
    if (path === '/api/daemon/task') return { success: true, data: { items: [{ id: `remote-${body.hostDeviceId}`, state: 'open', runs: [] }] } };
    if (path === '/api/daemon/orch') {
      return { success: true, data: {
        runs: [{ id: 'r1', objective: 'Ship it', cwd: 'app', state: 'active', coordinator: { cwd: 'app', tid: 1 },
          workers: [{ dispatchId: 'd1', title: 'Worker one', cwd: 'app', tid: 2, terminal: 'owned', state: 'ready', uiState: 'asking' }] }],
        notes: [], sessions: [{ cwd: 'app', tid: 1, state: 'idle', title: 'lead' }, { cwd: 'app', chat: true, threadId: 'c1', state: 'working', title: 'Chat' }],
      } };
    }
    return { success: true, data: {} };
  },
});
globalThis.__HALVANE__ = fake.bridge;

let m;
let clock;
before(async () => {
  const store = await import('../../../../frontend/js/core/store.js');
  const api = await import('../../../../frontend/js/tasks/tasks-api.js');
  m = {
    store,
    view: await import('../../../../frontend/js/tasks/tasks-view.js'),
    orch: await import('../../../../frontend/js/orch/orch-view.js'),
    roles: await import('../../../../frontend/js/orch/orch-roles.js'),
  };
  api.setE2eeSource({ e2eeReady: () => false, policyRequired: () => false, sealedRpc: async () => null });
  Object.assign(store.state, { paired: true, daemon: { deviceId: 42 }, devices: [{ id: 42, name: 'here' }, { id: 7, name: 'there' }] });
  clock = installFakeClock();
});
after(() => clock.uninstall());

// Lets the lazily loaded transports and their answers land: turns of the event loop (the module
// loader reads files between them) until `done` holds, or fails after 20 s of real time (a count of
// turns runs out before a loaded machine has read the modules).
async function until(done) {
  const end = process.hrtime.bigint() + 20_000_000_000n;
  while (process.hrtime.bigint() < end) {
    if (done()) return;
    await clock.settle();
  }
  assert.fail('the reads never landed');
}

const lists = (path) => fake.calls.filter((c) => (c.cmd === 'back_api_async' && c.args.path === path)
  || (c.cmd === (path === '/api/daemon/task' ? 'task_local' : 'orch_local'))).map((c) => (c.cmd === 'back_api_async' ? c.args.body.hostDeviceId : 'local'));

test('task notices: no host refreshes all at once; three for one host within 300 ms read once', async () => {
  fake.calls.length = 0;
  for (const host of [null, '', 'x', 0, -1]) m.view.onTasksChanged({ host, reason: 'op' });
  await until(() => lists('/api/daemon/task').length >= 2 && m.store.state.tasks.byHost['7']);
  assert.deepEqual(lists('/api/daemon/task').sort(), [7, 'local'], 'concurrent refreshes of a host share one read');
  assert.deepEqual(m.store.state.tasks.byHost['7'].items.map((t) => t.id), ['remote-7']);
  fake.calls.length = 0;
  for (let i = 0; i < 3; i++) {
    m.view.onTasksChanged({ host: 7, taskIds: ['t'], reason: 'op' });
    await clock.tick(100);
  }
  assert.deepEqual(lists('/api/daemon/task'), []);
  await clock.tick(300);
  await until(() => lists('/api/daemon/task').length >= 1);
  assert.deepEqual(lists('/api/daemon/task'), [7]);
});

test('orchestration notices: the same rules; roles and sessions follow the mirror', async () => {
  fake.calls.length = 0;
  m.orch.onOrchChanged({ host: null, runIds: [], reason: 'x' });
  await until(() => lists('/api/daemon/orch').length >= 2 && m.store.state.orch.byHost['7']);
  assert.deepEqual(lists('/api/daemon/orch').sort(), [7, 'local']);
  fake.calls.length = 0;
  for (let i = 0; i < 3; i++) {
    m.orch.onOrchChanged({ host: '7' });
    await clock.tick(100);
  }
  await clock.tick(300);
  await until(() => lists('/api/daemon/orch').length >= 1 && m.store.state.orch.byHost['7'].runs.length === 1);
  assert.deepEqual(lists('/api/daemon/orch'), [7]);

  const cases = [
    [[7, 'app', 2], { role: 'worker', glyph: 'waiting', title: 'Worker one', worker: true }],
    [[7, 'app', 1], { role: 'coordinator', glyph: 'waiting', title: 'Ship it', worker: false }],
    [[7, 'app', '2x'], { role: null, glyph: null }],
    [[7, 'lib', 2], { role: null, glyph: null }],
    [[5, 'app', 2], { role: null, glyph: null }],
  ];
  for (const [[host, cwd, win], want] of cases) {
    const role = m.roles.orchTabRole(host, cwd, win);
    const session = m.roles.tabSession(host, cwd, { win });
    assert.equal(role ? role.role : null, want.role, `${host} ${cwd} ${win}`);
    assert.deepEqual(session ? { glyph: session.glyph, title: session.title, worker: session.worker } : { glyph: null },
      want.glyph === null ? { glyph: null } : { glyph: want.glyph, title: want.title, worker: want.worker }, `${host} ${cwd} ${win}`);
  }
  assert.deepEqual(m.roles.tabSession(7, 'app', { threadId: 'c1' }), { glyph: 'working', title: 'Chat', worker: false });
  const sig = m.roles.orchRolesSig(7);
  assert.equal(m.roles.orchRolesSig(7), sig, 'stable while nothing shown changed');
  m.store.setOrchForHost(7, { sessions: [{ cwd: 'app', tid: 1, state: 'working', title: 'lead' }], at: Date.now() + 1 });
  assert.notEqual(m.roles.orchRolesSig(7), sig);
  assert.equal(m.roles.orchRolesSig(99), '');
});
