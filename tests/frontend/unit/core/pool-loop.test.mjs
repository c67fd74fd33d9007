// The store's pool loop against a scripted bridge and a fake clock: the 7 s reconciliation and its
// log lines, adoption reservations, and closing panes that share terminals.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeBridge } from '../../support/fake_bridge.mjs';
import { installFakeClock } from '../../support/fake_clock.mjs';

let fake;
let clock;
let store;
let fresh = 0;
let windows;
let seen;

const P = (id, ...wins) => ({ id, kind: 'terminal', tabs: wins.map((w) => ({ win: w, title: '' })), active: 0 });
const H = (first, second) => ({ dir: 'h', ratio: 0.5, first, second });
const WS = { id: 'w1', localPath: 'work/app', hostDeviceId: null };
const lines = () => fake.callsOf('debug_log').map((c) => c.args.msg);
const wins = (l) => l.tabs.map((t) => t.win);

beforeEach(async () => {
  windows = [];
  fake = createFakeBridge({
    tmux_list_windows: () => windows.map((index) => ({ index, name: `터미널 ${index}`, command: 'zsh' })),
    tmux_kill_window: null, debug_log: null, ui_state_save: null,
  });
  globalThis.__HALVANE__ = fake.bridge;
  clock = installFakeClock();
  store = await import(`../../../../frontend/js/core/store.js?case=${++fresh}`);
  seen = { redraws: [], checks: 0 };
  store.configureStore({
    attachedWin: () => null,
    redrawPanes: (ids) => seen.redraws.push([...ids].sort()),
    checkAttachments: () => { seen.checks += 1; },
  });
  store.state.workspaces = [{ ...WS }];
  store.state.activeWsId = 'w1';
});
afterEach(() => clock.uninstall());

test('every 7 s: a terminal closed elsewhere goes after the second missing listing, with the fixed log lines', async () => {
  store.state.ws.w1 = { layout: P('a', 1, 2), focusId: 'a' };
  windows = [1];
  const stop = store.startPoolLoop();
  await clock.tick(6999);
  assert.equal(fake.callsOf('tmux_list_windows').length, 0);
  await clock.tick(1);
  assert.deepEqual(fake.callsOf('tmux_list_windows')[0].args, { localPath: 'work/app' });
  assert.deepEqual(wins(store.state.ws.w1.layout), [1, 2], 'one missing listing is not enough');
  await clock.tick(7000);
  assert.deepEqual(wins(store.state.ws.w1.layout), [1]);
  assert.deepEqual(lines(), ['reconcile: 탭 win=2 목록 부재 — 1틱 유예', 'reconcile: 탭 제거 win=2 pane=a (2틱 연속 목록 1개에 없음)']);
  assert.deepEqual(seen.redraws.at(-1), ['a']);
  assert.equal(seen.checks, 2, 'the attachment watchdog runs after each tick that proceeds');
  // A failed listing skips the tick; an empty list is trusted.
  fake.fail('tmux_list_windows', 'tmux: no server');
  await clock.tick(7000);
  assert.deepEqual(wins(store.state.ws.w1.layout), [1]);
  assert.equal(seen.checks, 2);
  stop();
  await clock.tick(21000);
  assert.equal(fake.callsOf('tmux_list_windows').length, 3);
});

test('reconciliation never overlaps itself and is skipped where it must not list', async () => {
  store.state.ws.w1 = { layout: P('a', 1), focusId: 'a' };
  windows = [1, 5];
  const held = fake.hold('tmux_list_windows');
  const first = store.reconcilePool();
  store.reconcilePool();
  await clock.tick(0);
  assert.equal(held.pending(), 1);
  fake.answer('tmux_list_windows', () => windows.map((index) => ({ index, name: `터미널 ${index}`, command: 'zsh' })));
  held.resolve([{ index: 1, name: 'a' }, { index: 5, name: 'b' }]);
  await first;
  assert.deepEqual(wins(store.state.ws.w1.layout), [1, 5], 'an unplaced terminal is adopted');
  assert.deepEqual(lines(), ['reconcile: 탭 편입 5 → pane=a']);

  const before = fake.callsOf('tmux_list_windows').length;
  const skipped = [
    () => { store.state.view = 'settings'; },
    () => { store.state.workspaces = [{ ...WS, localPath: '' }]; },
    () => { store.state.workspaces = [{ ...WS, hostDeviceId: 9 }]; store.state.currentDeviceId = 4; },
    () => { store.state.workspaces = [{ ...WS, compute: 'cloud' }]; },
  ];
  for (const set of skipped) {
    store.state.view = 'workspace';
    store.state.workspaces = [{ ...WS }];
    store.state.currentDeviceId = null;
    set();
    await store.reconcilePool();
  }
  assert.equal(fake.callsOf('tmux_list_windows').length, before);
});

test('shared surfaces are reconciled against the daemon\'s list only when it answers one', async () => {
  store.state.ws.w1 = { layout: P('a', 1), focusId: 'a' };
  windows = [1];
  const passes = [];
  store.configureStore({ reconcileSurfaces: (w, rt, items) => { passes.push(items); return []; }, syncSurfaces: () => {} });
  for (const [reply, want] of [
    [{ items: [] }, [[]]],
    [{ items: [{ id: 's1', kind: 'preview' }] }, [[{ id: 's1', kind: 'preview' }]]],
    [{ cmd: 'surface.list' }, []],  // a daemon answering without a list
    [null, []],
  ]) {
    passes.length = 0;
    fake.answer('surface_local', () => reply);
    await store.reconcilePool();
    assert.deepEqual(passes, want, JSON.stringify(reply));
  }
});

test('adoption reserves a free pool terminal for 5 s; a listing failure adopts nothing', async () => {
  store.state.ws.w1 = { layout: P('a', 1), focusId: 'a' };
  windows = [1, 2, 3];
  const w = store.state.workspaces[0];
  assert.deepEqual(await store.claimPoolWin(w), { index: 2, name: '터미널 2' });
  assert.deepEqual(await store.claimPoolWin(w), { index: 3, name: '터미널 3' });
  assert.equal(await store.claimPoolWin(w), null);
  await clock.tick(5000);
  assert.deepEqual(await store.claimPoolWin(w), { index: 2, name: '터미널 2' });
  fake.fail('tmux_list_windows', 'down');
  await clock.tick(5000);
  assert.equal(await store.claimPoolWin(w), null);
});

test('closing panes kills only terminals no other pane shows; the last close leaves an empty pane', async () => {
  store.state.ws.w1 = { layout: H(P('a', 7, 8), P('b', 7)), focusId: 'a' };
  store.closePane('w1', 'a');
  await clock.tick(0);
  assert.deepEqual(fake.callsOf('tmux_kill_window').map((c) => c.args), [{ localPath: 'work/app', index: 8 }]);
  assert.deepEqual([store.state.ws.w1.layout.id, store.state.ws.w1.focusId], ['b', 'b']);
  store.closePane('w1', 'b');
  await clock.tick(0);
  assert.deepEqual(fake.callsOf('tmux_kill_window').map((c) => c.args.index), [8, 7]);
  const rest = store.state.ws.w1.layout;
  assert.deepEqual([rest.kind, rest.tabs, store.state.ws.w1.focusId], ['terminal', [], rest.id]);
});

test('splitting asks for a new terminal or makes a leaf of the kind; ratios are clamped', () => {
  store.state.ws.w1 = { layout: P('a', 1), focusId: 'a' };
  const id = store.splitPane('a', 'h', 'terminal', { fresh: true, launchAgent: 'claude', launchArgs: [] });
  const t = store.state.ws.w1.layout;
  assert.deepEqual([t.dir, t.ratio, t.first.id, t.second.id, store.state.ws.w1.focusId], ['h', 0.5, 'a', id, id]);
  assert.deepEqual(t.second.tabs, [{ win: 'new', title: '', fresh: true, launchAgent: 'claude' }]);
  const pv = store.splitFocused('v', 'preview', { url: 'http://localhost:5173' });
  assert.equal(store.state.ws.w1.layout.second.second.id, pv);
  assert.equal(store.state.ws.w1.layout.second.second.url, 'http://localhost:5173');
  for (const [r, want] of [[0.05, 0.1], [0.95, 0.9], [0.3, 0.3]]) {
    store.setRatio([], r);
    assert.equal(store.state.ws.w1.layout.ratio, want);
  }
  assert.equal(store.splitPane('nope', 'h', 'terminal'), null);
});
