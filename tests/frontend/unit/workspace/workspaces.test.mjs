// The workspace model on its own: the offline cache rule, which PC is looked at, display order,
// pins and local names, the offline gate, the new-workspace flow's choices and the host binding.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeBridge } from '../../support/fake_bridge.mjs';

// A bridge installed before the modules load; each test scripts its own answers.
let fake = createFakeBridge({});
globalThis.__HALVANE__ = { invoke: (...a) => fake.bridge.invoke(...a), listen: (...a) => fake.bridge.listen(...a), dialog: { open: (...a) => fake.bridge.invoke('dialog_open', ...a) } };
const stored = new Map();
globalThis.localStorage = {
  getItem: (k) => (stored.has(k) ? stored.get(k) : null),
  setItem: (k, v) => { stored.set(k, String(v)); },
  removeItem: (k) => { stored.delete(k); },
};

const store = await import('../../../../frontend/js/core/store.js');
const ws = await import('../../../../frontend/js/workspace/workspaces.js');
const nw = await import('../../../../frontend/js/workspace/new-workspace.js');
const { dropGroup } = await import('../../../../frontend/js/workspace/sidebar.js');
const { state, wsPrefs } = store;

const toasts = [];
ws.configureWorkspaces({ toast: (text) => toasts.push(text), taskWsRemoved: () => toasts.push('task gone') });

const settle = () => new Promise((r) => setImmediate(r));

beforeEach(() => {
  fake = createFakeBridge({ debug_log: null, ui_state_save: null, path_exists: true, ports_local: { ports: [] } });
  stored.clear();
  toasts.length = 0;
  Object.assign(state, {
    workspaces: [], wsStale: null, wsError: null, activeWsId: null, ws: {}, devices: [], currentDeviceId: null,
    activeDeviceId: null, view: 'workspace', paired: true, creatingWs: false, notifications: [],
  });
  Object.assign(wsPrefs, { order: [], pinned: [], color: {}, rename: {}, seeded: [] });
});

const W = (id, host, extra = {}) => ({ id, name: id, compute: 'local', localPath: id, hostDeviceId: host, ...extra });

test('a stale list keeps only this PC\'s workspace active and falls back to this PC\'s first', async () => {
  state.currentDeviceId = 1;
  state.activeWsId = 'other';
  fake.answer('fetch_workspaces', {
    stale: true, cachedAt: 5,
    workspaces: [W('other', 2), W('.halvane/worktrees/t1', 1), W('mine', 1), W('old', null)],
  });
  await ws.loadWorkspaces();
  assert.deepEqual(state.wsStale, { cachedAt: 5 });
  assert.equal(state.activeWsId, 'mine', 'another PC\'s workspace is cleared; task workspaces are never chosen');
  assert.ok(state.ws.mine, 'the chosen workspace\'s runtime is prepared');

  // With this PC's id unknown only host-less records count as this PC's in the strict form.
  state.currentDeviceId = null;
  state.activeWsId = null;
  fake.answer('fetch_workspaces', { stale: true, cachedAt: 5, workspaces: [W('other', 2), W('old', null)] });
  await ws.loadWorkspaces();
  assert.equal(state.activeWsId, 'old');

  // Opening another PC's workspace while stale is refused with the offline text.
  assert.equal(ws.setActive('other'), false);
  assert.equal(state.activeWsId, 'old');
  assert.match(toasts.at(-1), /다른 기기의 워크스페이스 열기/);
});

test('a failed load keeps the old list; a vanished task workspace switches to the task view', async () => {
  state.workspaces = [W('a', null), W('.halvane/worktrees/t', null)];
  state.activeWsId = '.halvane/worktrees/t';
  fake.fail('fetch_workspaces', 'network down');
  await ws.loadWorkspaces();
  assert.equal(state.wsError, 'network down');
  assert.equal(state.workspaces.length, 2);
  fake.answer('fetch_workspaces', [W('a', null)]);
  await ws.loadWorkspaces();
  assert.equal(state.view, 'tasks');
  assert.deepEqual(toasts, ['task gone']);
  assert.equal(state.activeWsId, 'a');
});

test('the meta refresh keeps the ports a workspace listens on, whichever shape its daemon answers', async () => {
  const { ownPorts } = await import('../../../../frontend/js/agents/port-rules.js');
  state.currentDeviceId = 1;
  state.workspaces = [W('here', 1), W('far', 2)];
  const table = [
    ['current shape', { data: { items: [{ port: 5173, pid: 4, command: 'vite' }], others: [{ port: 8080, pid: 5, command: 'docker-proxy' }] } }, [5173]],
    ['older daemon', { data: { ports: [3000] } }, [3000]],
    ['older daemon, no envelope', { ports: [4000, 4001] }, [4000, 4001]],
    ['no ports', { data: { items: [], others: [{ port: 8080 }] } }, []],
  ];
  for (const [name, answer, want] of table) {
    fake.answer('ports_local', answer);
    fake.answer('back_api', answer);
    await ws.refreshWsMeta();
    assert.deepEqual(ownPorts(state.ws.here.ports), want, `this PC: ${name}`);
    assert.deepEqual(ownPorts(state.ws.far.ports), want, `another PC: ${name}`);
  }
  fake.fail('ports_local', 'daemon down');
  await ws.refreshWsMeta();
  assert.deepEqual(ownPorts(state.ws.here.ports), [], 'a failure empties the list');
});

test('the chosen PC falls back from a vanished stored PC to this PC, then the first; switching to a PC without workspaces clears the active one', () => {
  const pcs = [{ id: 7, name: 'a' }, { id: 8, name: 'b', isCurrent: true }, { id: 9, role: 'controller' }, { id: 10, runnerKind: 'cloud' }];
  state.devices = pcs;
  localStorage.setItem(ws.ACTIVE_DEVICE_KEY, '99');
  assert.equal(ws.activeDeviceId(), 8);
  state.devices = pcs.map((d) => ({ ...d, isCurrent: false }));
  assert.equal(ws.activeDeviceId(), 7);
  assert.deepEqual(ws.pcDevices().map((d) => d.id), [7, 8]);

  state.currentDeviceId = 8;
  state.workspaces = [W('x', 7), W('y', 8), W('z', null)];
  assert.deepEqual(ws.workspacesForDevice(8).map((w) => w.id), ['y', 'z'], 'a host-less record is this PC\'s');
  state.activeWsId = 'y';
  state.devices.push({ id: 11, name: 'empty' });
  ws.setActiveDevice(11);
  assert.equal(state.activeWsId, null, 'the header must not keep another PC\'s workspace');
  assert.equal(localStorage.getItem(ws.ACTIVE_DEVICE_KEY), '11');

  // Back on a PC, its last opened workspace comes back.
  ws.setActive('z');
  ws.setActiveDevice(7);
  ws.setActiveDevice(8);
  assert.equal(state.activeWsId, 'z');
});

test('order, pins, moves and local names', () => {
  state.workspaces = [W('a', null), W('b', null), W('c', null), W('d', null)];
  const ids = () => ws.sortedWorkspaces().map((w) => w.id);
  ws.togglePinWs('c');
  assert.deepEqual(ids(), ['c', 'a', 'b', 'd']);
  ws.moveWs('c', 'up');
  ws.moveWs('d', 'down');
  assert.deepEqual(ids(), ['c', 'a', 'b', 'd'], 'either end stays put');
  ws.moveWs('d', 'top');
  assert.deepEqual(ids(), ['c', 'd', 'a', 'b'], 'top goes in front of the pinned too; pins still sort first');

  // Dropping an unpinned workspace between pinned ones pins it, so it stays where it was dropped.
  ws.togglePinWs('d');
  assert.deepEqual(ids(), ['d', 'c', 'a', 'b']);
  dropGroup('b', 'c', true);
  assert.deepEqual(ids(), ['d', 'c', 'b', 'a']);
  assert.ok(ws.wsPinned('b'));
  dropGroup('c', 'a', true);
  assert.deepEqual(ids(), ['d', 'b', 'a', 'c']);
  assert.equal(ws.wsPinned('c'), false, 'and the reverse unpins');

  // Vanished ids leave the order and the pins.
  state.workspaces = state.workspaces.filter((w) => w.id !== 'b');
  ws.sortedWorkspaces();
  assert.equal(wsPrefs.order.includes('b'), false);
  assert.equal(wsPrefs.pinned.includes('b'), false);

  for (const [input, shown] of [['  Mine  ', 'Mine'], ['   ', 'a'], ['x'.repeat(100), 'x'.repeat(80)], ['가'.repeat(81), '가'.repeat(80)]]) {
    ws.renameWs('a', input);
    assert.equal(ws.wsDisplayName(ws.wsById('a')), shown, JSON.stringify(input));
  }
});

test('creating on this PC: the same folder again opens it without the backend; a new folder is bound to this PC', async () => {
  state.currentDeviceId = 42;
  state.workspaces = [W('proj', 42, { localPath: 'code/proj' })];
  fake.answer('dialog_open', '/home/u/code/proj/');
  await nw.createLocalWorkspace();
  assert.equal(state.activeWsId, 'proj');
  assert.equal(fake.callsOf('create_workspace').length, 0);

  fake.answer('dialog_open', '/home/u/new');
  fake.answer('create_workspace', { id: 'n1', name: 'new', localPath: 'new', hostDeviceId: null });
  fake.answer('fetch_workspaces', [W('proj', 42, { localPath: 'code/proj' })]);
  await nw.createLocalWorkspace();
  assert.deepEqual(fake.callsOf('create_workspace').map((c) => c.args), [{ absPath: '/home/u/new' }]);
  const made = ws.wsById('n1');
  assert.equal(made.hostDeviceId, 42);
  assert.equal(state.activeWsId, 'n1');
  assert.equal(state.creatingWs, false);

  // While stale, adding is refused by the offline gate before any chooser opens.
  state.wsStale = { cachedAt: 1 };
  const before = fake.callsOf('dialog_open').length;
  await nw.createLocalWorkspace();
  assert.equal(fake.callsOf('dialog_open').length, before);
  assert.match(toasts.at(-1), /워크스페이스 추가/);
});

test('an offline target PC with a fresh list is told as a toast', async () => {
  state.currentDeviceId = 1;
  fake.answer('fetch_devices', { devices: [{ id: 1, isCurrent: true, online: true }, { id: 2, name: 'Desk', online: false }] });
  await nw.openNewWorkspace(2);
  assert.equal(toasts.length, 1);
  assert.match(toasts[0], /Desk 에 워크스페이스 추가/);
  assert.equal(fake.callsOf('dialog_open').length, 0);
});

test('host binding claims host-less and orphaned folders that exist here, never those of an online PC', async () => {
  state.currentDeviceId = 1;
  state.workspaces = [W('none', null), W('gone', 5), W('online', 6), W('absent', null, { localPath: 'nothere' })];
  fake.answer('fetch_devices', { devices: [{ id: 6, online: true }, { id: 5, online: false }] });
  fake.answer('path_exists', (args) => args.rel !== 'nothere');
  fake.answer('claim_workspace', () => ({ hostDeviceId: 1 }));
  await nw.reconcileWorkspaceHosts();
  assert.deepEqual(fake.callsOf('claim_workspace').map((c) => c.args.wsId).sort(), ['gone', 'none']);
  assert.equal(ws.wsById('online').hostDeviceId, 6);
  assert.equal(ws.wsById('gone').hostDeviceId, 1);

  // A failing device fetch limits the run to host-less workspaces; a stale list skips it all.
  state.workspaces = [W('none2', null), W('gone2', 5)];
  fake.fail('fetch_devices', 'down');
  await nw.reconcileWorkspaceHosts();
  assert.deepEqual(fake.callsOf('claim_workspace').map((c) => c.args.wsId).slice(2), ['none2']);
  state.wsStale = { cachedAt: 1 };
  state.workspaces = [W('none3', null)];
  await nw.reconcileWorkspaceHosts();
  assert.equal(fake.callsOf('claim_workspace').length, 3);
  await settle();
});
