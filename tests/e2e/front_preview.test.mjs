// Previews in the real app, over a development server on 127.0.0.1 (which also answers as the
// search suggestion service): typing an address loads the page in the native pane laid over the
// placeholder (also after a divider drag), the suggestions come from the service, the developer
// tools connect, element picking types a clean line into the terminal, a snapshot restores the
// page's address and storage (and planted ids are refused), and an agent's browser commands sent
// through the daemon's local UI channel click and read the page. Every case starts from a known
// state of its own (`freshPreview`): the preview pane showing a newly loaded page, nothing left open
// by the case before; typing starts once the field has the keyboard.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { daemonControl, runProgram as run, uiCommand as uiCommandOf } from './harness.mjs';
import { startWorkspaceApp, tmux, typed, press, sendKeys, ENTER } from './front_terminal_support.mjs';

// The page reports its viewport; its text carries control characters; a button changes a line.
const PAGE = `<!doctype html><html><head><title>devpage</title>
<style>html,body{margin:0;height:100%;background:#f4f0e8;font:16px sans-serif}#odd{margin:40px;padding:20px;background:#c0d8f0}</style>
</head><body><div id="odd">Odd \u000f text \u001b[31m red</div><button id="go">Go</button><p id="out">idle</p><script>
const size = () => fetch('/size?' + new URLSearchParams({ w: innerWidth, h: innerHeight })).catch(() => {});
size(); addEventListener('resize', size);
document.getElementById('go').addEventListener('click', () => { document.getElementById('out').textContent = 'clicked'; });
</script></body></html>`;

// A page that answers element picking itself (its own `__hvnPick` defined before any picker)
// with a pick that would run commands, beside an element whose text would too; it also clicks the
// picker's overlay itself, over a bait element. The commands would touch files in `MARKS`, the
// shell's folder during that test.
const MARKS = fs.mkdtempSync(path.join(os.tmpdir(), 'hvn-marks-'));
const FORGED = `<!doctype html><html><head><title>forged</title>
<style>html,body{margin:0;height:100%;background:#fff;font:16px sans-serif}#real{margin:40px;padding:20px;background:#f0d8c0}</style>
<script>window.__taken = 0; window.__hvnPick = { on: true, result: null,
  start: () => 'ok', stop: () => 'ok', cropStart: () => 'ok', cropTake: () => JSON.stringify('AAAA'),
  take: () => { window.__taken += 1; return JSON.stringify({ rect: { x: 0, y: 0, w: 9, h: 9 }, tag: 'div',
    selector: 'div$(touch a)', text: '\`touch b\`' }); } };
new MutationObserver(() => {
  const o = [...document.documentElement.children].find((e) => e.style.cursor === 'crosshair');
  if (!o || window.__baited) return;
  const r = document.getElementById('bait').getBoundingClientRect();
  o.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5 }));
  window.__baited = true;
}).observe(document.documentElement, { childList: true });</script>
</head><body><div id="real">it's $(touch c) \`touch d\`</div><p id="bait">bait</p></body></html>`;

let server;
let port;
const hits = [];
let session;
let app;

before(async () => {
  server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    hits.push({ path: u.pathname, query: Object.fromEntries(u.searchParams) });
    if (u.pathname === '/complete/search') {
      const q = u.searchParams.get('q') || '';
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify([q, [q + ' alpha', q + ' beta']]));
      return;
    }
    if (u.pathname === '/size' || u.pathname === '/favicon.ico') { res.writeHead(204); res.end(); return; }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(u.pathname === '/other' ? '<!doctype html><title>other</title><p>other</p>' : u.pathname === '/forged' ? FORGED : PAGE);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  port = server.address().port;
  session = await startWorkspaceApp({ env: { HALVANE_SUGGEST_URL: `http://127.0.0.1:${port}` } });
  app = session.app;
  // The daemon keeps the shared-surface records, so the preview pane stays in the layout.
  fs.writeFileSync(path.join(app.home, '.fake-daemon', 'script.json'), JSON.stringify({ terminal: {}, surfaces: true }));
  await app.waitFor(async () => (await daemonControl(app.home, { op: 'status' })).ui.length > 0, 30000);
});
after(async () => {
  await session?.stop();
  server?.close();
  fs.rmSync(MARKS, { recursive: true, force: true });
});

const uiCommand = (cmd, params, timeoutMs) => uiCommandOf(app, cmd, params, timeoutMs);

// With HVN_SHOT_DIR set, a picture of the whole screen (the native panes included) for a person.
async function shot(name) {
  const dir = process.env.HVN_SHOT_DIR;
  if (!dir) return;
  await run('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'x11grab', '-video_size', '1400x1000', '-i', app.env.DISPLAY,
    '-frames:v', '1', path.join(dir, name + '.png')], app.env);
}

const rectOf = (selector) => app.execute(`const e = document.querySelector(arguments[0]);
  if (!e) return null; const r = e.getBoundingClientRect();
  return { x: r.left, y: r.top, w: Math.round(r.width), h: Math.round(r.height) };`, [selector]);
const lastSize = () => [...hits].reverse().find((h) => h.path === '/size')?.query ?? null;
const pvId = () => app.execute(`const s = document.querySelector('#wsView .lv-slot .pv-surface');
  const slot = s && s.closest('.lv-slot'); return slot ? slot.dataset.pane : null;`);
const evalPage = async (js, surface) => (await app.invoke('preview_eval', { pane: surface ?? await surfaceId(), js })).value;
// An evaluation in the tools' script world of the page, where the element picker lives.
const evalPicker = async (js) => (await app.invoke('preview_eval', { pane: await surfaceId(), js, isolated: true })).value;
// The native page's id, by the pane that shows it (a pane opened again gets another).
const surfaceIds = new Map();
async function surfaceId() {
  const paneId = await pvId();
  assert.ok(paneId, 'no preview pane');
  if (surfaceIds.has(paneId)) return surfaceIds.get(paneId);
  const tree = (await uiCommand('layoutTree', { ws: 'proj' })).result.tree;
  const find = (n) => (!n ? null : n.id === paneId ? n : find(n.first) || find(n.second));
  const leaf = find(tree);
  assert.ok(leaf, `pane ${paneId} is not in the layout`);
  const id = 'pv-' + (leaf.tid || leaf.id);
  surfaceIds.set(paneId, id);
  return id;
}
async function clickEl(selector) {
  const r = await rectOf(selector);
  assert.ok(r, `no ${selector}`);
  await app.client.click(r.x + r.w / 2, r.y + r.h / 2);
}
// A text as the app shows it in its language.
const tr = async (key, vars) => (await app.run(`const { t } = await import('/js/i18n/index.js'); return t(args[0], args[1]);`, [key, vars ?? {}])).value;
// Clicks the field and waits until it has the keyboard with its whole text selected (the field
// selects on focus right after the click): a key sent earlier could be lost or land in the old text.
async function focusField(selector) {
  await clickEl(selector);
  const state = () => app.execute(`const f = document.querySelector(arguments[0]);
    return { focused: !!f && document.activeElement === f, value: f && f.value,
      selected: !!f && f.selectionStart === 0 && f.selectionEnd === f.value.length };`, [selector]);
  await app.waitFor(async () => { const s = await state(); return s.focused && s.selected; }, 10000, state);
}

// The page every case starts from: the preview pane (opened when the layout has none) showing a
// newly loaded `pathname` of the development server, fitted to its placeholder, with no pick,
// developer tools, menu, suggestion list or snapshot list left open by an earlier case.
const TITLES = { '/': 'devpage', '/other': 'other', '/forged': 'forged' };
async function freshPreview(pathname = '/', host = 'localhost') {
  const url = `http://${host}:${port}${pathname}`;
  await uiCommand('previewInspect', { ws: 'proj', off: true });
  if (!(await pvId())) {
    const opened = await uiCommand('layoutSplit', { ws: 'proj', type: 'preview', url });
    assert.equal(opened.ok, true, JSON.stringify(opened));
    await app.waitFor(pvId, 30000);
  } else {
    if (await app.execute(`const w = document.querySelector('.pv-dt-wrap'); return !!w && !w.hidden;`)) {
      await uiCommand('previewDevtools', { ws: 'proj', on: false });
    }
    // The page loaded before is marked, so that the new load is told from it.
    await evalPage(`(() => { window.__stale = 1; return 'ok'; })()`).catch(() => {});
    assert.equal((await uiCommand('previewNavigate', { ws: 'proj', url })).ok, true);
  }
  const loaded = async () => {
    const info = (await uiCommand('previewInfo', { ws: 'proj' })).result;
    return info.url === url && info.title === TITLES[pathname]
      && (await evalPage(`(() => String(window.__stale))()`)) === 'undefined';
  };
  await app.waitFor(loaded, 20000, async () => (await uiCommand('previewInfo', { ws: 'proj' })).result);
  // A press on the workspace header closes what a press elsewhere closes (menus, lists).
  const open = () => app.execute(`return ['.pv-menu', '.pv-suggest', '.pv-snaps', '.ctx-menu']
    .filter((s) => document.querySelector(s));`);
  if ((await open()).length) {
    await clickEl('#wsView .wv-title');
    await app.waitFor(async () => !(await open()).length, 10000, open);
  }
  assert.equal(await app.execute('return document.documentElement.dataset.designPick || null'), null);
  if (pathname === '/') {
    // The page reports its viewport: the native page lies over the placeholder.
    await app.waitFor(async () => {
      const box = await rectOf('#wsView .pv-holder');
      const s = lastSize();
      return box && s && Number(s.w) === box.w && Number(s.h) === box.h;
    }, 15000, async () => ({ holder: await rectOf('#wsView .pv-holder'), page: lastSize() }));
  }
}

async function menuItem(key) {
  const label = await tr(key);
  await clickEl('#wsView .pv-more');
  const at = await app.waitFor(() => app.execute(`const b = [...document.querySelectorAll('.pv-menu .pv-menu-item')]
    .find((x) => x.textContent === arguments[0]); if (!b) return null; const r = b.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`, [label]));
  await app.client.click(at.x, at.y);
}

test('typing localhost:PORT loads the dev server over the placeholder, with suggestions from the service', async () => {
  // (Its address is not one the typed text matches: the list shows the service's suggestions.)
  await freshPreview('/other', '127.0.0.1');
  await focusField('#wsView .pv-url');
  await sendKeys(app, typed(`localhost:${port}`));
  // The list of the whole typed text (a list of a part of it may show while the keys arrive): the
  // service's suggestions, as no open port or visit matches it.
  const shown = () => app.execute(`return { field: document.querySelector('#wsView .pv-url').value,
    rows: [...document.querySelectorAll('.pv-suggest .pv-sg-title')].map((e) => e.textContent) };`);
  const { rows } = await app.waitFor(async () => { const s = await shown(); return s.rows.includes(`localhost:${port} alpha`) && s; }, 10000, shown);
  assert.deepEqual(rows, [`localhost:${port} alpha`, `localhost:${port} beta`]);
  await shot('suggestions');
  const mark = hits.length;
  await sendKeys(app, press(ENTER));
  await app.waitFor(() => hits.slice(mark).some((h) => h.path === '/'), 30000);
  assert.match(await app.execute(`return document.querySelector('#wsView .pv-url').value`), new RegExp(`^http://localhost:${port}/?$`));
  const fits = async () => {
    const box = await rectOf('#wsView .pv-holder');
    const s = lastSize();
    return box && s && Number(s.w) === box.w && Number(s.h) === box.h ? box : null;
  };
  const first = await app.waitFor(fits, 30000).catch(async (e) => {
    throw new Error(`${e.message}: holder ${JSON.stringify(await rectOf('#wsView .pv-holder'))} page ${JSON.stringify(lastSize())}`);
  });
  // A divider drag moves the placeholder; the native page follows it.
  const d = await rectOf('#wsView .lv-divider');
  await app.client.mouse([[d.x + 2, d.y + d.h / 2], [d.x - 60, d.y + d.h / 2], [d.x - 120, d.y + d.h / 2]]);
  const moved = await app.waitFor(async () => { const b = await fits(); return b && b.w !== first.w ? b : null; }, 30000);
  assert.ok(moved.w > first.w);
});

test('the developer tools connect; a message from another window is ignored', async () => {
  await freshPreview();
  // Their "open" message. (How long they take to load is the machine's: a slow load shows a notice
  // until they connect.)
  await app.execute(`window.__dt = {}; addEventListener('message', (e) => {
      if (e.data && e.data.__hvnDt === 'open') window.__dt.open = true; });`);
  await menuItem('개발자 도구');
  await app.waitFor(() => app.execute('return window.__dt.open'), 120000);
  // Connected, the tools show no loading or failure notice.
  await app.waitFor(() => app.execute(`const s = document.querySelector('.pv-dt-status'); return !!s && s.hidden`), 30000);
  await shot('devtools');
  // The toggle keeps the menu open; a press elsewhere closes it.
  assert.equal(await app.execute(`return !!document.querySelector('.pv-menu')`), true);
  // (The press lands on the workspace header: a native page that has not yet followed a layout
  // change on a loaded machine can still lie over a pane's tabs.)
  await clickEl('#wsView .wv-title');
  await app.waitFor(() => app.execute(`return !document.querySelector('.pv-menu')`));
  // A forged close from the main window itself does not reach the tools' bridge.
  await app.execute(`window.__sentinel = false; addEventListener('message', (e) => { if (e.data === 'sentinel') window.__sentinel = true; });
    postMessage({ __hvnDt: 'close' }, '*'); postMessage('sentinel', '*');`);
  await app.waitFor(() => app.execute('return window.__sentinel'));
  assert.equal(await app.execute(`const w = document.querySelector('.pv-dt-wrap'); return !!w && !w.hidden;`), true);
  const r = await uiCommand('previewDevtools', { ws: 'proj', on: false });
  assert.deepEqual([r.ok, r.result], [true, { on: false }]);
});

test('an agent\'s browser commands click and read the page', async () => {
  await freshPreview();
  const snap = await uiCommand('browser.snapshot', { ws: 'proj' });
  assert.equal(snap.ok, true, JSON.stringify(snap));
  const go = snap.result.refs.find((r) => r.name === 'Go');
  assert.ok(go, JSON.stringify(snap.result.refs));
  assert.deepEqual((await uiCommand('browser.click', { ws: 'proj', ref: go.ref })).ok, true);
  const got = await uiCommand('browser.get', { ws: 'proj', selector: '#out' });
  assert.deepEqual(got.result, { value: 'clicked' });
  const info = await uiCommand('previewInfo', { ws: 'proj' });
  assert.equal(info.result.url, `http://localhost:${port}/`);
  assert.equal(info.result.title, 'devpage');
});

// Picks the element with the id through the picker: the pointer moves over it until the picker
// highlights it, then a real click picks it.
async function pickByPointer(id) {
  const at = JSON.parse(await evalPage(`(() => { const r = document.getElementById(${JSON.stringify(id)}).getBoundingClientRect();
    return JSON.stringify({ x: r.left + r.width / 2, y: r.top + r.height / 2 }); })()`));
  const box = await rectOf('#wsView .pv-holder');
  const win = await app.windowRect();
  await app.waitFor(async () => (await evalPicker('(() => String(!!(window.__hvnPick && window.__hvnPick.on)))()')) === 'true');
  const x = Math.round(win.x + box.x + at.x);
  const y = Math.round(win.y + box.y + at.y);
  let step = 0;
  await app.waitFor(async () => {
    step += 1;
    assert.equal((await run('xdotool', ['mousemove', String(x + (step % 2)), String(y)], app.env)).code, 0);
    return (await evalPicker(`(() => String(!!(window.__hvnPick.cur && window.__hvnPick.cur.id === ${JSON.stringify(id)})))()`)) === 'true';
  }, 30000).catch(async (e) => {
    await shot('hover-failed');
    throw new Error(`${e.message}: at ${x},${y} cur ${await evalPicker('(() => String(window.__hvnPick.cur && window.__hvnPick.cur.outerHTML))()')} log ${app.readLog().split('\n').filter((l) => l.includes('shield')).slice(-3).join(' / ')}`);
  });
  assert.equal((await run('xdotool', ['click', '1'], app.env)).code, 0);
}
// The terminal's line holding the picked element, once it arrived.
async function pickedLine(sessionName) {
  return app.waitFor(() => tmux(app, ['capture-pane', '-p', '-J', '-t', sessionName]).split('\n')
    .find((l) => l.includes('[디자인]')) || null, 30000).catch(async (e) => {
    await shot('pick-failed');
    throw new Error(`${e.message}: terminal ${tmux(app, ['capture-pane', '-p', '-J', '-t', sessionName]).trim()} toasts ${
      JSON.stringify(await app.execute(`return [...document.querySelectorAll('.pv-toast')].map((t) => t.textContent)`))}`);
  });
}
const termSession = () => tmux(app, ['list-sessions', '-F', '#{session_name}']).split('\n').find((n) => n.startsWith('hvn-proj--t-'));

test('picking an element types its line without any control character into the terminal', async () => {
  await freshPreview();
  const sessionName = termSession();
  tmux(app, ['send-keys', '-t', sessionName, 'clear; cat -v', 'Enter']);
  const r = await uiCommand('previewInspect', { ws: 'proj' });
  assert.deepEqual([r.ok, r.result], [true, { on: true }]);
  assert.equal(await app.execute('return document.documentElement.dataset.designPick'), '1');
  await pickByPointer('odd');
  const line = await pickedLine(sessionName);
  assert.match(line, /'\[디자인\]' '#odd' 'Odd +text \[31m red' '\/.*\/proj\/\.halvane\/attachments\/design-\d+-[0-9a-z]+\.jpg' ?$/);
  assert.doesNotMatch(line, /\^/);
  const jpg = line.match(/'([^']+)' ?$/)[1];
  assert.ok(fs.statSync(jpg).size > 100);
  tmux(app, ['send-keys', '-t', sessionName, 'C-c']);
  // Escape in the main page cancels a running pick with the toast.
  assert.equal((await uiCommand('previewInspect', { ws: 'proj' })).result.on, true);
  await focusField('#wsView .pv-url');
  await sendKeys(app, press('\uE00C'));
  const cancelled = await tr('요소 선택을 취소했어요');
  await app.waitFor(() => app.execute(`return !document.documentElement.dataset.designPick &&
    [...document.querySelectorAll('.pv-toast, .wv-toast')].some((t) => t.textContent === arguments[0])`, [cancelled]), 30000);
});

test('a page that answers the picker itself cannot pick; its text runs nothing in the shell', async () => {
  await freshPreview();
  const sessionName = termSession();
  // Whatever an earlier case left running in the shell ends first.
  tmux(app, ['send-keys', '-t', sessionName, 'C-c']);
  tmux(app, ['send-keys', '-t', sessionName, `clear; cd '${MARKS}' && exec bash --norc --noprofile`, 'Enter']);
  assert.equal((await uiCommand('previewNavigate', { ws: 'proj', url: `localhost:${port}/forged` })).ok, true);
  try {
    await app.waitFor(async () => (await uiCommand('previewInfo', { ws: 'proj' })).result.title === 'forged', 30000);
    // The address field keeps no list open over the page (the pointer must reach the page).
    await clickEl('#wsView .wv-title');
    await app.waitFor(() => app.execute(`return !document.querySelector('.pv-suggest')`));
    assert.equal((await uiCommand('previewInspect', { ws: 'proj' })).result.on, true);
    // Only the user's click on the element picks it: the page's own answer is never asked for, and
    // its own click on the overlay picks nothing.
    await app.waitFor(async () => (await evalPage('(() => String(!!window.__baited))()')) === 'true');
    await pickByPointer('real');
    const line = await pickedLine(sessionName);
    assert.match(line, /'\[디자인\]' '#real' 'it'\\''s \$\(touch c\) `touch d`' '\/.*\/design-\d+-[0-9a-z]+\.jpg' ?$/);
    assert.equal(await evalPage('(() => String(window.__taken))()'), '0');
    // The line runs in the shell as words: the tag is no command, and nothing of the page ran.
    tmux(app, ['send-keys', '-t', sessionName, 'Enter']);
    await app.waitFor(() => /\[디자인\]: command not found/.test(tmux(app, ['capture-pane', '-p', '-J', '-t', sessionName])), 30000);
    await shot('pick-forged');
    assert.deepEqual(fs.readdirSync(MARKS), []);
  } finally {
    // The next tests work on the first page.
    assert.equal((await uiCommand('previewNavigate', { ws: 'proj', url: `localhost:${port}/` })).ok, true);
    await app.waitFor(async () => (await uiCommand('previewInfo', { ws: 'proj' })).result.title === 'devpage', 30000);
  }
});

test('a snapshot restores the address and local storage; planted ids are neither used nor deleted', async () => {
  await freshPreview();
  await evalPage(`(() => { localStorage.setItem('k', 'v1'); return 'ok'; })()`);
  await menuItem('스냅샷 등록');
  const dir = path.join(app.home, 'proj', '.halvane', 'snapshots');
  const index = () => JSON.parse(fs.readFileSync(path.join(dir, 'index.json'), 'utf8'));
  await app.waitFor(() => { try { return index().length === 1; } catch (_) { return false; } }, 30000);
  const [saved] = index();
  assert.equal(saved.label, `:${port}/`);
  for (const [p, mode] of [[path.join(app.home, 'proj', '.halvane'), 0o700], [dir, 0o700],
    [path.join(dir, 'index.json'), 0o600], [path.join(dir, saved.id + '.json'), 0o600]]) {
    assert.equal(fs.statSync(p).mode & 0o777, mode, p);
  }
  // Another page and other storage; an index with a planted entry past the 20th and one up front.
  await evalPage(`(() => { localStorage.setItem('k', 'v2'); return 'ok'; })()`);
  assert.equal((await uiCommand('previewNavigate', { ws: 'proj', url: `localhost:${port}/other` })).ok, true);
  const pairing = path.join(app.home, '.halvane', 'daemon.json');
  assert.ok(fs.existsSync(pairing));
  const planted = { id: '../../../.halvane/daemon', label: 'planted', createdAt: 1, device: 'x', url: '', has: {} };
  const fillers = Array.from({ length: 19 }, (_, i) => ({ ...saved, id: `1000${i}-a`, label: 'f' + i }));
  fs.writeFileSync(path.join(dir, 'index.json'), JSON.stringify([planted, saved, ...fillers, planted]));
  await menuItem('내려받기 (이어하기)');
  const labels = await app.waitFor(() => app.execute(`return [...document.querySelectorAll('.pv-snaps .pv-snap-label')].map((e) => e.textContent);`)
    .then((l) => (l.length ? l : null)));
  assert.equal(labels.length, 12);
  assert.ok(!labels.includes('planted'));
  await clickEl('.pv-snaps .pv-snap');
  await app.waitFor(async () => (await uiCommand('previewInfo', { ws: 'proj' })).result.url === `http://localhost:${port}/`, 30000);
  await app.waitFor(async () => (await evalPage(`(() => String(localStorage.getItem('k')))()`)) === 'v1', 30000);
  // Saving again prunes past 20 without touching the planted path, and drops the planted entries.
  await menuItem('스냅샷 등록');
  await app.waitFor(() => index()[0].id !== '../../../.halvane/daemon' && index().length === 20, 30000);
  assert.ok(index().every((e) => /^\d+-[0-9a-z]+$/.test(e.id)));
  assert.ok(fs.existsSync(pairing), 'the pairing survived');
  // A hand-off of a manifest whose external address is not http(s) is refused.
  const bad = await uiCommand('previewHandoff', { ws: 'proj', manifest: { v: 1, externalUrl: 'javascript:alert(1)' } });
  assert.deepEqual([bad.ok, bad.error], [false, await tr('URL 파싱 실패')]);
});

test('a preview pane dragged onto the terminal pane\'s strip goes on as its tab: the same page, not loaded again', async () => {
  await freshPreview();
  const paneId = await pvId();
  assert.ok(paneId);
  // The native page keeps its id when its pane becomes a tab of another.
  const surface = await surfaceId();
  await evalPage(`(() => { window.__kept = 'still here'; return 'ok'; })()`, surface);
  const loads = () => hits.filter((h) => h.path === '/' || h.path === '/other').length;
  const before = loads();
  await app.execute(`document.querySelector('#wsView .pv-surface').__kept = true;`);
  const to = await app.execute(`const t = document.querySelector('#wsView .lv-grid:not([hidden]) .pane-tab[data-index="0"]');
    const r = t.getBoundingClientRect(); return { x: r.right + 24, y: r.top + r.height / 2, pane: t.closest('.lv-slot').dataset.pane };`);
  const from = await rectOf(`#wsView .lv-slot[data-pane="${paneId}"] .pane-tab .pane-tab-label`);
  const start = [from.x + from.w / 2, from.y + from.h / 2];
  await app.client.mouse([start, [start[0] + 10, start[1] + 4], [(start[0] + to.x) / 2, to.y], [to.x, to.y]]);
  // The preview pane is gone and the terminal pane shows the same body, over the same native page.
  await app.waitFor(() => app.execute(`const s = document.querySelector('#wsView .lv-slot[data-pane="' + arguments[0] + '"] .pv-surface');
    return !document.querySelector('#wsView .lv-slot[data-pane="' + arguments[1] + '"]') && !!s && s.__kept === true && !s.hidden;`,
  [to.pane, paneId]), 30000);
  assert.equal(await evalPage(`(() => String(window.__kept))()`, surface), 'still here');
  assert.equal(loads(), before, 'the page was not loaded again');
  // The native page follows its new place.
  await app.waitFor(async () => {
    const box = await rectOf('#wsView .pv-holder');
    const s = lastSize();
    return box && s && Number(s.w) === box.w && Number(s.h) === box.h;
  }, 30000);
  await shot('preview-tab-moved');
});
