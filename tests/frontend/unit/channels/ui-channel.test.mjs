import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeBridge } from '../../support/fake_bridge.mjs';
import { installFakeClock } from '../../support/fake_clock.mjs';
import * as store from '../../../../frontend/js/core/store.js';
import { findLeaf, treeDepth, MAX_DEPTH } from '../../../../frontend/js/layout/tiling.js';

// A WebSocket stand-in: the test opens, feeds and drops each socket the module makes.
class FakeSocket {
  static made = [];
  constructor(url) {
    this.url = url;
    this.readyState = 0;
    this.sent = [];
    FakeSocket.made.push(this);
  }
  send(text) {
    if (this.readyState !== 1) throw new Error('not open');
    this.sent.push(JSON.parse(text));
  }
  close() {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.({});
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  push(data) {
    this.onmessage?.({ data: typeof data === 'string' ? data : JSON.stringify(data) });
  }
  fail() {
    this.onerror?.({});
  }
  types() {
    return this.sent.map((f) => f.type);
  }
}

// Page globals the module reads: a window and document that the test can focus and hide.
function installPage() {
  const win = new EventTarget();
  const doc = new EventTarget();
  doc.focused = true;
  doc.visibilityState = 'visible';
  doc.hasFocus = () => doc.focused;
  const items = new Map();
  globalThis.window = win;
  globalThis.document = doc;
  globalThis.localStorage = {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => items.set(k, String(v)),
  };
  return { win, doc };
}

// The hooks the channel cannot start without, wired as no-ops; a case wires its own over them.
const REQUIRED_HOOKS = Object.fromEntries(['e2eeCaps', 'refreshE2ee', 'resetHostLocks', 'applyRunnerStatus',
  'noteRunnerStatus', 'refreshAllCaps', 'reconcilePool', 'focusPaneInput'].map((n) => [n, () => undefined]));

const DAEMON = { paired: true, running: true, device_name: 'desk', deviceId: 42 };

let fake;
let clock;
let page;
let ui;
let fresh = 0;

beforeEach(async () => {
  fake = createFakeBridge({
    ui_stream_url: 'ws://127.0.0.1:9/api/daemon/agent/stream?ticket=t1&client=pc',
    app_version: '1.4.2',
    ui_local_start: null, ui_local_send: null, debug_log: null, ui_state_save: null,
    notif_list: { notifications: [] },
    back_api: { approvals: [] },
    fetch_devices: { devices: [] },
    daemon_status: { ...DAEMON, paired: false },
    daemon_unpair: null,
    power_local: null,
  });
  globalThis.__HALVANE__ = fake.bridge;
  globalThis.WebSocket = FakeSocket;
  FakeSocket.made = [];
  page = installPage();
  clock = installFakeClock();
  Object.assign(store.state, {
    daemon: { ...DAEMON }, paired: true, me: { id: 5 }, devices: [{ id: 42 }], view: 'workspace',
    workspaces: [], activeWsId: null, ws: {},
  });
  store.agentStates.clear();
  // A fresh channel for every test: the module keeps its state at module level.
  ui = await import(`../../../../frontend/js/channels/ui-channel.js?case=${++fresh}`);
  ui.configureUiChannel(REQUIRED_HOOKS);
});
afterEach(() => {
  clock.uninstall();
  delete globalThis.window;
  delete globalThis.document;
  delete globalThis.localStorage;
});

const lastSocket = () => FakeSocket.made[FakeSocket.made.length - 1];

async function started() {
  ui.startUiChannel();
  await clock.tick(0);
  return lastSocket();
}

async function openSocket() {
  const ws = await started();
  ws.open();
  await clock.tick(0);
  return ws;
}

test('failed connections retry after 3, 4.8, 7.68, then every 10 s; an open resets the series', async () => {
  const t0 = clock.now();
  const times = [];
  fake.answer('ui_stream_url', () => { times.push(Date.now() - t0); throw new Error('페어링이 필요합니다.'); });
  ui.startUiChannel();
  const asked = () => fake.callsOf('ui_stream_url').length;
  await clock.tick(46_000);
  assert.deepEqual(times, [0, 3000, 7800, 15480, 25480, 35480, 45480]);
  assert.equal(FakeSocket.made.length, 0);
  assert.ok(fake.callsOf('ui_local_start').length >= 1, 'the local channel starts regardless');

  // The backend comes back: one open resets the wait to 3 s for the next failure.
  fake.answer('ui_stream_url', 'ws://127.0.0.1:9/s?ticket=t');
  await clock.tick(10_000);
  const ws = lastSocket();
  ws.open();
  ws.close();
  const before = asked();
  await clock.tick(2999);
  assert.equal(asked(), before);
  await clock.tick(1);
  assert.equal(asked(), before + 1);

  // Sockets that fail to open carry the series on: 4.8 s, then 7.68 s.
  for (const [wait, n] of [[4800, 2], [7680, 3]]) {
    lastSocket().fail();
    await clock.tick(wait - 1);
    assert.equal(asked(), before + n - 1);
    await clock.tick(1);
    assert.equal(asked(), before + n);
  }
  assert.equal(FakeSocket.made.length, 4);
});

test('on open the agent states go, then the hello and presence go out, then the lists reload', async () => {
  store.setAgentState({ cwd: 'p', win: 1, state: 'working', at: 1 });
  let helloSeenStates = null;
  const ws = await started();
  const origSend = ws.send.bind(ws);
  ws.send = (text) => {
    if (helloSeenStates === null) helloSeenStates = store.agentStates.size;
    origSend(text);
  };
  ui.configureUiChannel({ e2eeCaps: () => ['e2ee.v1', 7] });
  fake.calls.length = 0;
  ws.open();
  await clock.tick(0);
  assert.equal(helloSeenStates, 0, 'states reset before the hello');
  assert.deepEqual(ws.types(), ['ui_hello', 'presence']);
  const hello = ws.sent[0];
  assert.deepEqual(Object.keys(hello), ['type', 'clientKey', 'kind', 'deviceId', 'deviceName', 'caps', 'appVersion', 'uiCmds']);
  assert.match(hello.clientKey, /^pc-[0-9a-z]{1,10}$/);
  assert.equal(hello.clientKey, globalThis.localStorage.getItem('hvn.deviceKey'));
  assert.deepEqual([hello.kind, hello.deviceId, hello.deviceName, hello.appVersion], ['pc', 42, 'desk', '1.4.2']);
  assert.deepEqual(hello.caps, ['caps.v1', 'approval.v1', 'transcript.v1', 'agentstate.v1', 'conv.v1', 'e2ee.v1']);
  assert.ok(hello.uiCmds.includes('layoutTree') && hello.uiCmds.includes('tasks.changed'));
  assert.equal(hello.uiCmds[hello.uiCmds.length - 1], 'browser.*');
  assert.deepEqual(ws.sent[1], { type: 'presence', active: true });
  assert.deepEqual(fake.calls.map((c) => c.cmd).filter((c) => c !== 'ui_local_send'), ['notif_list', 'back_api']);
});

test('unknown values are left out of the hello, and the version is asked only once', async () => {
  store.state.daemon = { paired: true, device_name: '' };
  fake.fail('app_version', 'no');
  const ws = await openSocket();
  assert.deepEqual(Object.keys(ws.sent[0]), ['type', 'clientKey', 'kind', 'caps', 'uiCmds']);
  ws.close();
  await clock.tick(3000);
  lastSocket().open();
  assert.equal(fake.callsOf('app_version').length, 1);
});

test('user activity is reported at most once a second for keys, once in 30 s for the mouse, only in front', async () => {
  const ws = await openSocket();
  const reports = () => ws.types().filter((t) => t === 'ui_activity').length;
  const fire = (type) => page.win.dispatchEvent(new Event(type));
  fire('keydown');
  fire('pointerdown');
  assert.equal(reports(), 1);
  await clock.tick(999);
  fire('keydown');
  assert.equal(reports(), 1);
  await clock.tick(1);
  fire('keydown');
  assert.equal(reports(), 2);
  // Mouse movement shares the timestamp and waits 30 s.
  for (let i = 0; i < 29; i++) {
    await clock.tick(1000);
    fire('pointermove');
    fire('wheel');
  }
  assert.equal(reports(), 2);
  await clock.tick(1000);
  fire('pointermove');
  assert.equal(reports(), 3);
  // Another application in front: nothing, though the page itself still has focus.
  fake.push('hvn-focus', false);
  await clock.tick(5000);
  fire('keydown');
  assert.equal(reports(), 3);
});

test('switching to another application sends presence false on both channels; coming back reloads approvals', async () => {
  const ws = await openSocket();
  fake.calls.length = 0;
  fake.push('hvn-focus', false);
  assert.equal(ui.isReallyFocused(), false);
  assert.deepEqual(ws.sent.at(-1), { type: 'presence', active: false });
  assert.deepEqual(fake.callsOf('ui_local_send').map((c) => c.args.frame), [{ t: 'presence', active: false }]);
  assert.equal(fake.callsOf('back_api').length, 0);
  fake.push('hvn-focus', true);
  assert.deepEqual(ws.sent.at(-1), { type: 'presence', active: true });
  assert.deepEqual(fake.callsOf('back_api').map((c) => c.args.path), ['/api/daemon/approvals']);
  // The page going hidden counts too.
  page.doc.visibilityState = 'hidden';
  page.doc.dispatchEvent(new Event('visibilitychange'));
  assert.deepEqual(ws.sent.at(-1), { type: 'presence', active: false });
});

test('pushed frames reach the store; junk is ignored and a failing receiver spoils only its frame', async () => {
  const ws = await openSocket();
  const seen = [];
  ui.registerPushHandler('conv_event', (f) => seen.push(f));
  ui.registerPushHandler('link_claim', () => { throw new Error('bad claim'); });
  ws.push('not json');
  ws.push('[1,2]');
  ws.onmessage({ data: new Uint8Array([123, 125]) });
  ws.push({ type: 'link_claim' });
  ws.push({ type: 'agent_state', cwd: 'proj', win: 2, state: 'working', agent: 'codex', at: 5 });
  ws.push({ type: 'agent_state', event: { cwd: 'proj', win: 3, state: 'idle', at: 5 } });
  ws.push({ type: 'notif_event', event: { kind: 'new', notification: { id: 9, title: 'done' } } });
  ws.push({ type: 'approval_event', event: { kind: 'new', approval: { id: 'a1', tool: 'Bash', notifId: 9 } } });
  ws.push({ type: 'conv_event', threadId: 't1', seq: 4 });
  ws.push({ type: 'chat_event', chatId: 1 });
  ws.push({ type: 'mystery' });
  await clock.tick(0);
  assert.equal(store.agentStateOf('proj', 2).agent, 'codex');
  assert.equal(store.agentStateOf('proj', 3).state, 'idle');
  assert.equal(store.state.notifications[0].id, 9);
  assert.deepEqual(store.state.approvals.map((a) => a.id), ['a1']);
  assert.deepEqual(seen, [{ type: 'conv_event', threadId: 't1', seq: 4 }]);
  assert.match(fake.callsOf('debug_log').map((c) => c.args.msg).join('\n'), /\[error\] ui-channel frame link_claim: Error: bad claim/);
});

test('a computer\'s status goes to the lock badge, the transport, the awake flag and the tasks view in order', async () => {
  const ws = await openSocket();
  const order = [];
  ui.configureUiChannel({
    applyRunnerStatus: (ev) => order.push(['lock', ev.deviceId]),
    noteRunnerStatus: () => { order.push(['caps']); throw new Error('x'); },
    noteRunnerAwake: (ev) => order.push(['awake', ev.awake]),
    onTasksChanged: (info) => order.push(['tasks', info]),
  });
  ws.push({ type: 'runner_status', event: { deviceId: 7, online: true, awake: true } });
  store.state.view = 'tasks';
  ws.push({ type: 'runner_status', event: { deviceId: 7, online: true, awake: false } });
  ws.push({ type: 'runner_status', event: { deviceId: 8, online: false } });
  await clock.tick(0);
  assert.deepEqual(order, [
    ['lock', 7], ['caps'], ['awake', true],
    ['lock', 7], ['caps'], ['awake', false], ['tasks', { host: 7, reason: 'reconciled' }],
    ['lock', 8], ['caps'], ['awake', undefined],
  ]);
});

test('the account deleted elsewhere unpairs, clears the account and returns to the workspace view', async () => {
  const ws = await openSocket();
  store.state.view = 'settings';
  let locksCleared = 0;
  ui.configureUiChannel({ resetHostLocks: () => { locksCleared++; return false; } });
  ws.push({ type: 'account_deleted' });
  await clock.tick(0);
  assert.equal(fake.callsOf('daemon_unpair').length, 1);
  assert.deepEqual([store.state.me, store.state.devices, store.state.view, store.state.paired], [null, [], 'workspace', false]);
  assert.equal(locksCleared, 1);
});

test('sleep and wake go to the daemon; wake refreshes capabilities and tasks; other kinds are ignored', async () => {
  await started();
  const woke = [];
  ui.configureUiChannel({ refreshAllCaps: () => woke.push('caps'), reloadTasks: () => woke.push('tasks') });
  fake.push('hvn-power', { kind: 'willSleep' });
  fake.push('hvn-power', { kind: 'screenLocked' });
  fake.push('hvn-power', { kind: 'didWake' });
  await clock.tick(0);
  assert.deepEqual(fake.callsOf('power_local').map((c) => c.args),
    [{ cmd: 'power.event', args: { kind: 'willSleep' } }, { cmd: 'power.event', args: { kind: 'didWake' } }]);
  assert.deepEqual(woke, ['caps', 'tasks']);
});

test('a stale socket closing changes nothing, and frames travel only while the socket is open', async () => {
  const first = await openSocket();
  first.readyState = 3;
  ui.announceUpdating('2.0');  // dropped silently
  first.onclose({});
  await clock.tick(3000);
  const second = lastSocket();
  assert.notEqual(second, first);
  second.open();
  first.onclose({});  // late close of the old one
  await clock.tick(10_000);
  assert.equal(FakeSocket.made.length, 2, 'no reconnect for a socket that is not current');
  ui.announceUpdating();
  ui.announceUpdateReady('2.1');
  assert.deepEqual(second.sent.slice(-2), [{ type: 'host_updating', version: '' }, { type: 'host_update_ready', version: '2.1' }]);
  let asked = 0;
  ui.setRemoteUpdateHandler(() => { asked++; });
  second.push({ type: 'pc_update_request' });
  ui.setRemoteUpdateHandler('nope');
  second.push({ type: 'pc_update_request' });
  await clock.tick(0);
  assert.equal(asked, 1);
});

// ---- commands ----------------------------------------------------------------------------------

const LAYOUT = {
  dir: 'h', ratio: 0.6,
  first: {
    id: 'p1', kind: 'terminal', active: 1, sid: 's1',
    tabs: [
      { win: 3, title: 'zsh', agent: 'claude', agentState: 'working', miss: 1 },
      { kind: 'preview', url: 'http://localhost:5173', tid: 'mx1', win: 'x' },
    ],
  },
  second: {
    dir: 'v', ratio: 0.5,
    first: { id: 'p2', kind: 'ide', openPath: 'work/app/src/a.js', _dom: {} },
    second: { id: 'p3', kind: 'chat', threadId: 'th1', title: 'Fix', draft: 'half' },
  },
};

function withWorkspace() {
  store.state.workspaces = [{ id: 'w1', localPath: 'work/app' }, { id: 'w2', localPath: 'other' }];
  store.state.activeWsId = 'w2';
  store.state.view = 'settings';
  store.state.ws.w1 = { layout: LAYOUT, focusId: 'p2', surfaces: [], ports: [] };
}

test('layoutTree answers the tree\'s shapes and contents only, and brings the workspace in front', async () => {
  withWorkspace();
  const r = await ui.runUiCommandLocal('layoutTree', { ws: 'work/app' });
  assert.deepEqual(r, {
    ok: true,
    result: {
      device: 'pc', focusId: 'p2',
      tree: {
        dir: 'h', ratio: 0.6,
        first: {
          id: 'p1', kind: 'terminal', active: 1,
          tabs: [{ kind: 'term', win: 3, title: 'zsh' }, { kind: 'preview', url: 'http://localhost:5173' }],
        },
        second: {
          dir: 'v', ratio: 0.5,
          first: { id: 'p2', kind: 'ide', openPath: 'work/app/src/a.js' },
          second: { id: 'p3', kind: 'chat', threadId: 'th1', title: 'Fix' },
        },
      },
    },
  });
  assert.deepEqual([store.state.activeWsId, store.state.view], ['w1', 'workspace']);
  store.state.ws.w1.focusId = undefined;
  store.state.ws.w1.layout = { id: 'p9', kind: 'terminal', tabs: [{ win: 1 }] };
  assert.deepEqual((await ui.runUiCommandLocal('layoutTree', { ws: 'work/app' })).result,
    { tree: { id: 'p9', kind: 'terminal', tabs: [{ kind: 'term', win: 1 }], active: 0 }, focusId: null, device: 'pc' });
});

test('answers keep every key on the realtime road and only ok, result, error on the local road', async () => {
  withWorkspace();
  const ws = await openSocket();
  ui.registerUiHandler('demo', (p) => ({ ok: 1, paneId: 'p7', result: { n: p.n } }));
  ws.push({ type: 'ui_command', uiId: 'u1', cmd: 'demo', params: { n: 1 }, executor: true });
  ws.push({ type: 'ui_command', uiId: 'u2', cmd: 'demo', params: { n: 2 }, executor: false });
  ws.push({ type: 'ui_command', uiId: 'u3', cmd: 'nope', executor: true });
  ws.push({ type: 'ui_command', uiId: 'u4', cmd: 'browser.click', executor: true });
  ws.push({ type: 'ui_command', uiId: 'u5', cmd: 'layoutTree', params: { ws: 'gone' }, executor: true });
  await clock.tick(0);
  const byId = (a, b) => a.uiId.localeCompare(b.uiId);
  assert.deepEqual(ws.sent.filter((f) => f.type === 'ui_result').sort(byId), [
    { type: 'ui_result', uiId: 'u1', ok: 1, paneId: 'p7', result: { n: 1 } },
    { type: 'ui_result', uiId: 'u3', ok: false, error: '알 수 없는 명령: nope' },
    { type: 'ui_result', uiId: 'u4', ok: false, error: '알 수 없는 명령: browser.click' },
    { type: 'ui_result', uiId: 'u5', ok: false, error: '워크스페이스 없음' },
  ]);
  assert.deepEqual([store.state.activeWsId, store.state.view], ['w2', 'settings'], 'an unknown folder changes nothing');

  fake.calls.length = 0;
  fake.push('hvn-local-ui', { t: 'ui_command', uiId: 'loc-1', cmd: 'demo', params: { n: 3 } });
  fake.push('hvn-local-ui', { t: 'presence', active: true });
  fake.push('hvn-local-ui', { t: 'ui_command', uiId: 'loc-2', cmd: 'nope' });
  await clock.tick(0);
  assert.deepEqual(fake.callsOf('ui_local_send').map((c) => c.args.frame).sort(byId), [
    { t: 'ui_result', uiId: 'loc-1', ok: true, result: { n: 3 } },
    { t: 'ui_result', uiId: 'loc-2', ok: false, error: '알 수 없는 명령: nope' },
  ]);
});

test('change notices are always answered ok; a handler that returns nothing counts as ok', async () => {
  withWorkspace();
  const got = [];
  ui.configureUiChannel({
    onTasksChanged: (info) => { got.push(['tasks', info]); throw new Error('view gone'); },
    reloadIssues: () => got.push(['issues']),
    onOrchChanged: (p) => got.push(['orch', p.runIds]),
    refreshOrch: (reason) => got.push(['refresh', reason]),
    reconcilePool: async () => { got.push(['pool']); throw new Error('later'); },
  });
  const cases = [
    ['tasks.changed', { host: 3, taskIds: ['t1'], reason: 'x' }],
    ['orch.changed', { reasons: ['issues'], runIds: [1] }],
    ['orch.changed', { reason: 'runs', runIds: [2] }],
    ['automations.changed', {}],
    ['dispatch.changed', { host: 3, planId: 'p' }],
    ['power.changed', { host: 3 }],
    ['pool.changed', undefined],
    ['status.changed', { ws: 'work/app', progress: 0.5 }],
  ];
  for (const [cmd, params] of cases) {
    assert.deepEqual(await ui.handleUiCommand({ uiId: 'x', cmd, params, executor: false }), { ok: true }, cmd);
  }
  assert.deepEqual(got, [
    ['tasks', { host: 3, taskIds: ['t1'], reason: 'x' }], ['issues'], ['orch', [1]], ['orch', [2]], ['refresh', 'pool'], ['pool'],
  ]);
  const { ts, ...status } = store.wsStatus.get('work/app');
  assert.deepEqual(status, { status: [], progress: 0.5, logTail: '' });
  assert.equal(store.state.activeWsId, 'w2', 'a status notice never activates anything');
  assert.deepEqual(await ui.handleUiCommand({ cmd: 'status.changed', params: {} }), { ok: false, error: 'ws 필요' });
  ui.registerUiHandler('quiet', () => undefined);
  assert.deepEqual(await ui.runUiCommandLocal('quiet'), { ok: true });
  await assert.rejects(ui.runUiCommandLocal('browser.click'), /알 수 없는 명령: browser.click/);
});

test('layout commands: focus, ratio, workspace selection and their refusals', async () => {
  withWorkspace();
  const focused = [];
  ui.configureUiChannel({ focusPaneInput: (id) => focused.push(id) });
  const run = (cmd, params) => ui.handleUiCommand({ cmd, params });
  assert.deepEqual(await run('focusPane', { ws: 'work/app', paneId: 'zz' }), { ok: true, skipped: true });
  assert.deepEqual(await run('focusPane', { ws: 'work/app', paneId: 'p3' }), { ok: true });
  assert.deepEqual([store.state.ws.w1.focusId, focused], ['p3', ['p3']]);
  assert.deepEqual(await run('setRatio', { ws: 'work/app', path: 'first', ratio: 0.3 }), { ok: false, error: 'path 는 branch 경로 배열' });
  assert.deepEqual(await run('setRatio', { ws: 'work/app', path: ['second'], ratio: '0.3' }), { ok: false, error: 'ratio 필요' });
  assert.deepEqual(await run('setRatio', { ws: 'work/app', path: ['second'], ratio: 0.99 }), { ok: true });
  assert.deepEqual([store.state.ws.w1.layout.ratio, store.state.ws.w1.layout.second.ratio], [0.6, 0.9]);
  assert.deepEqual(await run('wsSelect', { id: 'w9' }), { ok: false, error: '워크스페이스 없음' });
  assert.deepEqual(await run('wsSelect', { id: 'w2' }), { ok: true });
  assert.equal(store.state.activeWsId, 'w2');
  const w2 = store.state.ws.w2;
  assert.deepEqual([w2.layout.kind, w2.layout.tabs, w2.focusId], ['terminal', [{ win: 'new', title: '' }], w2.layout.id],
    'a first opening seeds its layout as the workspace host does');
});

test('paths are taken relative to the workspace or to home, and targets are looked for from the focus', () => {
  const meta = { localPath: 'work/app/' };
  const cases = [
    ['src/a.js', 'work/app/src/a.js', 'src/a.js'],
    ['work/app/src/a.js', 'work/app/src/a.js', 'src/a.js'],
    ['/work/app', 'work/app', 'work/app'],
    ['work/application/x', 'work/app/work/application/x', 'work/application/x'],
    ['', null, ''],
  ];
  for (const [given, norm, rel] of cases) {
    assert.equal(ui.normPath(meta, given), norm, given);
    assert.equal(ui.relPath(meta, given), rel, given);
  }
  assert.equal(ui.normPath({ localPath: '' }, '/etc/x'), 'etc/x');

  const rt = { layout: LAYOUT, focusId: 'p3' };
  const pv = ui.findSurfaceTarget(rt, 'preview');
  assert.deepEqual([pv.leaf.id, pv.index, ui.previewSurfaceId(pv)], ['p1', 1, 'pv-mx1']);
  assert.equal(ui.findSurfaceTarget(rt, 'ide').leaf.id, 'p2');
  assert.equal(ui.findSurfaceTarget(rt, 'emulator'), null);
  const standalone = { layout: { dir: 'h', ratio: 0.5, first: LAYOUT.first, second: { id: 'p5', kind: 'preview', url: null } }, focusId: 'p5' };
  const st = ui.findSurfaceTarget(standalone, 'preview');
  assert.deepEqual([st.leaf.id, st.tab, ui.previewSurfaceId(st)], ['p5', null, 'pv-p5']);
});

test('a click in a native preview brings its tab and pane to the front', async () => {
  withWorkspace();
  store.state.ws.w1.layout = { ...LAYOUT, first: { ...LAYOUT.first, active: 0 } };
  const focused = [];
  ui.configureUiChannel({ focusPaneInput: (id) => focused.push(id) });
  await started();
  fake.push('preview-focus', { pane: 'pv-mx1' });
  fake.push('preview-focus', { pane: 'pv-none' });
  assert.equal(store.state.ws.w1.layout.first.active, 1);
  assert.equal(store.state.ws.w1.focusId, 'p1');
  assert.deepEqual(focused, ['p1']);
});

test('the local channel attaches with this window\'s keys and again once the device id is known', async () => {
  store.state.daemon = { paired: false };
  await started();
  const key = globalThis.localStorage.getItem('hvn.deviceKey');
  assert.deepEqual(fake.callsOf('ui_local_start').map((c) => c.args.args),
    [{ clientKey: key, deviceId: null, kind: 'pc', foreground: true }]);
  store.state.daemon = { ...DAEMON };
  store.emit();
  await clock.tick(0);
  store.emit();
  await clock.tick(0);
  const attaches = fake.callsOf('ui_local_start').map((c) => c.args.args.deviceId);
  assert.equal(attaches.filter((id) => id === 42).length, 1);
});

test('layoutSplit adds the pane beside its target and answers its id on the realtime road only', async () => {
  withWorkspace();
  const ws = await openSocket();
  ws.push({ type: 'ui_command', uiId: 'r1', cmd: 'layoutSplit', executor: true,
    params: { ws: 'work/app', type: 'preview', url: ':5173', direction: 'bottom' } });
  await clock.tick(0);
  const answer = ws.sent.find((f) => f.uiId === 'r1');
  const rt = store.state.ws.w1;
  const branch = rt.layout.second.first;
  assert.deepEqual([branch.dir, branch.first.id, branch.second.kind, branch.second.url], ['v', 'p2', 'preview', 'http://localhost:5173']);
  assert.deepEqual(answer, { type: 'ui_result', uiId: 'r1', ok: true, paneId: branch.second.id });
  assert.equal(rt.focusId, branch.second.id);

  fake.push('hvn-local-ui', { t: 'ui_command', uiId: 'loc-9', cmd: 'layoutSplit',
    params: { ws: 'work/app', type: 'ide', path: 'src/a.js', direction: 'left', paneId: 'p1' } });
  await clock.tick(0);
  assert.deepEqual(fake.callsOf('ui_local_send').at(-1).args.frame, { t: 'ui_result', uiId: 'loc-9', ok: true });
  const left = rt.layout.first;
  assert.deepEqual([left.dir, left.first.id, left.second.kind, left.second.openPath], ['h', 'p1', 'ide', 'work/app/src/a.js']);

  const run = (params) => ui.handleUiCommand({ cmd: 'layoutSplit', params: { ws: 'work/app', ...params } });
  const term = await run({ type: 'terminal', paneId: 'p3', direction: 'down' });
  assert.deepEqual(findLeaf(rt.layout, term.paneId).tabs, [{ win: 'new', title: '' }]);
  assert.deepEqual(await run({ type: 'map' }), { ok: false, error: '알 수 없는 type: map' });
  assert.deepEqual(await run({ type: 'chat', paneId: 'zz' }), { ok: false, error: 'pane 없음: zz' });
  rt.layout = null;
  assert.deepEqual(await run({ type: 'chat' }), { ok: false, error: '분할할 pane 없음' });
});


test('declared hooks: an unknown name or the pane lookup of the pane view is refused; a required one missing stops the start', async () => {
  assert.throws(() => ui.configureUiChannel({ refreshAllCap: () => {} }), /ui-channel: unknown hook "refreshAllCap"/);
  // The pane view's lookup answers {pane, tabIndex}: it is not a hook of the channel, which finds
  // a preview's owner in the store's layouts itself.
  assert.throws(() => ui.configureUiChannel({ paneForPreviewId: () => null }), /unknown hook "paneForPreviewId"/);
  assert.throws(() => ui.configureUiChannel({ focusPaneInput: 'p1' }), /must be a function/);
  const bare = await import(`../../../../frontend/js/channels/ui-channel.js?case=${++fresh}`);
  const { refreshAllCaps, ...rest } = REQUIRED_HOOKS;
  bare.configureUiChannel(rest);
  assert.throws(() => bare.startUiChannel(), /required hook\(s\) not wired: refreshAllCaps/);
  assert.equal(fake.callsOf('ui_stream_url').length, 0, 'nothing started');
  // A missing optional hook is a no-op: the address rule falls back to the text, wake to no task reload.
  bare.configureUiChannel({ refreshAllCaps: () => {} });
  bare.startUiChannel();
  assert.equal(bare.resolveUrl(' example.com/a '), 'example.com/a');
  fake.push('hvn-power', { kind: 'didWake' });
  await clock.tick(0);
  assert.equal(fake.callsOf('power_local').length, 1);
});

test('a click in the second preview tab of a pane brings that tab to the front', async () => {
  withWorkspace();
  const first = { ...LAYOUT.first, active: 0, tabs: [...LAYOUT.first.tabs, { kind: 'preview', url: 'http://localhost:3000', tid: 'mx2' }] };
  store.state.ws.w1.layout = { ...LAYOUT, first };
  await started();
  fake.push('preview-focus', { pane: 'pv-mx2' });
  assert.deepEqual([store.state.ws.w1.layout.first.active, store.state.ws.w1.focusId], [2, 'p1']);
});

test('an error answer echoes at most a few hundred characters of the name it was sent', async () => {
  withWorkspace();
  const huge = 'x'.repeat(5_000_000);
  const cases = [
    [{ cmd: huge }, '알 수 없는 명령: '],
    [{ cmd: 'browser.' + huge }, '알 수 없는 명령: browser.'],
    [{ cmd: 'layoutSplit', params: { ws: 'work/app', type: huge } }, '알 수 없는 type: '],
    [{ cmd: 'layoutSplit', params: { ws: 'work/app', type: 'terminal', paneId: huge } }, 'pane 없음: '],
  ];
  for (const [frame, prefix] of cases) {
    const r = await ui.handleUiCommand(frame);
    assert.equal(r.ok, false);
    assert.ok(r.error.startsWith(prefix + 'x'), r.error.slice(0, 40));
    assert.ok(r.error.length <= prefix.length + 300, `${prefix}: ${r.error.length} characters`);
  }
  await assert.rejects(ui.runUiCommandLocal(huge), (e) => e.message.length < 400);
});
test('a burst of pushed splits stops at the nesting limit and the minimum pane size with an error answer', async () => {
  withWorkspace();
  const rt = store.state.ws.w1;
  const run = (params) => ui.handleUiCommand({ cmd: 'layoutSplit', params: { ws: 'work/app', type: 'terminal', ...params } });
  const answers = [];
  for (let i = 0; i < 24; i++) answers.push(await run({ direction: i % 2 ? 'down' : 'right' }));
  const ok = answers.filter((a) => a.ok).length;
  assert.ok(ok > 0 && ok < 24, String(ok));
  assert.ok(treeDepth(rt.layout) <= MAX_DEPTH, 'depth ' + treeDepth(rt.layout));
  assert.deepEqual(answers.at(-1), { ok: false, error: '분할 단계가 너무 깊어 분할할 수 없음' });
  // Against the drawn size: a 1000 × 600 area gives room for three side-by-side halvings of 120 px.
  rt.layout = { id: 'a', kind: 'terminal', tabs: [], active: 0 };
  rt.focusId = 'a';
  store.setLayoutArea(1000, 600);
  try {
    const sizes = [];
    for (let i = 0; i < 5; i++) sizes.push((await run({ direction: 'right' })).error ?? 'ok');
    assert.deepEqual(sizes, ['ok', 'ok', 'ok', 'pane 이 너무 작아 분할할 수 없음', 'pane 이 너무 작아 분할할 수 없음']);
  } finally {
    store.setLayoutArea(0, 0);
  }
});

