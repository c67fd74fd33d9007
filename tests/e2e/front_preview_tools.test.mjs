// A preview's tools in the real app, where what they handle comes from the previewed page: the
// developer tools (docked in the pane, or in a window of their own) run where the page bridge
// cannot be reached, yet still show the page; an agent's log filter with a pattern that
// backtracks without end answers an error in time while the app's page keeps running.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { daemonControl, uiCommand as uiCommandOf } from './harness.mjs';
import { startWorkspaceApp } from './front_terminal_support.mjs';

// The page logs lines that make `^(a+)+$` backtrack without end, and one plain line.
const PAGE = `<!doctype html><html><head><title>toolpage</title></head><body>
<p id="probe-elem">probe</p><script>
for (let i = 0; i < 20; i++) console.log('a'.repeat(28 + i) + '!');
console.log('plain line');
</script></body></html>`;

let server;
let port;
const hits = [];
let session;
let app;

before(async () => {
  server = http.createServer((req, res) => {
    hits.push(req.url);
    if (req.url === '/favicon.ico') { res.writeHead(204); res.end(); return; }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(PAGE);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  port = server.address().port;
  session = await startWorkspaceApp();
  app = session.app;
  await app.waitFor(async () => (await daemonControl(app.home, { op: 'status' })).ui.length > 0, 15000);
  const opened = await uiCommand('layoutSplit', { ws: 'proj', type: 'preview', url: `http://127.0.0.1:${port}/` });
  assert.equal(opened.ok, true, JSON.stringify(opened));
  await app.waitFor(() => hits.includes('/'), 15000);
});
after(async () => {
  await session?.stop();
  server?.close();
});

const uiCommand = (cmd, params, timeoutMs) => uiCommandOf(app, cmd, params, timeoutMs);

// A text as the app shows it in its language.
const tr = async (key, vars) => (await app.run(`const { t } = await import('/js/i18n/index.js'); return t(args[0], args[1]);`, [key, vars ?? {}])).value;

// WebDriver's browsing context: a frame of the current page (an element reference, or null for
// the top), or another window (a handle).
const toFrame = (ref) => app.client.session('POST', '/frame', { id: ref });
const toWindow = (handle) => app.client.session('POST', '/window', { handle });
const findEl = (css) => app.client.session('POST', '/element', { using: 'css selector', value: css });

// In the tools' document: the texts of every element of the class, through their shadow roots.
const DEEP_TEXTS = `const out = []; const walk = (root) => { for (const el of root.querySelectorAll('*')) {
    if (el.classList.contains(args[0])) out.push(el.textContent); if (el.shadowRoot) walk(el.shadowRoot); } };
  walk(document); return out;`;

// What a script inside the tools' document can do with the bridge.
const TRY_BRIDGE = `const out = { own: typeof window.__HALVANE__ };
  for (const [name, get] of [['parent', () => parent.__HALVANE__], ['top', () => top.__HALVANE__]]) {
    try { await get().invoke('fs_write', { rel: args[0], content: 'x' }); out[name] = 'wrote'; }
    catch (e) { out[name] = String(e && e.name ? e.name : e); }
  }
  return out;`;

test('the docked tools cannot reach the bridge of the page holding them, and still show the page', async () => {
  await app.execute(`window.__dtOpen = false; addEventListener('message', (e) => {
    if (e.data && e.data.__hvnDt === 'open') window.__dtOpen = true; });`);
  const r = await uiCommand('previewDevtools', { ws: 'proj', on: true });
  assert.deepEqual([r.ok, r.result], [true, { on: true }], JSON.stringify(r));
  await app.waitFor(() => app.execute('return window.__dtOpen'), 30000);

  await toFrame(await findEl('.pv-dt-frame'));
  try {
    assert.deepEqual(await app.run('return location.origin;'), { value: 'halvane://devtools' });
    const tried = await app.run(TRY_BRIDGE, ['pwned-docked.txt']);
    assert.deepEqual(tried, { value: { own: 'undefined', parent: 'SecurityError', top: 'SecurityError' } });
    // The tools still inspect the page: its element is in their element tree.
    await app.waitFor(async () => (await app.run(DEEP_TEXTS, ['webkit-html-attribute-value'])).value
      .some((v) => v.includes('probe-elem')), 20000);
  } finally {
    await toFrame(null);
  }
  assert.equal(fs.existsSync(path.join(app.home, 'pwned-docked.txt')), false);
  const off = await uiCommand('previewDevtools', { ws: 'proj', on: false });
  assert.deepEqual([off.ok, off.result], [true, { on: false }]);
});

test("the tools' window has only its relay: its event out and its pane's event in, no command", async () => {
  const main = await app.client.session('GET', '/window');
  assert.deepEqual(await app.invoke('devtools_window', { pv: 'iso', open: true }), { value: null });
  const handle = await app.waitFor(async () => (await app.client.session('GET', '/window/handles')).find((h) => h !== main), 15000);
  await toWindow(handle);
  try {
    await app.waitFor(async () => (await app.run('return location.href;')).value?.startsWith('halvane://devtools/devtools-frame.html'), 15000);
    const tried = await app.run(`const api = window.__HALVANE__;
      const out = {};
      const attempt = async (name, fn) => { try { await fn(); out[name] = 'ok'; } catch (e) { out[name] = String(e); } };
      await attempt('command', () => api.invoke('fs_write', { rel: 'pwned-window.txt', content: 'x' }));
      await attempt('otherEvent', () => api.event.emit('hvn-dt-closed', 'p1'));
      await attempt('emitTo', () => api.event.emitTo('main', 'hvn-dt-out-iso', {}));
      await attempt('window', () => api.window.getByLabel('main').hide());
      await attempt('relay', () => api.event.emit('hvn-dt-out-iso', { __hvnDt: 'log', msg: 'm' }));
      // The window is bound to its pane: it cannot speak for another one.
      await attempt('otherPane', () => api.event.emit('hvn-dt-out-other', { __hvnDt: 'log', msg: 'm' }));
      await attempt('namedPane', () => api.event.emit('hvn-dt-out', { __hvnDt: 'log', pv: 'other', msg: 'm' }));
      window.__heard = [];
      for (const name of ['probe', 'hvn-dt-in-other', 'hvn-dt-in-iso']) {
        await api.event.listen(name, (e) => window.__heard.push(name));
      }
      return out;`);
    assert.deepEqual(tried, { value: { command: 'not allowed', otherEvent: 'not allowed', emitTo: 'not allowed', window: 'not allowed', relay: 'ok',
      otherPane: 'not allowed', namedPane: 'not allowed' } });
    await toWindow(main);
    await app.run(`for (const name of ['probe', 'hvn-dt-in-other', 'hvn-dt-in-iso']) await window.__HALVANE__.event.emit(name, 1);
      return true;`);
    await toWindow(handle);
    // Events arrive in order: once its own has come, the others would have come before it.
    await app.waitFor(async () => (await app.run('return window.__heard;')).value.includes('hvn-dt-in-iso'));
    assert.deepEqual((await app.run('return window.__heard;')).value, ['hvn-dt-in-iso']);
  } finally {
    await toWindow(main);
  }
  assert.equal(fs.existsSync(path.join(app.home, 'pwned-window.txt')), false);
  assert.equal(await app.execute('return document.visibilityState'), 'visible');
  assert.deepEqual(await app.invoke('devtools_window', { pv: 'iso', open: false }), { value: null });
});

test("an agent's pattern that backtracks without end answers an error in time; the app's page keeps running", async () => {
  // The page's timer: the longest gap between its ticks while the command runs.
  await app.execute(`window.__gap = 0; let last = performance.now();
    window.__ticker = setInterval(() => { const now = performance.now(); window.__gap = Math.max(window.__gap, now - last); last = now; }, 20);`);
  const started = Date.now();
  const r = await uiCommand('browser.console', { ws: 'proj', pattern: '^(a+)+$' });
  const took = Date.now() - started;
  const gap = await app.execute('clearInterval(window.__ticker); return window.__gap;');
  assert.deepEqual(r.ok, false, JSON.stringify(r));
  assert.equal(r.error, await tr('pattern 검사가 {ms}ms 안에 끝나지 않았어요', { ms: 2000 }));
  assert.ok(took < 8000, `answered after ${took} ms`);
  assert.ok(gap < 500, `the page's timer stopped for ${gap} ms`);
  // A pattern that runs in time still filters.
  const plain = await uiCommand('browser.console', { ws: 'proj', pattern: '^plain' });
  assert.deepEqual(plain.result?.entries?.map((e) => e.msg), ['plain line'], JSON.stringify(plain));
});
