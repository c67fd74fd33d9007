// A preview pane's developer tools in their own window: opened once per pane, focused when open,
// really closed, and one hvn-dt-closed with the pane id each time a window goes.
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';
import { AppSession } from './harness.mjs';

let app;
before(async () => {
  app = await AppSession.start();
  const r = await app.run(`
    window.__closed = [];
    await window.__HALVANE__.event.listen('hvn-dt-closed', (e) => window.__closed.push(e.payload));
    return true;`);
  assert.deepEqual(r, { value: true });
});
after(async () => { if (app) await app.stop(); });

const labels = async () => (await app.run('return await window.__HALVANE__.webview.list();')).value.map((v) => v.label);
const closed = async () => (await app.run('return window.__closed;')).value;
const winOp = async (label, op) =>
  app.run('return await window.__HALVANE__.window.getByLabel(args[0])[args[1]]();', [label, op]);

test('open, focus again, close: one window and one hvn-dt-closed with the pane id', async () => {
  const pv = 'pane 2/x';
  assert.deepEqual(await app.invoke('devtools_window', { pv, open: true }), { value: null });
  assert.deepEqual((await labels()).sort(), ['dt-pane-2-x', 'main']);
  assert.deepEqual(await winOp('dt-pane-2-x', 'title'), { value: '개발자 도구' });
  assert.deepEqual(await winOp('dt-pane-2-x', 'innerSize'), { value: { width: 1100, height: 720 } });

  assert.deepEqual(await app.invoke('devtools_window', { pv, open: true }), { value: null });
  assert.deepEqual((await labels()).sort(), ['dt-pane-2-x', 'main']);
  assert.deepEqual(await closed(), []);

  assert.deepEqual(await app.invoke('devtools_window', { pv, open: false }), { value: null });
  await app.waitFor(async () => (await closed()).length > 0);
  await sleep(300);
  assert.deepEqual(await closed(), [pv]);
  assert.deepEqual(await labels(), ['main']);

  // A pane without a window: nothing to close, no event.
  assert.deepEqual(await app.invoke('devtools_window', { pv: 'nope', open: false }), { value: null });
  await sleep(500);
  assert.deepEqual(await closed(), [pv]);
});

test("the window's own close (as its close button) ends it with the pane id, not the label", async () => {
  const pv = '미리 보기';
  assert.deepEqual(await app.invoke('devtools_window', { pv, open: true }), { value: null });
  assert.ok((await labels()).includes('dt------'));
  const before = (await closed()).length;
  await winOp('dt------', 'close');
  await app.waitFor(async () => (await closed()).length > before);
  assert.deepEqual((await closed()).slice(before), [pv]);
  assert.deepEqual(await labels(), ['main']);
  // Opened again afterwards: a new window.
  assert.deepEqual(await app.invoke('devtools_window', { pv, open: true }), { value: null });
  assert.ok((await labels()).includes('dt------'));
});

test('a window that goes while events are on their way to it does not hold up later events', async () => {
  const pv = 'busy';
  assert.deepEqual(await app.invoke('devtools_window', { pv, open: true }), { value: null });
  const before = (await closed()).length;
  const r = await app.run(`
    window.__after = [];
    await window.__HALVANE__.event.listen('after', (e) => window.__after.push(e.payload));
    const api = window.__HALVANE__;
    for (let i = 0; i < 20; i++) api.event.emit('burst', 'x'.repeat(100000));
    await api.window.getByLabel('dt-busy').close();
    return true;`);
  assert.deepEqual(r, { value: true });
  await app.waitFor(async () => (await closed()).length > before, 10000);
  await app.run('await window.__HALVANE__.event.emit("after", 1); return true;');
  await app.waitFor(async () => (await app.run('return window.__after;')).value.length === 1);
});
