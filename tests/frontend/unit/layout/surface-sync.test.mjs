// Shared surfaces in step with the daemon's record, against the fake daemon's own surface records
// behind the relay command and a fake clock.
import { test, before, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { createFakeBridge } from '../../support/fake_bridge.mjs';
import { installFakeClock } from '../../support/fake_clock.mjs';

const require = createRequire(import.meta.url);

let fake;
let clock;
let store;
let sync;
let daemon;
let wsSeq = 0;
let cwd;

before(async () => {
  clock = installFakeClock();
  fake = createFakeBridge({ debug_log: null, ui_state_save: null });
  globalThis.__HALVANE__ = fake.bridge;
  store = await import('../../../../frontend/js/core/store.js');
  sync = await import('../../../../frontend/js/layout/surface-sync.js');
  store.configureStore({ syncSurfaces: sync.scheduleSync });
});
after(() => clock.uninstall());

// A fresh daemon and workspace for every test.
beforeEach(() => {
  daemon = require(`../../../support/fake_daemon/surfaces.js`);
  fake.answer('surface_local', (args) => {
    const r = daemon.surfaceReply(args.cmd, args.args);
    if (!r.ok) throw `${r.code}: ${r.error}`;
    return r.result;
  });
  fake.calls.length = 0;
  wsSeq += 1;
  cwd = `work/s${wsSeq}`;
  store.state.workspaces = [{ id: `w${wsSeq}`, localPath: cwd, hostDeviceId: null }];
  store.state.activeWsId = `w${wsSeq}`;
});

const T = (id, ...tabs) => ({ id, kind: 'terminal', tabs, active: 0 });
const rt = () => store.state.ws[store.state.activeWsId];
const methods = () => fake.callsOf('surface_local').map((c) => c.args.cmd + (c.args.args.id ? ' ' + c.args.args.id : ''));
const record = () => daemon.surfacesControl({ cwd });
const lines = () => fake.callsOf('debug_log').map((c) => c.args.msg);
const settle = () => clock.tick(400);

test('a preview is registered once, updated once per change and removed once when closed', async () => {
  store.state.ws[store.state.activeWsId] = { layout: T('a', { win: 1 }, { kind: 'preview', url: 'http://a.test/', tid: 'mx1' }), focusId: 'a' };
  store.emit();
  store.emit();
  await settle();
  assert.deepEqual(methods(), ['surface.add mx1']);
  assert.equal(rt().layout.tabs[1].sid, 'mx1', 'the shared id is kept in the layout');
  rt().layout.tabs[1].url = 'http://b.test/';
  store.emit();
  await settle();
  store.emit();
  await settle();
  assert.deepEqual(methods(), ['surface.add mx1', 'surface.update mx1']);
  assert.equal(record()[0].url, 'http://b.test/');
  rt().layout.tabs.pop();
  store.emit();
  await settle();
  assert.deepEqual(methods(), ['surface.add mx1', 'surface.update mx1', 'surface.remove mx1']);
  assert.deepEqual(record(), []);
});

test('a second agent-PC screen of one guest system takes the stored id and is not registered again', async () => {
  daemon.surfacesControl({ cwd, items: [{ id: 'scr1', kind: 'emulator', deviceId: 'desktop:linux', title: 'Linux · VM' }] });
  store.state.ws[store.state.activeWsId] = { layout: T('a', { kind: 'emulator', deviceId: 'desktop:linux', metaName: 'Linux · VM', tid: 'mx9' }), focusId: 'a' };
  store.emit();
  await settle();
  assert.equal(rt().layout.tabs[0].sid, 'scr1');
  store.emit();
  await settle();
  assert.deepEqual(methods(), ['surface.add mx9']);
  assert.deepEqual(record().map((x) => x.id), ['scr1']);
});

test('closed on another device: closed here after the second reconciliation; duplicates at once', async () => {
  const leafPv = { id: 'p', kind: 'preview', url: 'http://x.test/' };
  store.state.ws[store.state.activeWsId] = {
    layout: { dir: 'h', ratio: 0.5, first: T('a', { win: 1 }, { kind: 'ide', openPath: 'a.js', tid: 'mx2' }), second: leafPv },
    focusId: 'a',
  };
  store.emit();
  await settle();
  assert.deepEqual(record().map((x) => x.id).sort(), ['mx2', 'p']);
  const meta = store.state.workspaces[0];
  daemon.surfacesControl({ cwd, items: [] });
  let touched = sync.reconcile(meta, rt(), record());
  assert.equal(touched.size, 0);
  assert.ok(rt().layout.dir, 'the first missing listing changes nothing');
  touched = sync.reconcile(meta, rt(), record());
  assert.deepEqual([...touched].sort(), ['*', 'a']);
  assert.deepEqual([rt().layout.id, rt().layout.tabs.map((t) => t.win)], ['a', [1]]);
  assert.deepEqual(lines().filter((l) => l.startsWith('surface:')), [
    'surface: sid=mx2 목록 부재 — 1틱 유예', 'surface: sid=p 목록 부재 — 1틱 유예',
    'surface: 탭 닫음 sid=mx2 (다른 기기가 닫음)', 'surface: pane 닫음 p (다른 기기가 닫음)',
  ]);
  // Two agent-PC screens for one guest system: the second goes without waiting.
  rt().layout.tabs.push({ kind: 'emulator', deviceId: 'desktop:linux', tid: 'e1', sid: 'e1' },
    { kind: 'emulator', deviceId: 'desktop:linux', tid: 'e2', sid: 'e2' });
  sync.reconcile(meta, rt(), [{ id: 'e1', kind: 'emulator', deviceId: 'desktop:linux' }, { id: 'e2', kind: 'emulator', deviceId: 'desktop:linux' }]);
  assert.deepEqual(rt().layout.tabs.map((t) => t.sid ?? t.win), [1, 'e1']);
});

test('opened elsewhere: taken in as a tab of the focused terminal pane and not echoed back', async () => {
  store.state.ws[store.state.activeWsId] = { layout: { dir: 'h', ratio: 0.5, first: T('a', { win: 1 }), second: T('b', { win: 2 }) }, focusId: 'b' };
  store.emit();
  await settle();
  assert.deepEqual(methods(), []);
  daemon.surfacesControl({ cwd, items: [
    { id: 'pv7', kind: 'preview', url: 'http://y.test/' },
    { id: 'c-t1', kind: 'chat', threadId: 't1', title: 'Fix' },
    { id: 'x', kind: 'chat' },
    { id: 'pc', kind: 'emulator', deviceId: 'desktop:macos' },
  ] });
  const touched = sync.reconcile(store.state.workspaces[0], rt(), record());
  assert.deepEqual([...touched], ['b']);
  assert.deepEqual(rt().layout.second.tabs.slice(1).map((t) => [t.kind, t.sid, t.url ?? t.threadId ?? t.metaName]),
    [['preview', 'pv7', 'http://y.test/'], ['chat', 'c-t1', 't1'], ['emulator', 'pc', '에이전트 PC']]);
  assert.ok(lines().includes('surface: 편입 preview:pv7, chat:c-t1, emulator:pc'));
  store.emit();
  await settle();
  assert.deepEqual(methods(), [], 'the next outward sync sends nothing for them');
  // The same conversation opened on two devices is one record.
  assert.deepEqual(record().filter((x) => x.kind === 'chat').map((x) => x.id), ['c-t1', 'x']);
});

test('a surface whose registration is in flight is not closed by an inward pass', async () => {
  store.state.ws[store.state.activeWsId] = { layout: T('a', { win: 1 }, { kind: 'preview', url: null, tid: 'mx5' }), focusId: 'a' };
  const held = fake.hold('surface_local');
  store.emit();
  await settle();
  const meta = store.state.workspaces[0];
  sync.reconcile(meta, rt(), []);
  sync.reconcile(meta, rt(), []);
  assert.equal(rt().layout.tabs.length, 2);
  held.reject('DAEMON_OFFLINE: down');
  await clock.tick(0);
  assert.ok(lines().includes('surface: add 실패 sid=mx5 DAEMON_OFFLINE: down'));
  // Never registered by this device: still protected.
  sync.reconcile(meta, rt(), []);
  sync.reconcile(meta, rt(), []);
  assert.equal(rt().layout.tabs.length, 2);
});

// A daemon that started afresh keeps no record of what this page registered: its lists without
// them close nothing here, and the surfaces are registered again under their ids.
test('a record that lost what this page registered: registered again, never closed as if closed elsewhere', async () => {
  const leafPv = { id: 'p', kind: 'preview', url: 'http://x.test/' };
  store.state.ws[store.state.activeWsId] = {
    layout: { dir: 'h', ratio: 0.5, first: T('a', { win: 1 }, { kind: 'ide', openPath: 'a.js', tid: 'mx2' },
      { kind: 'chat', threadId: 't1', title: 'Fix', tid: 'mx3' }), second: leafPv },
    focusId: 'a',
  };
  store.emit();
  await settle();
  const meta = store.state.workspaces[0];
  const ids = () => record().map((x) => x.id).sort();
  assert.deepEqual(ids(), ['c-t1', 'mx2', 'p']);
  const shown = () => [rt().layout.dir, rt().layout.first.tabs.map((t) => t.sid ?? t.win), rt().layout.second.sid];
  const whole = [rt().layout.dir, [1, 'mx2', 'c-t1'], 'p'];
  const restart = [
    // The app started the daemon again and the page hears of it.
    ['a daemon that came back', [], () => sync.forgetRegistered()],
    // Nobody said so, but an update answers that the record does not know the surface.
    ['an update answered NOT_FOUND', ['c-t1', 'mx2'], async () => {
      leafPv.url = 'http://x2.test/';
      store.emit();
      await settle();
    }],
  ];
  for (const [name, kept, how] of restart) {
    daemon.surfacesControl({ cwd, items: record().filter((x) => kept.includes(x.id)) });
    await how();
    for (let i = 0; i < 3; i++) sync.reconcile(meta, rt(), record());
    assert.deepEqual(shown(), whole, `${name}: nothing closed`);
    await settle();
    await settle();
    assert.deepEqual(ids(), ['c-t1', 'mx2', 'p'], `${name}: registered again`);
    for (let i = 0; i < 3; i++) sync.reconcile(meta, rt(), record());
    assert.deepEqual(shown(), whole, name);
    assert.ok(!lines().some((l) => l.includes('다른 기기가 닫음')), name);
  }
  assert.equal(record().find((x) => x.id === 'p').url, 'http://x2.test/');
  // Removed from the record by another device, it still closes here.
  daemon.surfacesControl({ cwd, items: record().filter((x) => x.id !== 'p') });
  sync.reconcile(meta, rt(), record());
  sync.reconcile(meta, rt(), record());
  assert.deepEqual([rt().layout.id, rt().layout.tabs.map((t) => t.sid ?? t.win)], ['a', [1, 'mx2', 'c-t1']]);
});
