// The small window and desktop modules: shell quoting of dropped paths, the stall monitor's lines,
// the display scale's range, the guest system cache and the command registry's availability.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createFakeBridge } from '../../support/fake_bridge.mjs';

const fake = createFakeBridge({ debug_log: null });
globalThis.__HALVANE__ = fake.bridge;

test('shq quotes every path so that a POSIX shell reads it back unchanged', async () => {
  const { shq } = await import('../../../../frontend/js/layout/os-drop.js');
  const paths = ['/home/u/a b.txt', "/tmp/it's here", '/x/$HOME `id` "q"', '/y/한글 파일.png', '/z/a\\b;c&d|e*', "''", ''];
  const table = [["/tmp/it's", "'/tmp/it'\\''s'"], ['/a b', "'/a b'"], ['', "''"]];
  for (const [raw, want] of table) assert.equal(shq(raw), want);
  const line = paths.map(shq).join(' ');
  const out = execFileSync('/bin/sh', ['-c', `printf '%s\\0' ${line}`]).toString('utf8').split('\0').slice(0, -1);
  assert.deepEqual(out, paths);
});

test('the stall monitor writes one line per late tick while visible, naming the marks of that span', async () => {
  const saved = { setInterval: globalThis.setInterval, clearInterval: globalThis.clearInterval, now: performance.now };
  let tick = null;
  let now = 1000;
  globalThis.setInterval = (fn) => { tick = fn; return 1; };
  globalThis.clearInterval = () => { tick = null; };
  performance.now = () => now;
  const doc = { visibilityState: 'visible', hasFocus: () => true };
  globalThis.document = doc;
  try {
    const m = await import('../../../../frontend/js/core/stall-monitor.js');
    const stop = m.startStallMonitor();
    assert.equal(m.startStallMonitor(), stop, 'started once');
    const step = (ms) => { now += ms; tick(); };
    step(100);
    m.jobMark('reconcilePool');
    now += 360;
    m.noteSlow('render', 340);   // reported at its end, dated at its start within the block
    m.noteSlow('tiny', 49);      // below 50 ms: not recorded
    step(20);                    // the tick came 380 ms after the last one: 280 ms late
    step(100);
    doc.visibilityState = 'hidden';
    step(400);                   // hidden pages have slow timers, not stalls
    doc.visibilityState = 'visible';
    step(400);                   // hidden at the previous tick: still not a stall
    doc.hasFocus = () => false;
    step(249);                   // 149 ms late: not a stall
    step(250);
    const lines = fake.callsOf('debug_log').map((c) => c.args.msg);
    assert.deepEqual(lines, ['[stall] web 280ms focus=1 jobs=reconcilePool,render(340ms)', '[stall] web 150ms focus=0 jobs=-']);
    for (let i = 0; i < 40; i++) step(400);
    assert.equal(fake.callsOf('debug_log').length, 30, 'at most 30 lines a minute');
    for (let i = 0; i < 600; i++) step(100);   // a quiet minute opens a new window
    step(400);
    assert.equal(fake.callsOf('debug_log').length, 31);
    stop();
  } finally {
    Object.assign(globalThis, { setInterval: saved.setInterval, clearInterval: saved.clearInterval });
    performance.now = saved.now;
    delete globalThis.document;
  }
});

test('display scale: stored values outside 0.7 to 1.5 are ignored, settings are clamped, fonts in half pixels', async () => {
  const store = new Map();
  globalThis.localStorage = { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, String(v)) };
  let n = 0;
  const load = async (stored) => {
    if (stored === undefined) store.delete('hvn.displayScale'); else store.set('hvn.displayScale', stored);
    return import(`../../../../frontend/js/theme/display-scale.js?case=${++n}`);
  };
  try {
    for (const [stored, want] of [['2', 1], ['abc', 1], ['0.69', 1], ['0.7', 0.7], ['1.5', 1.5], [undefined, 1]]) {
      assert.equal((await load(stored)).getScale(), want, String(stored));
    }
    const m = await load('1');
    const heard = [];
    m.onScaleChange(() => { throw new Error('a failing listener'); });
    const off = m.onScaleChange((v) => heard.push(v));
    m.setScale(0.5);
    assert.deepEqual([m.getScale(), store.get('hvn.displayScale'), m.termFontPx()], [0.7, '0.7', 9]);
    m.setScale(0.7);
    m.setScale(NaN);
    m.setScale(1.15);
    assert.deepEqual([m.termFontPx(), m.ideFontPx()], [15, 14.5]);
    off();
    m.setScale(9);
    assert.deepEqual(heard, [0.7, 1.15], 'unchanged and non-finite values notify nobody');
    assert.equal(m.termFontPx(), 19.5);
  } finally {
    delete globalThis.localStorage;
  }
});

test('guest system labels and device ids', async () => {
  const m = await import('../../../../frontend/js/core/desktop-os.js');
  assert.equal(m.osOfDeviceId('desktop:main'), null, 'nothing known yet');
  assert.equal(m.setDesktopOs('windows'), false);
  assert.equal(m.setDesktopOs('linux'), true);
  assert.equal(m.setDesktopOs('linux'), false);
  const cases = [['desktop:main', 'linux'], ['desktop:macos', 'macos'], ['desktop:linux', 'linux'], ['pixel-7', null], [42, null]];
  for (const [id, want] of cases) assert.equal(m.osOfDeviceId(id), want, String(id));
  assert.deepEqual([m.osVmLabel(), m.osVmLabel('macos'), m.osVmLabel('linux')], ['Linux · VM', 'macOS · VM', 'Linux · VM']);
});

test('commands run only where they apply; an unusable one answers false and runs nothing', async () => {
  const { state } = await import('../../../../frontend/js/core/store.js');
  const m = await import('../../../../frontend/js/core/command-run.js');
  const ran = [];
  m.setCommandTable([
    { id: 'app.settings', scope: 'global', pc: true }, { id: 'pane.split', scope: 'pane', pc: true },
    { id: 'ws.addChat', scope: 'workspace', pc: true }, { id: 'web.only', scope: 'global', pc: false },
  ]);
  m.registerCommands({
    'app.settings': () => ran.push('settings'), 'pane.split': () => ran.push('split'),
    'ws.addChat': () => { throw new Error('reported by the action'); }, 'web.only': () => ran.push('web'),
    'not.fn': 'x',
  });
  assert.equal(m.hasHandler('not.fn'), false);
  state.workspaces = [{ id: 'w', localPath: 'p' }];
  state.activeWsId = 'w';
  state.ws.w = { layout: { id: 'a', kind: 'terminal', tabs: [], active: 0 }, focusId: 'a' };
  const cases = [
    ['workspace', 'pane.split', true], ['settings', 'pane.split', false], ['settings', 'app.settings', true],
    ['workspace', 'web.only', false], ['workspace', 'missing', false], ['workspace', 'ws.addChat', true],
  ];
  for (const [view, id, want] of cases) {
    state.view = view;
    assert.equal(m.runCommand(id), want, `${id} in ${view}`);
  }
  state.view = 'workspace';
  state.ws.w.layout = null;
  assert.deepEqual([m.isAvailable('pane.split'), m.isAvailable('ws.addChat')], [false, true]);
  state.activeWsId = null;
  assert.equal(m.isAvailable('ws.addChat'), false);
  assert.deepEqual(ran, ['split', 'settings']);
});
