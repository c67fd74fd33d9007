// A preview pane's developer tools in their own window: opened once per pane, focused when open,
// really closed, and one hvn-dt-closed with the pane id each time a window goes. The window shows
// the developer tools (not a second copy of the app), talks to the main window through
// hvn-dt-out-<pane> / hvn-dt-in-<pane>, and leaves the main window's preview shield alone.
import assert from 'node:assert/strict';
import http from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';
import { AppSession, runProgram as run } from './harness.mjs';

// A pane page that reports each press on it.
let server;
let base;
let presses = 0;
let app;
before(async () => {
  server = http.createServer((req, res) => {
    if (req.url === '/press') presses++;
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(req.url === '/press' ? '' : `<!doctype html><style>html,body{margin:0;height:100%;background:#3060c0}</style>
<script>addEventListener('mousedown', () => fetch('/press'));</script>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  app = await AppSession.start();
  await app.setWindowRect({ x: 0, y: 0, width: 1000, height: 700 });
  // The app is not paired: its login gate keeps the shield on. The panes here lie over the bare page.
  await app.execute("document.getElementById('loginGate').remove();");
  await app.waitFor(() => /\[shield\] OFF/.test(app.readLog()) ||
    app.execute("return !document.querySelector('.login-gate, .bootstrap-gate');"));
  const r = await app.run(`
    window.__closed = [];
    window.__dtOut = [];
    window.__mainPresses = 0;
    addEventListener('mousedown', () => { window.__mainPresses++; });
    await window.__HALVANE__.event.listen('hvn-dt-closed', (e) => window.__closed.push(e.payload));
    // The tools window of pane p9 speaks on that pane's event (the messages are noted with it).
    await window.__HALVANE__.event.listen('hvn-dt-out-p9', (e) => window.__dtOut.push({ ...e.payload, pv: 'p9' }));
    return true;`);
  assert.deepEqual(r, { value: true });
});
after(async () => {
  if (app) await app.stop();
  if (server) server.close();
});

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

const dtOut = async (pv) => (await app.run('return window.__dtOut;')).value.filter((m) => m.pv === pv);

// Presses at a point of the main window's content: 'pane' or 'main', whichever saw it.
async function pressGoesTo(x, y, timeoutMs = 15000) {
  const pane = presses;
  const main = (await app.run('return window.__mainPresses;')).value;
  assert.equal((await run('xdotool', ['mousemove', String(x), String(y), 'click', '1'], app.env)).code, 0);
  return app.waitFor(async () => {
    if (presses > pane) return 'pane';
    if ((await app.run('return window.__mainPresses;')).value > main) return 'main';
    return null;
  }, timeoutMs);
}

test('the window shows the developer tools, wired to the main window, and leaves the shield alone', async () => {
  // Windows left by the tests above would lie over the main window.
  for (const label of await labels()) if (label !== 'main') await winOp(label, 'close');
  await app.waitFor(async () => (await labels()).length === 1);
  assert.deepEqual(await app.invoke('preview_sync',
    { paneId: 'p9', url: `${base}/`, x: 100, y: 100, w: 300, h: 200, visible: true }), { value: null });
  // A press before the pane is on screen may reach neither: pressed again after a while.
  await app.waitFor(async () => (await pressGoesTo(200, 200, 2000).catch(() => null)) === 'pane', 30000);

  const pv = 'p9';
  const shieldLines = () => (app.readLog().match(/\[shield\]/g) || []).length;
  const shieldBefore = shieldLines();
  assert.deepEqual(await app.invoke('devtools_window', { pv, open: true }), { value: null });
  // The tools' front end starts in the window and opens its socket, which the page relays as
  // hvn-dt-out-<pane>; its first protocol requests follow.
  await app.waitFor(async () => (await dtOut(pv)).some((m) => m.__hvnDt === 'open'), 20000);
  await app.waitFor(async () => (await dtOut(pv)).some((m) => m.__hvnDt === 'cdp'), 10000);
  const requests = (await dtOut(pv)).filter((m) => m.__hvnDt === 'cdp').map((m) => JSON.parse(m.data));
  assert.ok(requests.every((q) => Number.isInteger(q.id) && typeof q.method === 'string'), JSON.stringify(requests));
  assert.ok(requests.some((q) => q.method.endsWith('.enable')), JSON.stringify(requests));
  // Answers come back through hvn-dt-in-<pane>: the tools go on asking once answered.
  const before = requests.length;
  await app.run(`for (const q of args[0]) await window.__HALVANE__.event.emit('hvn-dt-in-' + args[1],
    JSON.stringify({ id: q.id, result: {} }));
    return true;`, [requests, pv]);
  await app.waitFor(async () => (await dtOut(pv)).filter((m) => m.__hvnDt === 'cdp').length > before, 10000);
  // No second copy of the app ran there: nothing logged a shield change.
  assert.equal(shieldLines(), shieldBefore, app.readLog());

  const closedBefore = (await closed()).length;
  assert.deepEqual(await app.invoke('devtools_window', { pv, open: false }), { value: null });
  await app.waitFor(async () => (await closed()).length > closedBefore);
  assert.equal(await pressGoesTo(200, 200), 'pane');
  assert.deepEqual(await app.invoke('preview_close', { paneId: 'p9' }), { value: null });
});
