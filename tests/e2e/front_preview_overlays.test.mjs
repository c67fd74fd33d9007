// Overlays over a live preview in the real app, drawn without compositing (under Xvfb): each kind,
// opened with its real key or pointer, turns the shield on; a real click (X input, through the
// native stacking) where the overlay lies over the preview reaches the overlay, never the
// previewed page; the overlay shows there, and the preview's pixels outside it stay as they are
// with the overlay closed (the page served is one solid colour).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { BUILD_DIR, daemonControl, runProgram as run, uiCommand as uiCommandOf } from './harness.mjs';
import { press, sendKeys, startWorkspaceApp, typed } from './front_terminal_support.mjs';

const CTRL = '\uE009';
const SHIFT = '\uE008';
const ESC = '\uE00C';
const COLOUR = '32 192 64';  // the previewed page, #20c040
const PAGE = `<!doctype html><html><head><title>solid</title>
<style>html,body{margin:0;height:100%;background:#20c040}</style></head><body><script>
addEventListener('mousedown', () => fetch('/down').catch(() => {}));
addEventListener('wheel', () => fetch('/down').catch(() => {}));
</script></body></html>`;

let server;
let port;
const hits = [];
let session;
let app;
const downs = () => hits.filter((p) => p === '/down').length;

before(async () => {
  server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    hits.push(u.pathname);
    if (u.pathname === '/complete/search') {
      const q = u.searchParams.get('q') || '';
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify([q, [q + ' alpha', q + ' beta', q + ' gamma']]));
      return;
    }
    if (u.pathname === '/down' || u.pathname === '/favicon.ico') { res.writeHead(204); res.end(); return; }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(PAGE);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  port = server.address().port;
  session = await startWorkspaceApp({ env: { HALVANE_SUGGEST_URL: `http://127.0.0.1:${port}` } });
  app = session.app;
  fs.writeFileSync(path.join(app.home, '.fake-daemon', 'script.json'), JSON.stringify({ terminal: {}, surfaces: true }));
  await app.waitFor(async () => (await daemonControl(app.home, { op: 'status' })).ui.length > 0, 15000);
});
after(async () => {
  await session?.stop();
  server?.close();
});

const uiCommand = (cmd, params, timeoutMs) => uiCommandOf(app, cmd, params, timeoutMs);

// The first shown element of the selector.
const rectOf = (selector) => app.execute(`const e = [...document.querySelectorAll(arguments[0])].find((x) => x.getClientRects().length);
  if (!e) return null; const r = e.getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height };`, [selector]);
const center = async (selector) => {
  const r = await rectOf(selector);
  return r && { x: r.x + r.w / 2, y: r.y + r.h / 2 };
};
const shieldLines = (word) => app.readLog().split('\n').filter((l) => l.includes(`[shield] ${word}`)).length;

// The screen's pixels at points of the page ([x, y] each), read by one process, and a real X click
// at a point.
let win;
async function pixels(points) {
  if (!points.length) return [];
  const out = await run(path.join(BUILD_DIR, 'tests', 'support', 'pixel_at'),
    points.flatMap(([x, y]) => [String(Math.round(win.x + x)), String(Math.round(win.y + y))]), app.env, 60000);
  const seen = out.stdout.split('\n').slice(0, points.length);
  if (out.code !== 0 || seen.length !== points.length) throw new Error(`pixel_at: ${out.code} ${out.stderr}`);
  return seen;
}
const pixel = async (x, y) => (await pixels([[x, y]]))[0];
async function xclick(x, y, button = 1) {
  const xdo = await run('xdotool', ['mousemove', String(Math.round(win.x + x)), String(Math.round(win.y + y)),
    'click', String(button)], app.env);
  assert.equal(xdo.code, 0);
}
// With HVN_SHOT_DIR set, a picture of the screen for a person.
async function shot(name) {
  if (!process.env.HVN_SHOT_DIR) return;
  await run('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'x11grab', '-video_size', '1400x1000', '-i', app.env.DISPLAY,
    '-frames:v', '1', path.join(process.env.HVN_SHOT_DIR, name + '.png')], app.env);
}

// A grid of points over the preview's placeholder, 6 px inside its edges.
async function previewPoints() {
  const r = await rectOf('#wsView .pv-holder');
  const pts = [];
  for (let i = 0; i <= 6; i++) {
    for (let j = 0; j <= 6; j++) pts.push([r.x + 6 + (r.w - 12) * i / 6, r.y + 6 + (r.h - 12) * j / 6]);
  }
  return pts;
}

// Waits until the page's colour shows at every point of that grid (once the layout settled and the
// native page followed it); answers the points.
async function previewShown() {
  let pts = [];
  await app.waitFor(async () => {
    pts = await previewPoints();
    return (await pixels(pts)).every((c) => c === COLOUR);
  }, 30000, async () => ({ pts, seen: await pixels(pts) }));
  return pts;
}

// A chord: the modifiers held while the last key is pressed.
const chord = (...keys) => [
  ...keys.slice(0, -1).map((k) => ({ type: 'keyDown', value: k })),
  ...press(keys.at(-1)),
  ...keys.slice(0, -1).reverse().map((k) => ({ type: 'keyUp', value: k })),
];
async function clickEl(selector) {
  const at = await app.waitFor(() => center(selector), 30000);
  await app.client.click(at.x, at.y);
}
async function menuItem(label) {
  const at = await app.waitFor(() => app.execute(`const b = [...document.querySelectorAll('.pv-menu .pv-menu-item')]
    .find((x) => x.textContent === arguments[0]); if (!b) return null; const r = b.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`, [label]), 30000);
  await app.client.click(at.x, at.y);
}
const tr = async (key) => (await app.run(`const { t } = await import('/js/i18n/index.js'); return t(args[0]);`, [key])).value;

test('a preview of the solid page fills most of the workspace', async () => {
  await app.setWindowRect({ x: 0, y: 0, width: 1300, height: 900 });
  await app.waitFor(() => app.execute('return innerWidth === 1300 && innerHeight === 900'));
  await app.run(`window.__focus = []; await window.__HALVANE__.event.listen('preview-focus', (e) => window.__focus.push(e.payload));`);
  const opened = await uiCommand('layoutSplit', { ws: 'proj', type: 'preview', url: `http://127.0.0.1:${port}/` });
  assert.equal(opened.ok, true, JSON.stringify(opened));
  win = await app.windowRect();
  // The divider goes far to the left: the preview lies under the centre of the window.
  const d = await app.waitFor(() => rectOf('#wsView .lv-divider'), 30000);
  await app.client.mouse([[d.x + 2, d.y + d.h / 2], [d.x - 100, d.y + d.h / 2], [d.x - 400, d.y + d.h / 2]]);
  await previewShown();
  await shot('overlays-none');
});

// Each kind: how it opens with real input, the open overlay's selector, and (when not the same)
// the element that holds what a click over the preview lands on.
const KINDS = [
  { name: 'settings window (Ctrl+,)', open: () => sendKeys(app, chord(CTRL, ',')), sel: '.settings-place:not([hidden]) .st-backdrop', hit: '.settings-place' },
  { name: 'command palette (Ctrl+Shift+P)', open: () => sendKeys(app, chord(CTRL, SHIFT, 'p')), sel: '.palette-backdrop' },
  { name: 'new-task sheet (Ctrl+Shift+N)', open: () => sendKeys(app, chord(CTRL, SHIFT, 'n')), sel: '.tk-overlay' },
  { name: 'workspace add menu', open: () => clickEl('#wsView [data-cmd="ws.add"]'), sel: '.ctx-menu.wv-add-menu' },
  { name: 'preview menu', open: () => clickEl('#wsView .pv-more'), sel: '.pv-menu' },
  {
    name: 'snapshot chooser',
    open: async () => {
      // One snapshot saved first: the chooser lists it.
      const index = path.join(app.home, 'proj', '.halvane', 'snapshots', 'index.json');
      if (!fs.existsSync(index)) {
        await clickEl('#wsView .pv-more');
        await menuItem(await tr('스냅샷 등록'));
        await app.waitFor(() => fs.existsSync(index), 30000);
      }
      await clickEl('#wsView .pv-more');
      await menuItem(await tr('내려받기 (이어하기)'));
    },
    sel: '.pv-menu.pv-snaps',
  },
  {
    name: 'address suggestions',
    open: async () => { await clickEl('#wsView .pv-url'); await sendKeys(app, typed('zz')); },
    sel: '.pv-suggest',
  },
  // (With the sidebar collapsed, the panel opens over the workspace.)
  {
    name: 'notification panel', prepare: () => sendKeys(app, chord(CTRL, SHIFT, 'b')),
    open: () => clickEl('.sb-bell'), sel: '.notif-panel:not(.hidden)',
  },
];

for (const k of KINDS) {
  test(`${k.name} over the preview: the shield is on, a click reaches the overlay, the rest of the preview stays`, async () => {
    await k.prepare?.();
    const pts = await previewShown();
    const closed = pts.map(() => COLOUR);
    const ons = shieldLines('ON');
    try {
      await overOnePreview(k, pts, closed, ons);
    } finally {
      // Closed (the click may have closed it already), the shield goes off and the preview shows
      // whole again.
      for (let i = 0; i < 3 && await rectOf(k.sel); i++) await sendKeys(app, press(ESC));
      // (What Escape leaves open closes on a press outside it.)
      if (await rectOf(k.sel)) await clickEl('#wsView .wv-title');
    }
    await app.waitFor(async () => !(await rectOf(k.sel)), 30000);
    await app.waitFor(() => /\[shield\] OFF\s*$/.test(app.readLog().split('\n').filter((l) => l.includes('[shield]')).at(-1) ?? ''), 30000);
    // (The native page may be drawn again a moment after the shield went off.)
    await app.waitFor(async () => (await pixels(pts)).every((c, i) => c === closed[i]), 30000, () => pixels(pts));
  });
}

// Opens the kind over the preview and checks it there.
async function overOnePreview(k, pts, closed, ons) {
  await k.open();
  await app.waitFor(() => rectOf(k.sel), 30000);
  await app.waitFor(() => shieldLines('ON') > ons, 30000);
  // Where the overlay lies over the preview (its own rectangles, as the page sends them).
  const { rects, hole } = await app.run(`const { overlayRects } = await import('/js/preview/shield.js');
    const h = document.querySelector('#wsView .pv-holder').getBoundingClientRect();
    return { rects: overlayRects(), hole: { x: h.left, y: h.top, w: h.width, h: h.height } };`).then((r) => r.value);
  const el = await rectOf(k.sel);
  const inside = (p, r) => p[0] >= r[0] && p[0] < r[0] + r[2] && p[1] >= r[1] && p[1] < r[1] + r[3];
  const over = (p) => rects.some((r) => inside(p, r));
  // A point of the overlay's element over the preview, 2 px inside both.
  const x0 = Math.max(el.x, hole.x) + 2, x1 = Math.min(el.x + el.w, hole.x + hole.w) - 2;
  const y0 = Math.max(el.y, hole.y) + 2, y1 = Math.min(el.y + el.h, hole.y + hole.h) - 2;
  assert.ok(x1 > x0 && y1 > y0, `${k.name} ${JSON.stringify(el)} lies over the preview ${JSON.stringify(hole)}`);
  const at = [Math.round((x0 + x1) / 2), Math.round((y0 + y1) / 2)];
  assert.ok(over(at), `the page cuts ${at} (${JSON.stringify(rects)})`);
  await shot('overlays-' + k.name.split(' ')[0]);
  // The overlay shows where it lies over the preview; the preview shows everywhere else.
  await app.waitFor(async () => (await pixel(...at)) !== COLOUR, 30000);
  const outside = [...pts.entries()].filter(([, p]) => !over(p) && !over([p[0] + 1, p[1] + 1]) && !over([p[0] - 1, p[1] - 1]));
  const seen = await pixels(outside.map(([, p]) => p));
  for (const [j, [i, p]] of outside.entries()) {
    assert.equal(seen[j], closed[i], `${k.name}: the preview at ${p} outside ${JSON.stringify(rects)}`);
  }
  // A real click there reaches the overlay, not the previewed page. (The page sees where it lands
  // first and keeps it from the overlay's own handlers: what the overlay would do is not tested here.)
  await app.execute(`window.__downs = [];
    const keep = (e) => { e.stopImmediatePropagation(); if (!e.type.startsWith('pointer')) e.preventDefault(); };
    for (const type of ['pointerdown', 'pointerup', 'mouseup', 'click']) addEventListener(type, keep, { capture: true, once: true });
    addEventListener('mousedown', (e) => { keep(e); window.__downs.push(!!e.target.closest(arguments[0])); }, { capture: true, once: true });`,
  [k.hit ?? k.sel]);
  const pageDowns = downs();
  await xclick(...at);
  assert.deepEqual(await app.waitFor(() => app.execute('return window.__downs.length ? window.__downs : null'), 30000), [true]);
  // The press went to the main view (one press goes to one window): the keyboard is the page's,
  // and no preview was told it was pressed.
  assert.equal(await app.execute('return document.hasFocus()'), true);
  assert.deepEqual(await app.execute('return window.__focus'), []);
  assert.equal(downs(), pageDowns, 'the previewed page got no press');
}
