// The shared seams every module builds on: declared hooks, the failure log and the view disposer.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { declareHooks } from '../../../../frontend/js/core/hooks.js';
import { reportFailure, setReportClock, installFailureLog, REPORT_MAX_PER_WINDOW, REPORT_WINDOW_MS } from '../../../../frontend/js/core/report.js';
import { createDisposer } from '../../../../frontend/js/core/disposer.js';
import { createFakeBridge } from '../../support/fake_bridge.mjs';

let fake;
let clock;
const logLines = () => fake.calls.filter((c) => c.cmd === 'debug_log').map((c) => c.args.msg);
beforeEach(() => {
  fake = createFakeBridge({ debug_log: null });
  globalThis.__HALVANE__ = fake.bridge;
  clock = 0;
  setReportClock(() => clock);
});

test('declared hooks: unknown names and non-functions fail at wiring, required ones at check', () => {
  const hooks = declareHooks('demo', { need: { required: true }, maybe: { fallback: () => 'default' } });
  assert.throws(() => hooks.configure({ mabye: () => 1 }), /demo: unknown hook "mabye"/);
  assert.throws(() => hooks.configure({ maybe: 'text' }), /must be a function/);
  assert.throws(() => hooks.check(), /required hook\(s\) not wired: need/);
  assert.throws(() => hooks.call('need'), /required hook "need" not wired/);
  assert.throws(() => hooks.call('other'), /undeclared hook "other"/);
  assert.equal(hooks.call('maybe', 1), 'default');
  hooks.configure({ need: (x) => x * 2, maybe: () => 'wired' });
  hooks.check();
  assert.equal(hooks.call('need', 21), 42);
  assert.equal(hooks.call('maybe'), 'wired');
  hooks.configure({ maybe: null });
  assert.equal(hooks.call('maybe'), 'default');
});

test('a hook that throws or rejects is logged and answers undefined', async () => {
  const hooks = declareHooks('demo', { boom: {}, later: {} });
  hooks.configure({ boom: () => { throw new Error('bad'); }, later: () => Promise.reject(new Error('late')) });
  assert.equal(hooks.call('boom'), undefined);
  await hooks.call('later').catch(() => {});
  await new Promise((r) => setImmediate(r));
  const lines = logLines();
  assert.ok(lines.some((l) => l.startsWith('[error] demo hook boom: ') && l.includes('bad')), lines.join('\n'));
  assert.ok(lines.some((l) => l.startsWith('[error] demo hook later: ') && l.includes('late')), lines.join('\n'));
});

test('the failure log is rate-limited and counts what it left out', async () => {
  for (let i = 0; i < REPORT_MAX_PER_WINDOW + 30; i++) reportFailure('loop', new Error('again ' + i));
  await new Promise((r) => setImmediate(r));
  assert.equal(logLines().length, REPORT_MAX_PER_WINDOW);
  clock += REPORT_WINDOW_MS;
  reportFailure('loop', 'once more');
  await new Promise((r) => setImmediate(r));
  const lines = logLines();
  assert.equal(lines.at(-2), '[error] 30 more failure(s) not logged');
  assert.equal(lines.at(-1), '[error] loop: once more');
});

test('uncaught errors and rejections of the page reach the log; the remover stops it', async () => {
  const win = new EventTarget();
  const remove = installFailureLog(win);
  const err = Object.assign(new Event('error'), { error: new Error('thrown'), filename: 'x.js', lineno: 3, colno: 4 });
  win.dispatchEvent(err);
  win.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'NOPE' }));
  remove();
  win.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'after' }));
  await new Promise((r) => setImmediate(r));
  const lines = logLines();
  assert.equal(lines.length, 2);
  assert.match(lines[0], /^\[error\] uncaught \(x\.js:3:4\): (Error: )?thrown/);
  assert.equal(lines[1], '[error] unhandled rejection: NOPE');
});

test('a disposer undoes listeners, timers, observers and floating elements, also those added late', () => {
  const d = createDisposer();
  const target = new EventTarget();
  let heard = 0;
  d.listen(target, 'ping', () => { heard += 1; });
  const undone = [];
  d.add(() => undone.push('a'));
  d.observe({ disconnect: () => undone.push('observer') });
  d.element({ remove: () => undone.push('element') });
  let fired = false;
  d.timeout(() => { fired = true; }, 0);
  target.dispatchEvent(new Event('ping'));
  d.dispose();
  d.dispose();
  target.dispatchEvent(new Event('ping'));
  assert.equal(heard, 1);
  assert.deepEqual(undone, ['element', 'observer', 'a']);
  d.add(() => undone.push('late'));
  assert.deepEqual(undone.at(-1), 'late');
  d.listen(target, 'ping', () => { heard += 1; });
  target.dispatchEvent(new Event('ping'));
  assert.equal(heard, 1);
  return new Promise((r) => setTimeout(() => { assert.equal(fired, false); r(); }, 5));
});
