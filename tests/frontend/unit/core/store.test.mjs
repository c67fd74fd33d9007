import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeBridge } from '../../support/fake_bridge.mjs';
import { installFakeClock } from '../../support/fake_clock.mjs';

let fake;
let clock;
let store;
let fresh = 0;

beforeEach(async () => {
  fake = createFakeBridge({ debug_log: null, ui_state_save: null, notif_read: null, notif_read_all: null, notify: null });
  globalThis.__HALVANE__ = fake.bridge;
  clock = installFakeClock();
  // A fresh store for every test: the module keeps its state at module level.
  store = await import(`../../../../frontend/js/core/store.js?case=${++fresh}`);
});
afterEach(() => clock.uninstall());

test('a burst of emits gives one render pass and one save 600 ms after the last', async () => {
  let passes = 0;
  store.subscribe(() => passes++);
  for (let i = 0; i < 10; i++) store.emit();
  assert.equal(passes, 0, 'never renders synchronously');
  await clock.settle();
  assert.equal(passes, 1);
  await clock.tick(400);
  store.state.activeWsId = 'w1';
  store.emit();
  await clock.tick(599);
  assert.equal(fake.callsOf('ui_state_save').length, 0, 'the save waits for quiet');
  await clock.tick(1);
  assert.equal(passes, 2);
  assert.deepEqual(fake.callsOf('ui_state_save').map((c) => c.args.state),
    [{ v: 3, activeWsId: 'w1', ws: {}, wsPrefs: { order: [], pinned: [], color: {}, rename: {}, seeded: [] } }]);
});

test('a throwing listener is reported to the UI log and the others still run; flushRender runs a pass now', async () => {
  const order = [];
  store.subscribe(() => order.push('a'));
  store.subscribe(() => { throw new Error('boom'); });
  const off = store.subscribe(() => order.push('c'));
  store.emit();
  store.flushRender();
  assert.deepEqual(order, ['a', 'c']);
  await clock.settle();
  assert.deepEqual(order, ['a', 'c'], 'the queued pass was taken by flushRender');
  const logged = fake.callsOf('debug_log').map((c) => c.args.msg);
  assert.equal(logged.length, 1);
  assert.match(logged[0], /^\[error\] store: render listener failed: Error: boom/);
  off();
  store.emit();
  await clock.settle();
  assert.deepEqual(order, ['a', 'c', 'a']);
});

test('render passes are reported to the stall monitor', async () => {
  const reports = [];
  store.configureStore({ stallReport: (name, ms) => reports.push([name, typeof ms]) });
  store.emit();
  await clock.settle();
  assert.deepEqual(reports, [['render', 'number']]);
});

test('the saved layout leaves out the tabs\' agent flags', () => {
  const layout = {
    dir: 'h', ratio: 0.5,
    first: { id: 'p1', kind: 'terminal', active: 0, tabs: [{ win: 1, title: 't', agent: 'claude', agentState: 'working' }] },
    second: { id: 'p2', kind: 'preview', url: null },
  };
  store.state.ws.w1 = { layout, focusId: 'p1', surfaces: [1], ports: [3000] };
  const saved = store.persistedState();
  assert.deepEqual(saved.ws.w1, {
    layout: { ...layout, first: { ...layout.first, tabs: [{ win: 1, title: 't' }] } },
    focusId: 'p1',
  });
  assert.equal(layout.first.tabs[0].agent, 'claude', 'the live layout keeps them');
  assert.equal(store.wsTerminalCount('w1'), 1);
  assert.equal(store.wsTerminalCount('w2'), null);
});

test('restoring takes layouts only from a version 3 document and cleans terminal leaves', async () => {
  const tabs = (wins) => wins.map((win) => ({ win, title: '' }));
  fake.answer('ui_state_load', {
    v: 3, activeWsId: 'w1',
    ws: {
      w1: {
        focusId: 'gone',
        layout: {
          dir: 'v', ratio: 0.5,
          first: { id: 'p1', kind: 'terminal', active: 5, tabs: [...tabs([1, 'new', 2]), { win: 1, title: '', miss: 1 }] },
          second: { dir: 'h', ratio: 0.5,
            first: { id: 'p2', kind: 'terminal', active: 0, tabs: tabs([2, 'new']) },  // emptied: closed
            second: { id: 'p3', win: 4 } },                                              // old leaf
        },
      },
      w2: { layout: { id: 'q1', kind: 'terminal', active: 0, tabs: tabs(['new']) }, focusId: 'q1' },
    },
    wsPrefs: { order: ['w1'], pinned: 'bad', color: { w1: '#fff' }, rename: [], seeded: ['w0'] },
  });
  await store.restorePersisted();
  assert.deepEqual(store.state.ws.w1.layout, {
    dir: 'v', ratio: 0.5,
    first: { id: 'p1', kind: 'terminal', active: 1, tabs: tabs([1, 2]) },
    second: { id: 'p3', kind: 'terminal', active: 0, tabs: [{ win: 4, title: '' }] },
  });
  assert.equal(store.state.ws.w1.focusId, 'p1', 'a vanished focus falls to the first leaf');
  assert.deepEqual(store.state.ws.w2.layout.tabs, [], 'the last leaf stays, empty');
  assert.equal(store.state.activeWsId, 'w1');
  assert.deepEqual(store.wsPrefs, { order: ['w1'], pinned: [], color: { w1: '#fff' }, rename: {}, seeded: ['w0', 'w1', 'w2'] });

  const other = await import(`../../../../frontend/js/core/store.js?case=${++fresh}`);
  fake.answer('ui_state_load', { v: 2, activeWsId: 'w9', ws: { w1: { layout: { id: 'p1', kind: 'terminal', tabs: [] } } } });
  await other.restorePersisted();
  assert.deepEqual(other.state.ws, {});
  assert.equal(other.state.activeWsId, 'w9');
  fake.fail('ui_state_load', 'io');
  await other.restorePersisted();
  assert.equal(other.state.activeWsId, 'w9');
});

test('a saved layout nested too deep to show is dropped with a log line; a failed save is logged', async () => {
  let deep = { id: 'd0', kind: 'terminal', active: 0, tabs: [{ win: 0, title: '' }] };
  for (let i = 1; i <= 19; i++) deep = { dir: i % 2 ? 'h' : 'v', ratio: 0.5, first: deep, second: { id: 'd' + i, kind: 'terminal', active: 0, tabs: [{ win: i, title: '' }] } };
  fake.answer('ui_state_load', {
    v: 3, activeWsId: 'w1',
    ws: { w1: { layout: deep, focusId: 'd19' }, w2: { layout: { id: 'q1', kind: 'terminal', active: 0, tabs: [] }, focusId: 'q1' } },
    wsPrefs: { seeded: ['w1'] },
  });
  fake.answer('debug_log', null);
  await store.restorePersisted();
  assert.deepEqual(Object.keys(store.state.ws), ['w2'], 'the deep layout starts fresh');
  assert.equal(store.state.activeWsId, 'w1');
  assert.ok(fake.callsOf('debug_log').some((c) => /saved layout of workspace w1 dropped: nesting depth 19/.test(c.args.msg)));

  fake.fail('ui_state_save', 'disk full');
  store.emit();
  await clock.tick(600);
  await clock.settle();
  assert.ok(fake.callsOf('debug_log').some((c) => /^\[error\] store: ui_state_save failed: .*disk full/.test(c.args.msg)),
    JSON.stringify(fake.callsOf('debug_log').map((c) => c.args)));
});

test('with the backend down loadMe leaves the account and authChecked alone', async () => {
  let passes = 0;
  store.subscribe(() => passes++);
  fake.fail('fetch_me', '요청 실패: connection refused');
  store.state.me = { id: 1 };
  await store.loadMe();
  assert.deepEqual([store.state.me, store.state.authChecked], [{ id: 1 }, false]);
  const applied = [];
  store.configureStore({ applyRemoteAppearance: (a) => applied.push(a.uiFont), applyShortcuts: (s) => applied.push(s) });
  fake.answer('fetch_me', { id: 2, appearance: { uiFont: 'gowun', shortcuts: { x: 'Ctrl+X' } } });
  await store.loadMe();
  assert.deepEqual([store.state.me.id, store.state.authChecked], [2, true]);
  assert.deepEqual(applied, ['gowun', { x: 'Ctrl+X' }]);
  fake.answer('fetch_me', null);
  await store.loadMe();
  assert.deepEqual([store.state.me, store.state.authChecked], [null, true]);
  await clock.settle();
  assert.equal(passes, 3, 'every answer emits, the failure too');
});

test('the notification mirror keeps 100 rows and ignores a row it has', async () => {
  fake.answer('notif_list', { data: { notifications: Array.from({ length: 100 }, (_, i) => ({ id: 100 - i, readAt: i % 2 ? 'x' : null })) } });
  await store.loadNotifications();
  assert.equal(store.state.notifications.length, 100);
  assert.deepEqual(fake.callsOf('notif_list')[0].args, { limit: 50, beforeId: null });
  assert.equal(store.state.notifications[1].read, true);
  store.applyNotifEvent({ kind: 'new', notification: { id: 50, title: 'dup' } });
  assert.equal(store.state.notifications.find((n) => n.id === 50).title, undefined);
  store.applyNotifEvent({ kind: 'new', notification: { id: 101, title: 'new' } });
  assert.equal(store.state.notifications.length, 100);
  assert.deepEqual([store.state.notifications[0].id, store.state.notifications.at(-1).id], [101, 2]);
  store.applyNotifEvent({ kind: 'read', ids: [101] });
  assert.equal(store.state.notifications[0].read, true);
});

test('a local notification and its realtime echo within 15 s show one row with the server id', async () => {
  const created = fake.hold('notif_create');
  const done = store.reportNotification({ workspaceId: 'w1', title: 'Build', body: 'done', cwd: 'proj', win: 2 });
  assert.equal(store.state.notifications[0]._pending, true);
  assert.equal(store.state.notifications[0].wsId, 'w1');
  store.readScope('proj', 2);  // the user reads it before the server answers
  await clock.tick(3000);
  store.applyNotifEvent({ kind: 'new', notification: { id: 77, title: 'Build', body: 'done', cwd: 'proj', win: '2', readAt: null } });
  assert.deepEqual(store.state.notifications.map((n) => [n.id, n.read]), [[77, true]]);
  assert.deepEqual(fake.callsOf('notif_read').at(-1).args, { payload: { ids: [77] } }, 'the read is repaired upstream');
  created.resolve({ data: { id: 77 } });
  await done;
  assert.deepEqual(store.state.notifications.map((n) => n.id), [77], 'the late answer does not duplicate it');

  store.reportNotification({ title: 'Late', body: '', cwd: 'proj', win: 3 });
  await clock.tick(15001);
  store.applyNotifEvent({ kind: 'new', notification: { id: 78, title: 'Late', body: '', cwd: 'proj', win: 3 } });
  assert.equal(store.state.notifications.length, 3, 'too old to absorb');
});

test('system notifications: only when not in front, at most one per 400 ms', async () => {
  store.pushNotification({ title: 'a' });
  store.pushNotification({ title: 'b' });
  await clock.tick(400);
  store.pushNotification({ wsName: 'ws', body: 'x' });
  store.maybeOsNotify({ read: true, title: 'read' });
  await clock.settle();
  assert.deepEqual(fake.callsOf('notify').map((c) => c.args), [
    { title: 'a', body: '', sound: 'default' },
    { title: 'ws', body: 'x', sound: 'default' },
  ]);
});

test('approval answers: a request answered elsewhere goes, a failure stays with its text', async () => {
  store.state.daemon = { device_name: 'Desk' };
  store.applyApprovalEvent({ kind: 'new', approval: { id: 'a1', tool: 'Bash', summary: 'ls', notifId: 5 } });
  store.applyApprovalEvent({ kind: 'new', approval: { id: 'a2', tool: 'Edit' } });
  store.applyApprovalEvent({ kind: 'new', approval: { id: 'a3' } });
  fake.fail('back_api', 'HTTP 409 ALREADY_RESOLVED: answered');
  assert.deepEqual(await store.respondApproval('a1', { decision: 'allow' }), { ok: false, code: 'ALREADY_RESOLVED' });
  assert.deepEqual(fake.callsOf('back_api')[0].args.body, { decision: 'allow', deviceName: 'Desk' });
  assert.deepEqual(store.state.approvals.map((a) => a.id), ['a2', 'a3']);
  const cases = [
    ['HTTP 503 HOST_OFFLINE: offline', 'HOST_OFFLINE', 'PC 가 연결돼 있지 않습니다'],
    // The server's own sentence and a transport error are never shown as they are.
    ['HTTP 500: server broke', 'FAILED', '서버에 문제가 생겼어요. 잠시 후 다시 시도해 주세요'],
    ['HTTP 500', 'FAILED', '서버에 문제가 생겼어요. 잠시 후 다시 시도해 주세요'],
    ['요청 실패: timed out', 'FAILED', '응답이 너무 늦어요. 잠시 후 다시 시도해 주세요'],
  ];
  for (const [text, code, err] of cases) {
    fake.fail('back_api', text);
    assert.deepEqual(await store.respondApproval('a2'), { ok: false, code }, text);
    const a = store.state.approvals.find((x) => x.id === 'a2');
    assert.deepEqual([a._busy, a._err], [false, err], text);
  }
  const held = fake.hold('back_api');
  const first = store.respondApproval('a3');
  assert.deepEqual(await store.respondApproval('a3'), { ok: false, code: 'BUSY' });
  held.resolve({ ok: true });
  assert.deepEqual(await first, { ok: true });
  store.applyApprovalEvent({ kind: 'canceled', id: 'a2' });
  assert.deepEqual(store.state.approvals, []);
});

test('expired approval cards stay until dismissed', async () => {
  store.applyApprovalEvent({ kind: 'new', approval: { id: 'old', deadlineAt: Date.now() + 1000, notifId: 1 } });
  store.applyApprovalEvent({ kind: 'new', approval: { id: 'live', deadlineAt: Date.now() + 1000, notifId: 2 } });
  await clock.tick(2000);
  fake.answer('back_api', { data: { approvals: [{ id: 'next' }, { tool: 'no id' }] } });
  await store.loadApprovals();
  assert.deepEqual(store.state.approvals.map((a) => a.id), ['next', 'old', 'live']);
  store.dismissApproval('old');
  assert.deepEqual(store.state.approvals.map((a) => a.id), ['next', 'live']);
});

test('agent states: ordering by version and time, expiry, turn ends', async () => {
  let passes = 0;
  store.subscribe(() => passes++);
  const ends = [];
  store.onAgentTurnEnd((r) => ends.push(r.state));
  const t0 = Date.now();
  store.setAgentState({ cwd: 'proj', win: 1, state: 'working', version: 5, at: t0 });
  store.setAgentState({ cwd: 'proj', win: 1, state: 'idle', version: 4, at: t0 + 10 });   // later: accepted
  assert.equal(store.agentStateOf('proj', 1).state, 'idle');
  assert.deepEqual(ends, ['idle']);
  store.setAgentState({ cwd: 'proj', win: 1, state: 'working', version: 3, at: t0 + 5 }); // both older: dropped
  assert.equal(store.agentStateOf('proj', 1).state, 'idle');
  store.setAgentState({ cwd: 'proj', win: 1, state: 'working', version: 3, at: t0 + 5, hostDeviceId: 9 }); // another host
  assert.equal(store.agentStateOf('proj', 1).hostDeviceId, 9);
  await clock.settle();
  const before = passes;
  store.setAgentState({ cwd: 'proj', win: 1, state: 'working', version: 4, at: t0 + 20, hostDeviceId: 9 });
  await clock.settle();
  assert.equal(passes, before, 'a push that changes nothing visible does not render');
  assert.equal(store.listAgentSnaps().length, 1);
  await clock.tick(15 * 60 * 1000 + 1);
  assert.equal(store.agentStateOf('proj', 1), null);
  store.setAgentState({ cwd: '', win: 0, state: 'idle' });
  store.setAgentState({ cwd: 'x', win: 0, state: 'idle', hostDeviceId: 3 });
  store.forgetAgentStatesForHost(3, '');
  assert.deepEqual(store.listAgentSnaps().map((s) => s.cwd), ['']);
  store.setAgentState({ cwd: '', win: 0, state: 'gone' });
  assert.equal(store.agentStateOf('', 0), null);
});

test('per-computer buckets are made with their defaults and merged', () => {
  store.setTasksForHost(7, { items: [1] });
  store.setOrchForHost(null, { at: 5 });
  store.setAutomationsForHost(7, { paused: true });
  assert.deepEqual(store.state.tasks.byHost['7'], { items: [1], gh: null, at: 0, error: null });
  assert.deepEqual(store.state.orch.byHost.null, { runs: [], notes: [], at: 5 });
  assert.equal(store.state.automations.byHost['7'].paused, true);
});

test('seen terminal notifications are swept after a render pass', async () => {
  const at = Date.now();
  store.state.currentDeviceId = 1;
  store.state.workspaces = [{ id: 'w1', localPath: 'proj', hostDeviceId: null }, { id: 'w2', localPath: 'far', hostDeviceId: 5 }];
  const term = (id, wins, active) => ({ id, kind: 'terminal', active, tabs: wins.map((win) => ({ win, title: '' })) });
  store.state.ws.w1 = { layout: term('p1', [1, 2], 1), focusId: 'p1' };
  store.state.ws.w2 = { layout: term('q1', [1], 0), focusId: 'q1' };
  const n = (id, cwd, win, extra = {}) => ({ id, cwd, win, read: false, ts: at, ...extra });
  store.state.notifications = [
    n(1, 'proj', 2),                                        // the active tab
    n(2, 'proj', 1),                                        // a tab in the background
    n(3, 'proj', 9, { createdAt: new Date(at - 31000).toISOString() }), // its window is gone
    n(4, 'proj', 8),                                        // gone, but only just made
    n(5, 'proj', 2, { kind: 'approval_request' }),
    n(6, 'far', 7, { ts: at - 60000 }),                     // another computer's workspace
  ];
  const unread = () => store.state.notifications.filter((x) => !x.read).map((x) => x.id);
  store.emit();
  await clock.settle();
  assert.deepEqual(unread(), [1, 2, 4, 5, 6], 'window not in front: only the gone window is read');
  assert.deepEqual(fake.callsOf('notif_read').map((c) => c.args.payload), [{ ids: [3] }]);
  globalThis.document = { hasFocus: () => true, visibilityState: 'visible' };
  try {
    store.state.activeWsId = 'w1';
    store.emit();
    await clock.settle();
    assert.deepEqual(unread(), [2, 4, 5, 6]);
    assert.equal(store.unreadForWs({ id: 'w1', localPath: 'proj' }), 3);
  } finally {
    delete globalThis.document;
  }
});

test('declared store hooks: an unknown name is refused, the pool loop does not start without its panes', async () => {
  assert.throws(() => store.configureStore({ syncSurface: () => {} }), /store: unknown hook "syncSurface"/);
  assert.throws(() => store.configureStore({ t: (x) => x }), /unknown hook "t"/);
  store.configureStore({ attachedWin: () => null });
  assert.throws(() => store.startPoolLoop(), /required hook\(s\) not wired: redrawPanes, checkAttachments/);
  // A missing optional hook is a no-op: an emit without the surface sync still renders.
  let passes = 0;
  store.subscribe(() => passes++);
  store.emit();
  await clock.settle();
  assert.equal(passes, 1);
});

test('a failed save of the UI state reaches the UI log; the user is told once until a save goes through', async () => {
  let told = 0;
  store.configureStore({ saveFailed: () => { told += 1; } });
  const save = async () => { store.emit(); await clock.tick(600); await clock.settle(); };
  fake.fail('ui_state_save', 'disk full');
  await save();
  const lines = fake.callsOf('debug_log').map((c) => c.args.msg);
  assert.ok(lines.some((l) => l.startsWith('[error] store: ui_state_save failed') && l.includes('disk full')), lines.join('\n'));
  await save();
  await save();
  assert.equal(told, 1, 'a disk that stays full is told once');
  fake.answer('ui_state_save', null);
  await save();
  fake.fail('ui_state_save', 'disk full');
  await save();
  assert.equal(told, 2, 'a save that fails again after one went through is told again');
});

test('a flooding backend: agent states, approvals and folder statuses stay bounded, newest kept', async () => {
  const FRAMES = 100_000;
  for (let i = 0; i < FRAMES; i++) {
    store.setAgentState({ cwd: 'w' + i, win: i % 7, state: 'working', at: i, version: 1 });
    store.applyApprovalEvent({ kind: 'new', approval: { id: 'a' + i, tool: 'Bash', notifId: 1 } });
    store.setWsStatus('folder' + i, { status: ['build'], progress: i });
  }
  assert.equal(store.agentStates.size, store.AGENT_STATES_MAX);
  assert.equal(store.agentStateOf('w' + (FRAMES - 1), (FRAMES - 1) % 7).at, FRAMES - 1);
  assert.equal(store.agentStateOf('w0', 0), null, 'the stalest went first');
  assert.equal(store.state.approvals.length, store.APPROVALS_MAX);
  assert.equal(store.state.approvals.at(-1).id, 'a' + (FRAMES - 1));
  assert.equal(store.wsStatus.size, store.WS_STATUS_MAX);
  assert.equal(store.wsStatus.get('folder' + (FRAMES - 1)).progress, FRAMES - 1);

  // A record updated again counts as new; an approval found by id is merged, not added.
  store.setAgentState({ cwd: 'w' + (FRAMES - store.AGENT_STATES_MAX), win: (FRAMES - store.AGENT_STATES_MAX) % 7, state: 'idle', at: FRAMES, version: 2 });
  store.setAgentState({ cwd: 'fresh', win: 1, state: 'working', at: 1 });
  assert.equal(store.agentStateOf('w' + (FRAMES - store.AGENT_STATES_MAX), (FRAMES - store.AGENT_STATES_MAX) % 7).state, 'idle');
  const last = 'a' + (FRAMES - 1);
  store.applyApprovalEvent({ kind: 'new', approval: { id: last, tool: 'Edit', notifId: 1 } });
  assert.deepEqual([store.state.approvals.length, store.state.approvals.at(-1).tool], [store.APPROVALS_MAX, 'Edit']);
  store.applyApprovalEvent({ kind: 'resolved', id: last });
  store.applyApprovalEvent({ kind: 'resolved', id: 'a0' });
  assert.equal(store.state.approvals.length, store.APPROVALS_MAX - 1);
  assert.deepEqual(await store.respondApproval(last, {}), { ok: false, code: 'BUSY' }, 'a resolved request is gone');
});
