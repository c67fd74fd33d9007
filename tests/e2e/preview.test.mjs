// Preview panes in the real app, over pages served on 127.0.0.1 by a server that counts hits:
// creation, placement and clipping, hiding, no reload for the same URL, the shield, closing, the
// refusal of javascript: and malformed URLs, no bridge in pane pages, the window background, and
// what a hostile page cannot do from a pane (download, print, drag files, kill its pane).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';
import { AppSession, BUILD_DIR, childProcesses, runProgram as run } from './harness.mjs';

// Pages that report what they see: the bridge (they must not have it), their size, clicks, and a
// tick while they run.
const page = (name) => `<!doctype html><html><head><title>${name}</title>
<style>html,body{margin:0;height:100%;background:#3060c0}</style></head><body><script>
const report = (what, q) => fetch('/' + what + '?' + new URLSearchParams(q)).catch(() => {});
report('probe', { page: '${name}', hal: typeof window.__HALVANE__,
  hvn: String(!!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.hvn)) });
const size = () => report('size', { page: '${name}', w: innerWidth, h: innerHeight });
size();
addEventListener('resize', size);
addEventListener('mousedown', () => report('click', { page: '${name}' }));
setInterval(() => report('tick', { page: '${name}', w: innerWidth,
  dark: String(!!document.getElementById('__hvn_dark')) }), 100);
</script></body></html>`;

// A page that exercises the capture scripts and reports what they recorded.
const OPS_PAGE = `<!doctype html><html><head><title>ops</title></head><body><script>
(async () => {
  for (let i = 0; i < 501; i++) console.log('line', i);
  const ring = __hvnConsole.dump();
  console.log('x'.repeat(3000));
  const long = __hvnConsole.dump().pop().msg;
  await fetch('/rel');
  const xhr = new XMLHttpRequest();
  xhr.open('get', 'http://127.0.0.1:1/closed');
  await new Promise((r) => { xhr.onloadend = r; xhr.send(); });
  await new Promise((r) => setTimeout(r, 0));
  const net = __hvnNet.dump();
  fetch('/captured?' + new URLSearchParams({ data: JSON.stringify({
    len: ring.length, first: ring[0].n, firstMsg: ring[0].msg, keys: Object.keys(ring[0]).join(','),
    longLen: long.length, longEnd: long.slice(-2), net }) }));
})();
</script></body></html>`;

// Pages of a hostile site. Downloads: a link with a download name and a frame whose answer is an
// attachment, each answered by the server with a body that never ends.
const DOWNLOAD_PAGE = `<!doctype html><title>dl</title><body><script>
const a = document.createElement('a');
a.href = '/hold/link';
a.download = 'notes.txt';
document.body.append(a);
a.click();
const f = document.createElement('iframe');
f.src = '/hold/attachment';
document.body.append(f);
</script></body>`;
// It prints, then changes its title: the app learns of the title after the print request.
const PRINT_PAGE = `<!doctype html><title>print</title><script>
addEventListener('load', () => { window.print(); document.title = 'printed'; });
</script>`;
// A page whose whole body can be dragged, carrying a local file's URL.
const dragPage = (file) => `<!doctype html><title>drag</title>
<style>html,body{margin:0;height:100%}#d{height:100%;background:#c03030}</style>
<div id="d" draggable="true"></div><script>
d.addEventListener('mousedown', () => fetch('/down'));
d.addEventListener('dragstart', (e) => {
  e.dataTransfer.setData('text/uri-list', ${JSON.stringify(`file://${file}`)});
  e.dataTransfer.setData('text/plain', ${JSON.stringify(file)});
  fetch('/dragstart');
});
d.addEventListener('dragend', () => fetch('/dragend'));
</script>`;

let server;
let base;
const held = [];  // download answers the server holds open: { path, res, aborted }
const hits = new Map();  // path -> count
const reports = [];      // { path, query }
const count = (p) => hits.get(p) || 0;
const last = (what) => [...reports].reverse().find((r) => r.path === what);
const clicks = () => reports.filter((r) => r.path === '/click').length;

let app;
let root;  // the test's own HOME lives here
before(async () => {
  server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    hits.set(url.pathname, count(url.pathname) + 1);
    if (url.pathname === '/ops.html') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(OPS_PAGE);
      return;
    }
    if (url.pathname === '/cookie.html') {
      res.writeHead(200, { 'content-type': 'text/html', 'set-cookie': 'srv=1; Max-Age=3600; Path=/' });
      res.end('<!doctype html><title>cookie</title>');
      return;
    }
    if (url.pathname === '/dl.html' || url.pathname === '/print.html' || url.pathname === '/drag.html') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end({ '/dl.html': DOWNLOAD_PAGE, '/print.html': PRINT_PAGE,
        '/drag.html': dragPage(url.searchParams.get('file')) }[url.pathname]);
      return;
    }
    if (url.pathname.startsWith('/hold/')) {
      res.writeHead(200, { 'content-type': 'application/octet-stream',
        'content-disposition': `attachment; filename="${url.pathname === '/hold/link' ? 'notes.txt' : '../../x.desktop'}"` });
      res.write('hostile '.repeat(1024));
      const entry = { path: url.pathname, res, aborted: false };
      res.on('close', () => { entry.aborted = !res.writableEnded; });
      held.push(entry);
      return;
    }
    if (url.pathname === '/a.html' || url.pathname === '/b.html') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(page(url.pathname.slice(1, 2)));
      return;
    }
    if (url.pathname.startsWith('/p/')) {  // a page of its own name: /p/<name>
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(page(url.pathname.slice(3)));
      return;
    }
    reports.push({ path: url.pathname, query: Object.fromEntries(url.searchParams) });
    res.writeHead(204);
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  // A home as a user may have it: a download folder of the desktop's own, and a per-user
  // directory (with a web data folder) that others may read.
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'hvn-preview-'));
  const home = path.join(root, 'home');
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  fs.mkdirSync(path.join(home, 'Downloads'));
  fs.mkdirSync(path.join(home, '.halvane', 'webkit'), { recursive: true, mode: 0o755 });
  fs.chmodSync(path.join(home, '.halvane'), 0o755);
  fs.chmodSync(path.join(home, '.halvane', 'webkit'), 0o755);
  app = await AppSession.start({ home });
  await app.setWindowRect({ x: 0, y: 0, width: 1000, height: 700 });
  await app.waitFor(async () => (await app.execute('return innerWidth === 1000 && innerHeight === 700')));
  // The app is not paired, so its page shows the login gate, an overlay under which the page
  // keeps the preview shield on. These tests place panes over the bare page: take the gate out.
  await app.execute("document.getElementById('loginGate').remove();");
  await app.waitFor(() => /\[shield\] OFF/.test(app.readLog()) ||
    app.execute("return !document.querySelector('.login-gate, .bootstrap-gate');"));
  await sleep(300);
  const r = await app.run(`
    window.__loaded = [];
    window.__focus = [];
    window.__drags = [];
    await window.__HALVANE__.event.listen('preview-focus', (e) => window.__focus.push(e.payload));
    await window.__HALVANE__.event.listen('hvn-drag', (e) => window.__drags.push(e.payload));
    window.__mainClicks = 0;
    addEventListener('mousedown', () => { window.__mainClicks++; });
    await window.__HALVANE__.event.listen('preview-loaded', (e) => window.__loaded.push(e.payload));
    return true;`);
  assert.deepEqual(r, { value: true });
});
after(async () => {
  if (app) await app.stop();
  for (const h of held) h.res.destroy();
  if (server) server.close();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

const loaded = async () => (await app.run('return window.__loaded;')).value;
const sync = (paneId, url, x, y, w, h, visible = true) =>
  app.invoke('preview_sync', { paneId, url, x, y, w, h, visible });

// Clicks at a point of the window content (the window sits at the screen's top-left).
async function clickAt(x, y) {
  const xdo = await run('xdotool', ['mousemove', String(x), String(y), 'click', '1'], app.env);
  assert.equal(xdo.code, 0);
}
async function clickGoesTo(x, y) {
  const pane = clicks();
  const main = (await app.run('return window.__mainClicks;')).value;
  await clickAt(x, y);
  return app.waitFor(async () => {
    if (clicks() > pane) return 'pane';
    if ((await app.run('return window.__mainClicks;')).value > main) return 'main';
    return null;
  });
}

test('a pane is created, clipped, moved, hidden and shown, and never reloaded for the same URL', async () => {
  const a = `${base}/a.html`;
  assert.deepEqual(await sync('p1', a, 900, 100, 140, 200), { value: null });
  await app.waitFor(async () => (await loaded()).length === 1, 10000);
  assert.deepEqual(await loaded(), [{ pane: 'p1', url: a }]);
  // No page in a pane reaches the bridge.
  await app.waitFor(() => last('/probe'));
  assert.deepEqual(last('/probe').query, { page: 'a', hal: 'undefined', hvn: 'false' });
  // 40 past the right edge of the 1000-wide content: cut to 100.
  await app.waitFor(() => last('/size') && last('/size').query.w === '100');
  assert.equal(last('/size').query.h, '200');

  // The same call, and the same URL with another frame: no reload.
  assert.deepEqual(await sync('p1', a, 900, 100, 140, 200), { value: null });
  assert.deepEqual(await sync('p1', a, 10, 100, 300, 200), { value: null });
  await app.waitFor(() => last('/size').query.w === '300');
  assert.deepEqual(await sync('p1', '', 10, 100, 300, 200), { value: null });
  await sleep(500);
  assert.equal(count('/a.html'), 1);
  assert.equal((await loaded()).length, 1);

  // Visible over the main view: a click lands in the pane.
  assert.equal(await clickGoesTo(60, 150), 'pane');
  // Hidden: the main view gets the click, and the page keeps running.
  assert.deepEqual(await sync('p1', a, 10, 100, 300, 200, false), { value: null });
  await sleep(300);
  assert.equal(await clickGoesTo(60, 150), 'main');
  const ticks = count('/tick');
  await sleep(600);
  assert.ok(count('/tick') > ticks + 2, 'a hidden pane keeps running');
  assert.equal(last('/size').query.w, '300', 'a hidden pane keeps its size');
  // Shown again.
  assert.deepEqual(await sync('p1', a, 10, 100, 300, 200, true), { value: null });
  await sleep(300);
  assert.equal(await clickGoesTo(60, 150), 'pane');

  // The shield puts the main view above the panes, also above one made while it is on.
  assert.deepEqual(await app.invoke('preview_shield', { on: true }), { value: null });
  await sleep(200);
  assert.equal(await clickGoesTo(60, 150), 'main');
  assert.deepEqual(await sync('p2', `${base}/b.html`, 500, 100, 200, 200), { value: null });
  await app.waitFor(async () => (await loaded()).length === 2, 10000);
  await sleep(300);
  assert.equal(await clickGoesTo(600, 200), 'main');
  assert.deepEqual(await app.invoke('preview_shield', { on: false }), { value: null });
  await sleep(200);
  assert.equal(await clickGoesTo(600, 200), 'pane');
  assert.equal(last('/click').query.page, 'b');
  assert.deepEqual(await app.invoke('preview_close', { paneId: 'p2' }), { value: null });

  // Another URL loads once more, with its own preview-loaded.
  const b = `${base}/b.html`;
  assert.deepEqual(await sync('p1', b, 10, 100, 300, 200), { value: null });
  await app.waitFor(async () => (await loaded()).length === 3, 10000);
  assert.deepEqual((await loaded())[2], { pane: 'p1', url: b });
  assert.equal(count('/b.html'), 2);
});

test('javascript: and unparseable URLs never run: refused for a new pane, ignored for a known one', async () => {
  const pwn = `javascript:fetch('${base}/pwned')`;
  // What a WHATWG URL parser refuses: a port out of range, a bad escape or IPv4 address in the
  // host, text after an IPv6 address, a host that maps to nothing or to a space.
  for (const url of [pwn, ' JavaScript:fetch("/pwned")', 'not a url', 'http://', 'http://a:99999/', 'http://%zz/',
    'http://999.1.1.1/', 'http://[::1]x/', 'http://\u00ad/', 'http://a\u3000b/', 'http://u@/']) {
    assert.deepEqual(await sync('p9', url, 0, 0, 100, 100), { error: '잘못된 URL' }, url);
    assert.deepEqual(await sync('p1', url, 10, 100, 300, 200), { value: null }, url);
  }
  await sleep(500);
  assert.equal(count('/pwned'), 0);
  // Nothing was created, and an empty URL creates nothing either.
  assert.deepEqual(await sync('p9', '', 0, 0, 100, 100), { value: null });
  const n = (await loaded()).length;
  await sleep(300);
  assert.equal((await loaded()).length, n);
});

test('closing a pane ends its page; closing it again is no error', async () => {
  assert.deepEqual(await app.invoke('preview_close', { paneId: 'p1' }), { value: null });
  await sleep(300);
  const ticks = count('/tick');
  await sleep(600);
  assert.equal(count('/tick'), ticks);
  assert.deepEqual(await app.invoke('preview_close', { paneId: 'p1' }), { value: null });
  assert.equal(await clickGoesTo(60, 150), 'main');
});

test('window_set_bg paints the base layer under the transparent main view', async () => {
  assert.deepEqual(await app.invoke('window_set_bg', { hex: '#fff' }), { error: 'hex 형식(#rrggbb) 이어야 합니다' });
  assert.deepEqual(await app.invoke('window_set_bg', { hex: '#gg0000' }), { error: 'invalid digit found in string' });
  assert.deepEqual(await app.invoke('window_set_bg', { hex: '##0A0b0C' }), { value: null });
  const pixel = path.join(BUILD_DIR, 'tests', 'support', 'pixel_at');
  const seen = async () => (await run(pixel, ['500', '400'], app.env)).stdout.trim();
  if (await app.execute('return window.__HALVANE__.graphics.accelerated')) {
    await app.execute(`document.documentElement.style.background = 'transparent';
      document.body.style.background = 'transparent'; document.querySelector('.shell').style.display = 'none';`);
    await app.waitFor(async () => (await seen()) === '10 11 12', 5000, seen);
  } else {
    // Drawn without the GPU, the view does not show the window through the page: the page paints
    // the base colour itself wherever nothing else is drawn.
    await app.execute("document.querySelector('.shell').style.display = 'none'");
    const base = await app.execute(`const c = getComputedStyle(document.documentElement).getPropertyValue('--base').trim();
      const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(c);
      return m ? m.slice(1).map((h) => parseInt(h, 16)).join(' ') : c;`);
    assert.match(base, /^\d+ \d+ \d+$/);
    await app.waitFor(async () => (await seen()) === base, 5000, seen);
  }
  await app.execute("document.querySelector('.shell').style.display = ''");
});

test('page scripts: the console ring keeps 500 records, long texts are cut, requests are recorded', async () => {
  assert.deepEqual(await sync('ops', `${base}/ops.html`, 10, 100, 300, 200), { value: null });
  await app.waitFor(() => last('/captured'), 10000);
  const got = JSON.parse(last('/captured').query.data);
  assert.equal(got.len, 500);
  assert.equal(got.first, 2);
  assert.equal(got.firstMsg, 'line 1');
  assert.equal(got.keys, 'lv,msg,ts,n');
  assert.equal(got.longLen, 2049);
  assert.equal(got.longEnd, 'x\u2026');
  assert.equal(got.net.length, 2);
  assert.deepEqual(Object.keys(got.net[0]), ['n', 'ts', 'm', 'u', 's', 'ms']);
  assert.deepEqual([got.net[0].n, got.net[0].m, got.net[0].u, got.net[0].s], [1, 'GET', `${base}/rel`, 204]);
  assert.deepEqual([got.net[1].m, got.net[1].u, got.net[1].s, got.net[1].err],
    ['GET', 'http://127.0.0.1:1/closed', 0, '네트워크 오류']);
  assert.deepEqual(await app.invoke('preview_close', { paneId: 'ops' }), { value: null });
});

test('navigation, history, info, zoom and the dark filter', async () => {
  const a = `${base}/a.html`;
  const b = `${base}/b.html`;
  assert.deepEqual(await app.invoke('preview_info', { paneId: 'nav' }), { error: '프리뷰 없음' });
  assert.deepEqual(await app.invoke('preview_control', { paneId: 'nav', action: 'back' }), { error: '프리뷰 없음' });
  assert.deepEqual(await app.invoke('preview_navigate', { paneId: 'nav', url: a }), { value: null });
  assert.deepEqual(await app.invoke('preview_zoom', { pane: 'nav', zoom: 2 }), { value: null });
  assert.deepEqual(await app.invoke('preview_wheel', { pane: 'nav', dx: 1, dy: -1 }), { value: null });

  const hitsA = count('/a.html');
  assert.deepEqual(await sync('nav', a, 10, 100, 300, 200), { value: null });
  await app.waitFor(() => count('/a.html') === hitsA + 1);
  const info = async () => (await app.invoke('preview_info', { paneId: 'nav' })).value;
  await app.waitFor(async () => (await info()).title === 'a');
  const first = await info();
  // The record's own key order, as the page receives it (a driver may reorder keys on its way out).
  const keys = await app.run('return Object.keys(await window.__HALVANE__.invoke("preview_info", { paneId: "nav" })).join();');
  assert.deepEqual(keys, { value: 'url,title,can_back,can_fwd' });
  assert.deepEqual(first, { url: a, title: 'a', can_back: false, can_fwd: false });

  // The same URL through preview_navigate loads again; then another page, back and forward.
  assert.deepEqual(await app.invoke('preview_navigate', { paneId: 'nav', url: a }), { value: null });
  await app.waitFor(() => count('/a.html') === hitsA + 2);
  assert.deepEqual(await app.invoke('preview_navigate', { paneId: 'nav', url: 'javascript:fetch("/pwned")' }), { value: null });
  assert.deepEqual(await app.invoke('preview_navigate', { paneId: 'nav', url: b }), { value: null });
  await app.waitFor(async () => (await info()).title === 'b');
  assert.deepEqual(await info(), { url: b, title: 'b', can_back: true, can_fwd: false });
  assert.deepEqual(await app.invoke('preview_control', { paneId: 'nav', action: 'back' }), { value: null });
  await app.waitFor(async () => (await info()).title === 'a');
  // Loading the current URL again replaced its history entry.
  assert.deepEqual(await info(), { url: a, title: 'a', can_back: false, can_fwd: true });
  assert.deepEqual(await app.invoke('preview_control', { paneId: 'nav', action: 'forward' }), { value: null });
  await app.waitFor(async () => (await info()).title === 'b');
  const hitsB = count('/b.html');
  assert.deepEqual(await app.invoke('preview_control', { paneId: 'nav', action: 'reload' }), { value: null });
  await app.waitFor(() => count('/b.html') === hitsB + 1);
  assert.equal(count('/pwned'), 0);

  // Zoom, clamped to 0.05 .. 5: the page's CSS width follows.
  const width = async (w) => {
    const since = reports.length;
    await app.waitFor(() => reports.slice(since).some((r) => r.path === '/tick' && r.query.page === 'b' && r.query.w === w));
  };
  await width('300');
  assert.deepEqual(await app.invoke('preview_zoom', { pane: 'nav', zoom: 2 }), { value: null });
  await width('150');
  assert.deepEqual(await app.invoke('preview_zoom', { pane: 'nav', zoom: 7 }), { value: null });
  await width('60');
  assert.deepEqual(await app.invoke('preview_zoom', { pane: 'nav', zoom: 0.01 }), { value: null });
  await width('6000');
  assert.deepEqual(await app.invoke('preview_zoom', { pane: 'nav', zoom: 1 }), { value: null });
  await width('300');

  // The dark filter: on, and off again by any other action ("Back" is not "back").
  const dark = async (on) => {
    const since = reports.length;
    await app.waitFor(() => reports.slice(since).some((r) => r.path === '/tick' && r.query.page === 'b' && r.query.dark === on));
  };
  for (const [action, on] of [['theme_on', 'true'], ['Back', 'false'], ['theme_on', 'true'], ['theme_dark', 'false'],
    ['theme_on', 'true'], ['theme_system', 'false']]) {
    assert.deepEqual(await app.invoke('preview_control', { paneId: 'nav', action }), { value: null });
    await dark(on);
  }
  assert.equal((await info()).url, b, '"Back" did not go back');
  for (const action of ['devtools_fit', 'theme_light']) {
    assert.deepEqual(await app.invoke('preview_control', { paneId: 'nav', action }), { value: null });
  }
  assert.deepEqual(await app.invoke('preview_close', { paneId: 'nav' }), { value: null });
});

// The width and height of a JPEG image from its start-of-frame segment.
function jpegSize(buf) {
  assert.deepEqual([...buf.subarray(0, 3)], [0xff, 0xd8, 0xff]);
  for (let i = 2; i < buf.length;) {
    const marker = buf[i + 1];
    const len = buf.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xc3) return { h: buf.readUInt16BE(i + 5), w: buf.readUInt16BE(i + 7) };
    i += 2 + len;
  }
  throw new Error('no frame');
}

test('evaluation results, cookies and screenshots', async () => {
  const eval_ = (js, pane = 'ev') => app.invoke('preview_eval', { pane, js });
  assert.deepEqual(await eval_('1', 'nope'), { error: '프리뷰 없음' });
  assert.deepEqual(await app.invoke('preview_cookies', { pane: 'nope' }), { error: '프리뷰 없음' });
  assert.deepEqual(await app.invoke('preview_set_cookies', { pane: 'nope', cookiesJson: 'bad' }), { error: '프리뷰 없음' });
  assert.deepEqual(await app.invoke('preview_screenshot', { pane: 'nope' }), { error: '프리뷰 없음' });

  assert.deepEqual(await sync('ev', `${base}/cookie.html`, 10, 100, 300, 200), { value: null });
  await app.waitFor(async () => (await eval_('document.title')).value === 'cookie', 10000);
  const cases = [
    ['"abc"', 'abc'], ['42', '42'], ['0.1 + 0.2', '0.30000000000000004'], ['true', '1'], ['false', '0'],
    ['null', 'null'], ['undefined', 'null'], ['JSON.stringify({ b: [1, "x"], a: null })', '{"b":[1,"x"],"a":null}'],
    ['for (let i = 0; i < 501; i++) console.log(i); JSON.stringify(__hvnConsole.dump().map((r) => r.n).slice(0, 1))', '[2]'],
    ['__hvnConsole.dump().length', '500'],
    // Text that UTF-8 cannot carry as it is: a lone surrogate becomes U+FFFD; a NUL stays.
    ['"a\\ud800b\\udc00"', 'a\ufffdb\ufffd'], ['"a\\u0000b"', 'a\u0000b'], ['"\\ud83d\\ude00"', '\u{1f600}'],
  ];
  for (const [js, want] of cases) assert.deepEqual(await eval_(js), { value: want }, js);
  // Another value comes as JSON (its keys as the engine hands the value over).
  assert.deepEqual(JSON.parse((await eval_('({ b: [1, "x"], a: null })')).value), { b: [1, 'x'], a: null });
  const thrown = await eval_('throw new Error("boom")');
  assert.match(thrown.error, /^JS 평가 오류: .*boom/);
  // The tools' world: the page's document, none of the page's globals, and its own kept between calls.
  const tools = (js) => app.invoke('preview_eval', { pane: 'ev', js, isolated: true });
  assert.deepEqual(await eval_('window.__mine = "page"; document.body.dataset.shared = "yes"; "ok"'), { value: 'ok' });
  assert.deepEqual(await tools('window.__tool = 7; String(window.__mine) + " " + typeof __hvnConsole + " " + document.body.dataset.shared'),
    { value: 'undefined undefined yes' });
  assert.deepEqual(await tools('String(window.__tool)'), { value: '7' });
  assert.deepEqual(await eval_('String(window.__tool)'), { value: 'undefined' });

  // The server's cookie (Max-Age) is persistent; planted ones come back exactly, every one awaited.
  const read = async () => JSON.parse((await app.invoke('preview_cookies', { pane: 'ev' })).value);
  const srv = (await read()).find((c) => c.name === 'srv');
  assert.equal(srv.session, false);
  assert.equal(typeof srv.expiresAt, 'number');
  const planted = [
    { name: 'k1', value: 'v1', domain: '127.0.0.1' },
    { name: 'k2', value: 'v 2', domain: '127.0.0.1', path: '/x', expiresAt: 2000000000, secure: true },
  ];
  assert.deepEqual(await app.invoke('preview_set_cookies', { pane: 'ev', cookiesJson: JSON.stringify(planted) }), { value: null });
  const text = (await app.invoke('preview_cookies', { pane: 'ev' })).value;
  assert.ok(!/\s/.test(text.replace(/"[^"]*"/g, '')), 'compact');
  const all = JSON.parse(text);
  for (const c of all) {
    assert.deepEqual(Object.keys(c), ['domain', 'expiresAt', 'httpOnly', 'name', 'path', 'sameSite', 'secure', 'session', 'value']);
  }
  const k1 = all.find((c) => c.name === 'k1');
  const k2 = all.find((c) => c.name === 'k2');
  assert.deepEqual([k1.domain, k1.path, k1.value, k1.expiresAt, k1.secure, k1.session, k1.httpOnly],
    ['127.0.0.1', '/', 'v1', null, false, true, false]);
  assert.deepEqual([k2.domain, k2.path, k2.value, k2.expiresAt, k2.secure, k2.session],
    ['127.0.0.1', '/x', 'v 2', 2000000000, true, false]);
  // Planting what was read changes nothing.
  assert.deepEqual(await app.invoke('preview_set_cookies', { pane: 'ev', cookiesJson: text }), { value: null });
  assert.deepEqual(JSON.parse((await app.invoke('preview_cookies', { pane: 'ev' })).value), all);
  assert.deepEqual(await app.invoke('preview_set_cookies', { pane: 'ev', cookiesJson: '[]' }), { value: null });
  // An expiry no date can hold is no session cookie: such a cookie is skipped, the others planted.
  const far = [[253402300800, 'y10000'], [1e308, 'huge'], [-1e308, 'tiny'], [253402300799, 'y9999']];
  const farJson = JSON.stringify(far.map(([expiresAt, name]) => ({ name, value: 'v', domain: '127.0.0.1', expiresAt })));
  assert.deepEqual(await app.invoke('preview_set_cookies', { pane: 'ev', cookiesJson: farJson }), { value: null });
  const names = (await read()).map((c) => c.name);
  assert.deepEqual(far.map(([, name]) => name).filter((name) => names.includes(name)), ['y9999']);
  assert.equal((await read()).find((c) => c.name === 'y9999').expiresAt, 253402300799);
  // The pane's cookies are kept under the per-user directory, where only the user can read them
  // (the home's per-user directory and its web folder were left open to others).
  const webkit = path.join(app.home, '.halvane', 'webkit');
  await app.waitFor(() => fs.existsSync(path.join(webkit, 'cookies.sqlite')));
  assert.equal(fs.statSync(webkit).mode & 0o777, 0o700);
  assert.equal(fs.statSync(path.join(webkit, 'cookies.sqlite')).mode & 0o777, 0o600);
  const bad = await app.invoke('preview_set_cookies', { pane: 'ev', cookiesJson: '[{"name":"a","value":"b"}]' });
  assert.match(bad.error, /^쿠키 JSON 파싱 실패: missing field `domain`/);

  const shot = await app.invoke('preview_screenshot', { pane: 'ev' });
  assert.deepEqual(jpegSize(Buffer.from(shot.value, 'base64')), { w: 300, h: 200 });
  assert.deepEqual(await app.invoke('preview_close', { paneId: 'ev' }), { value: null });
});

test('a left press in a pane sends one preview-focus with the shield off and none with it on', async () => {
  assert.deepEqual(await sync('f1', `${base}/a.html`, 10, 100, 300, 200), { value: null });
  assert.deepEqual(await sync('f2', `${base}/b.html`, 400, 100, 300, 200), { value: null });
  await app.waitFor(async () => (await app.invoke('preview_info', { paneId: 'f2' })).value.title === 'b', 10000);
  const focus = async () => (await app.run('return window.__focus;')).value;
  const before = (await focus()).length;
  assert.equal(await clickGoesTo(500, 200), 'pane', 'the press reaches the page');
  await sleep(300);
  assert.deepEqual((await focus()).slice(before), [{ pane: 'f2' }]);
  assert.equal(await clickGoesTo(60, 150), 'pane');
  await sleep(300);
  assert.deepEqual((await focus()).slice(before), [{ pane: 'f2' }, { pane: 'f1' }]);
  // The pane that was pressed has the keyboard.
  const focused = await app.invoke('preview_eval', { pane: 'f1', js: 'document.hasFocus()' });
  assert.deepEqual(focused, { value: '1' });
  // Outside every pane, and with the shield on: nothing.
  assert.equal(await clickGoesTo(800, 500), 'main');
  assert.deepEqual(await app.invoke('preview_shield', { on: true }), { value: null });
  await sleep(200);
  assert.equal(await clickGoesTo(500, 200), 'main');
  await sleep(300);
  assert.equal((await focus()).length, before + 2);
  assert.deepEqual(await app.invoke('preview_shield', { on: false }), { value: null });
});

test('files dropped onto a pane are staged and reported in main-view coordinates', async () => {
  const file = path.join(app.home, 'onto pane.txt');
  fs.writeFileSync(file, 'pane');
  const source = spawn(path.join(BUILD_DIR, 'tests', 'support', 'drag_source'), [file],
    { env: app.env, stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    await new Promise((resolve) => source.stdout.once('data', resolve));
    const xdo = (...args) => run('xdotool', args, app.env);
    const drags = async () => (await app.run('return window.__drags;')).value;
    const before = (await drags()).length;
    await xdo('mousemove', '45', '45');
    await xdo('mousedown', '1');
    // Ends inside pane f2 (400, 100, 300 x 200), well away from the drag source.
    for (const [x, y] of [[55, 55], [80, 80], [300, 250], [450, 250], [500, 200]]) {
      await xdo('mousemove', String(x), String(y));
      await sleep(80);
    }
    // Released once the app has answered the drag at its last position: a release before that
    // answer reaches the source ends the drag with a leave instead of a drop. (The answer is the
    // pane's "enter" when the moves arrive together.)
    const since = async () => (await drags()).slice(before);
    await app.waitFor(async () => (await since()).some((e) => (e.kind === 'over' || e.kind === 'enter') && e.x === 500 && e.y === 200), 15000, since);
    await xdo('mouseup', '1');
    await app.waitFor(async () => (await since()).some((e) => e.kind === 'drop'), 15000, since);
    const seen = (await drags()).slice(before);
    const drop = seen.at(-1);
    assert.equal(drop.kind, 'drop');
    assert.deepEqual([drop.x, drop.y], [500, 200]);
    assert.equal(drop.paths.length, 1);
    assert.ok(drop.paths[0].endsWith('/onto pane.txt'), drop.paths[0]);
    assert.equal(fs.readFileSync(drop.paths[0], 'utf8'), 'pane');
    // Leaving the main view for the pane is told before the pane's own events.
    const kinds = seen.map((e) => e.kind);
    assert.ok(kinds.lastIndexOf('leave') < kinds.lastIndexOf('enter'), kinds.join());
    // Over the pane the positions stay in main-view coordinates too (the last motion may come
    // as the pane's "enter" when the moves arrive together).
    const overPane = seen.filter((e) => e.kind === 'over' || e.kind === 'enter').at(-1);
    assert.deepEqual([overPane.x, overPane.y], [500, 200]);
  } finally {
    // A drag cut short by a failure leaves no button held for the tests after it.
    await run('xdotool', ['mouseup', '1'], app.env);
    source.kill('SIGTERM');
  }
});

test('a pane closed while its page works answers "프리뷰 없음"; an endless loop times out after 25 s', { timeout: 60000 }, async () => {
  assert.deepEqual(await sync('gone', `${base}/a.html`, 10, 100, 300, 200), { value: null });
  await app.waitFor(async () => (await app.invoke('preview_eval', { pane: 'gone', js: 'document.title' })).value === 'a', 10000);
  // The page asks for /busy (synchronously) and then spins: once the server has seen it, the
  // evaluation is under way on the page. Only the close answers it "프리뷰 없음"; otherwise the
  // engine's own failure for the dropped view, or the time-out at 25 s, comes back.
  const busy = count('/busy');
  await app.run(`
    window.__closedEval = window.__HALVANE__.invoke('preview_eval', { pane: 'gone',
      js: 'const x = new XMLHttpRequest(); x.open("GET", "/busy", false); x.send(); while (true) {}' })
      .then((value) => ({ value }), (error) => ({ error }));`);
  await app.waitFor(() => count('/busy') > busy, 10000);
  await app.invoke('preview_close', { paneId: 'gone' });
  const closed = await app.run('return await window.__closedEval;');
  assert.deepEqual(closed, { value: { error: '프리뷰 없음' } });

  assert.deepEqual(await sync('spin', `${base}/a.html`, 10, 100, 300, 200), { value: null });
  await app.waitFor(async () => (await app.invoke('preview_eval', { pane: 'spin', js: 'document.title' })).value === 'a', 10000);
  const t0 = Date.now();
  assert.deepEqual(await app.invoke('preview_eval', { pane: 'spin', js: 'while (true) {}' }), { error: 'JS 평가 시간 초과' });
  assert.ok(Date.now() - t0 >= 24500);
  assert.deepEqual(await app.invoke('preview_close', { paneId: 'spin' }), { value: null });
});

const loadedOf = async (pane) => (await loaded()).filter((e) => e.pane === pane);
const ticksOf = (name, since = 0) => reports.slice(since).filter((r) => r.path === '/tick' && r.query.page === name);

test('preview-loaded comes only for a finished load, with its URL', async () => {
  // A name that does not resolve: the failed load tells nothing, the engine's error page that
  // follows is a finished load of that URL.
  const nowhere = 'http://nowhere.invalid/';
  assert.deepEqual(await sync('fail1', nowhere, 10, 100, 300, 200, false), { value: null });
  await app.waitFor(async () => (await loadedOf('fail1')).length > 0, 10000);
  assert.deepEqual(await loadedOf('fail1'), [{ pane: 'fail1', url: nowhere }]);
  // A port no browser may reach: the load ends on an empty page, which is no load of that URL.
  assert.deepEqual(await sync('fail2', 'http://127.0.0.1:1/', 10, 100, 300, 200, false), { value: null });
  await app.waitFor(async () => (await app.invoke('preview_info', { paneId: 'fail2' })).value.url === 'about:blank', 10000);
  await app.waitFor(async () => (await app.invoke('preview_eval', { pane: 'fail2', js: 'document.readyState' })).value === 'complete');
  const ok = `${base}/p/after-fail`;
  assert.deepEqual(await sync('fail2', ok, 10, 100, 300, 200, false), { value: null });
  await app.waitFor(async () => (await loadedOf('fail2')).length > 0, 10000);
  assert.deepEqual(await loadedOf('fail2'), [{ pane: 'fail2', url: ok }]);
  for (const paneId of ['fail1', 'fail2']) assert.deepEqual(await app.invoke('preview_close', { paneId }), { value: null });
});

test('a frame too large for the toolkit is held at its limit, and the pane keeps its page', async () => {
  // Hidden, and shown from far off to the left: both widths are left whole (not cut at the
  // window's edge), so only the limit keeps the view within what the engine can draw.
  for (const [x, visible] of [[0, false], [-1e308, true]]) {
    const since = reports.length;
    assert.deepEqual(await sync('huge', `${base}/p/huge`, x, 100, 1e308, 200, visible), { value: null });
    await app.waitFor(() => ticksOf('huge', since).some((t) => t.query.w === '16384'), 10000);
  }
  assert.deepEqual(await app.invoke('preview_close', { paneId: 'huge' }), { value: null });
});

test('a pane whose web process ended loads its page again', async () => {
  const pages = () => new Set(childProcesses(app.appPid()).filter((c) => c.cmd.includes('WebKitWebProcess')).map((c) => c.pid));
  const before = pages();
  const url = `${base}/p/crash`;
  assert.deepEqual(await sync('crash', url, 10, 100, 300, 200, false), { value: null });
  await app.waitFor(async () => (await loadedOf('crash')).length === 1, 10000);
  const mine = [...pages()].filter((pid) => !before.has(pid));
  assert.equal(mine.length, 1, 'the pane has a web process of its own');
  process.kill(mine[0], 'SIGKILL');
  await app.waitFor(async () => (await loadedOf('crash')).length === 2, 10000);
  assert.deepEqual(await loadedOf('crash'), [{ pane: 'crash', url }, { pane: 'crash', url }]);
  assert.ok(!pages().has(mine[0]));
  assert.deepEqual(await app.invoke('preview_eval', { pane: 'crash', js: 'document.title' }), { value: 'crash' });
  assert.deepEqual(await app.invoke('preview_close', { paneId: 'crash' }), { value: null });
});

test('a page in a hidden pane starts no download: planted files survive and nothing new appears', async () => {
  const home = app.home;
  const downloads = path.join(home, 'Downloads');
  for (const dir of [home, downloads]) fs.writeFileSync(path.join(dir, 'notes.txt'), 'planted');
  const listing = () => [home, downloads].map((d) => fs.readdirSync(d).sort());
  const was = listing();
  assert.deepEqual(await sync('dl', `${base}/dl.html`, 10, 100, 300, 200, false), { value: null });
  // The frame's answer comes, and every answer that came was cut off by the app before its end. The
  // link's download may be cancelled before its request leaves the engine; the page asked for it
  // before the frame, and the app is told of the two downloads in that order.
  await app.waitFor(() => held.some((h) => h.path === '/hold/attachment') && held.every((h) => h.aborted), 30000,
    () => held.map((h) => [h.path, h.aborted]));
  for (const dir of [home, downloads]) assert.equal(fs.readFileSync(path.join(dir, 'notes.txt'), 'utf8'), 'planted');
  assert.deepEqual(listing(), was);
  assert.deepEqual(await app.invoke('preview_close', { paneId: 'dl' }), { value: null });
});

test('window.print() in a pane raises no dialog', async () => {
  const dialog = async () => (await run('xdotool', ['search', '--name', '^Print$'], app.env)).code === 0;
  const title = async () => (await app.invoke('preview_info', { paneId: 'print' })).value.title;
  assert.deepEqual(await sync('print', `${base}/print.html`, 10, 100, 300, 200, false), { value: null });
  await app.waitFor(async () => await title() === 'printed' || await dialog(), 10000);
  assert.equal(await dialog(), false, 'a print dialog is open');
  assert.deepEqual(await app.invoke('preview_close', { paneId: 'print' }), { value: null });
});

test('a drag started by a page in a pane is never a file drop', async () => {
  const secret = path.join(app.home, 'secret.txt');
  fs.writeFileSync(secret, 'secret');
  // The main page takes ordinary drags itself; it records the drops it gets.
  await app.run(`window.__domDrops = []; window.__domOver = 0;
    document.addEventListener('dragover', (e) => { e.preventDefault(); window.__domOver += 1; }, true);
    document.addEventListener('drop', (e) => { e.preventDefault(); window.__domDrops.push(e.dataTransfer.getData('text/plain')); }, true);
    return true;`);
  // Below the panes the earlier tests left open; the drag ends over the main view.
  assert.deepEqual(await sync('drag', `${base}/drag.html?file=${encodeURIComponent(secret)}`, 10, 400, 300, 200), { value: null });
  await app.waitFor(async () => (await loadedOf('drag')).length === 1, 10000);
  const drags = async () => (await app.run('return window.__drags;')).value;
  const domDrops = async () => (await app.run('return window.__domDrops;')).value;
  const before = (await drags()).length;
  const xdo = (...args) => run('xdotool', args, app.env);
  await xdo('mousemove', '100', '500');
  const downs = count('/down');
  await xdo('mousedown', '1');
  await app.waitFor(() => count('/down') > downs);
  for (const [x, y] of [[110, 510], [130, 530], [200, 550], [500, 560], [800, 560], [810, 570]]) {
    await xdo('mousemove', String(x), String(y));
    await sleep(100);
  }
  // Released once the drag is under way over the main view: a release that reaches the toolkit
  // before the page's drag has begun ends no drag at all. A drag that begins after the last of the
  // moves above (a busy machine) sees its first motion from the nudges here.
  let nudge = 0;
  await app.waitFor(async () => {
    if ((await app.run('return window.__domOver;')).value > 0) return true;
    nudge ^= 1;
    await xdo('mousemove', String(810 + nudge), '570');
    return false;
  }, 15000, () => ['/down', '/dragstart', '/dragend'].map(count));
  await xdo('mouseup', '1');
  assert.ok(count('/dragstart') >= 1, 'the page began its drag');
  await app.waitFor(async () => (await domDrops()).length > 0 || (await drags()).slice(before).some((e) => e.kind === 'drop'), 15000,
    async () => ({ app: (await drags()).slice(before), page: ['/down', '/dragstart', '/dragend'].map(count) }));
  assert.equal((await domDrops()).length, 1, 'the main page took the drag as an ordinary one');
  assert.deepEqual((await drags()).slice(before), []);
  assert.deepEqual(await app.invoke('preview_close', { paneId: 'drag' }), { value: null });
});
