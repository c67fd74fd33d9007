// The view harness shared by every front-end view test: the front end (frontend/, the published
// libraries of vendor/assets.txt and the assets the build makes) served from 127.0.0.1, shown in WebKitGTK's
// MiniBrowser driven through WebKitWebDriver, under a private Xvfb display and D-Bus session with
// a temporary HOME. Every served HTML page gets, before anything else, the scripted fake bridge
// of tests/frontend/support/fake_bridge.mjs as its `window.__HALVANE__`.
//
//   const view = await ViewHarness.start();
//   await view.open('/__test__/blank.html', { app_version: '1.0' });  // a fresh page, a fresh fake
//   await view.answer('fetch_me', { nickname: 'kim' });
//   await view.push('daemon-changed', null);
//   const r = await view.run('const { api } = await import("/js/core/api.js"); return api.appVersion();');
//   await view.calls('fetch_me');                                      // [{cmd, args}]
//   await view.trackListeners();                                       // then view.leftovers()
//   await view.stop();
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startDriver, startXvfb, waitFor, WebDriverClient } from '../../support/webdriver.mjs';

const ROOT = path.resolve(new URL('../../..', import.meta.url).pathname);
const FRONTEND = path.join(ROOT, 'frontend');
const VENDOR = path.join(ROOT, 'vendor');
const FAKE_BRIDGE = path.join(ROOT, 'tests/frontend/support/fake_bridge.mjs');
// Assets the build makes from the installed packages (fonts, the editor bundle, ...), keyed like
// the front-end folder's files; ctest names the build's folder.
export const GENERATED = process.env.HVN_GENERATED_ASSETS || path.join(ROOT, 'build/src/frontend/generated');

const MIME = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png', '.woff2': 'font/woff2',
};

// The browser the app ships: MiniBrowser of WebKitGTK 4.1, in the multiarch library directory.
export function miniBrowserPath() {
  for (const dir of fs.readdirSync('/usr/lib')) {
    const p = path.join('/usr/lib', dir, 'webkit2gtk-4.1', 'MiniBrowser');
    if (fs.existsSync(p)) return p;
  }
  throw new Error('MiniBrowser of webkit2gtk-4.1 not found under /usr/lib/*/');
}

// The published libraries' files by the keys the page asks for.
export function vendorMap() {
  const map = new Map();
  for (const line of fs.readFileSync(path.join(VENDOR, 'assets.txt'), 'utf8').split('\n')) {
    const [key, rel] = line.trim().split(/\s+/);
    if (!key || !key.startsWith('/') || !rel) continue;
    const src = path.join(VENDOR, 'node_modules', rel);
    if (!key.endsWith('/')) {
      map.set(key, src);
      continue;
    }
    for (const f of fs.readdirSync(src, { recursive: true })) {
      if (f.endsWith('.js')) map.set(key + f.split(path.sep).join('/'), path.join(src, f));
    }
  }
  return map;
}

// The fake as a classic script, so that it is in place before any script of the page runs.
function fakeBridgeScript(table, held) {
  const src = fs.readFileSync(FAKE_BRIDGE, 'utf8').replace(/^export /m, '');
  return `(function () {\n${src}\nconst fake = createFakeBridge(${JSON.stringify(table)});\n` +
    `window.__held = {};\nfor (const cmd of ${JSON.stringify(held)}) window.__held[cmd] = fake.hold(cmd);\n` +
    'Object.defineProperty(window, "__fake", { value: fake });\n' +
    'Object.defineProperty(window, "__HALVANE__", { value: fake.bridge });\n})();\n';
}

// The page's import map for the published ES module folders (index.html carries the same).
const IMPORT_MAP = '<script type="importmap">{"imports":{"@noble/ciphers/":"/vendor/noble/ciphers/",' +
  '"@noble/curves/":"/vendor/noble/curves/","@noble/hashes/":"/vendor/noble/hashes/"}}</script>';

const BLANK = '<!doctype html><html lang="ko"><head><meta charset="utf-8"><title>view</title>' + IMPORT_MAP + '</head>' +
  '<body><div id="root"></div></body></html>';

export class ViewHarness {
  static async start() {
    const h = new ViewHarness();
    try {
      await h.#start();
    } catch (e) {
      await h.stop();
      throw e;
    }
    return h;
  }

  async #start() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnv-'));
    const home = path.join(this.root, 'home');
    fs.mkdirSync(home);
    this.vendor = vendorMap();
    this.table = {};
    this.held = [];
    this.server = http.createServer((req, res) => this.#serve(req, res));
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.origin = `http://127.0.0.1:${this.server.address().port}`;
    this.xvfb = await startXvfb();
    this.driver = await startDriver({
      PATH: process.env.PATH,
      LANG: process.env.LANG || 'C.UTF-8',
      HOME: home,
      TMUX_TMPDIR: this.root,
      XDG_RUNTIME_DIR: this.root,
      DISPLAY: this.xvfb.display,
      NO_AT_BRIDGE: '1',
      GTK_A11Y: 'none',
    });
    this.client = new WebDriverClient(this.driver.base, () => this.driver.log);
    await this.client.startSession({ binary: miniBrowserPath(), args: ['--automation'] });
  }

  #serve(req, res) {
    const url = new URL(req.url, this.origin);
    const send = (status, type, body) => {
      res.writeHead(status, { 'content-type': type, 'cache-control': 'no-store' });
      res.end(body);
    };
    if (url.pathname === '/__test__/fake-bridge.js') return send(200, MIME['.js'], fakeBridgeScript(this.table, this.held));
    if (this.routes?.has(url.pathname) && req.method === 'POST') return this.#route(req, url.pathname, send);
    if (this.withheld?.has(url.pathname)) return send(404, 'text/plain', 'withheld');
    let file = null;
    let body = null;
    if (url.pathname === '/__test__/blank.html') {
      body = BLANK;
    } else if (this.vendor.has(url.pathname)) {
      file = this.vendor.get(url.pathname);
    } else {
      const rel = path.normalize(decodeURIComponent(url.pathname)).replace(/^\/+/, '') || 'index.html';
      file = path.join(FRONTEND, rel);
      if (!file.startsWith(FRONTEND + path.sep)) return send(403, 'text/plain', 'outside');
      if (!fs.existsSync(file) && fs.existsSync(path.join(GENERATED, rel))) file = path.join(GENERATED, rel);
    }
    if (body === null) {
      try {
        body = fs.readFileSync(file);
      } catch (_) {
        return send(404, 'text/plain', 'not found');
      }
    }
    const ext = path.extname(file || url.pathname);
    if (ext === '.html' || url.pathname.endsWith('.html')) {
      body = String(body).replace(/<head[^>]*>/i, (m) => `${m}<script src="/__test__/fake-bridge.js"></script>`);
      return send(200, MIME['.html'], body);
    }
    return send(200, MIME[ext] || 'application/octet-stream', body);
  }

  // Files the page asks for that are answered "not found" until given back (`null` gives all back):
  // what a page shows before a script of its own has run.
  withhold(paths) {
    this.withheld = paths ? new Set(paths) : null;
  }

  // A peer in the test's process for the page to reach: POSTs to `pathname` with a JSON body are
  // answered with `handler(body)` as JSON (a fake daemon behind the page's scripted bridge).
  route(pathname, handler) {
    (this.routes ??= new Map()).set(pathname, handler);
  }

  #route(req, pathname, send) {
    let raw = '';
    req.on('data', (d) => { raw += d; });
    req.on('end', async () => {
      try {
        send(200, MIME['.json'], JSON.stringify(await this.routes.get(pathname)(JSON.parse(raw || 'null'))));
      } catch (e) {
        send(500, 'text/plain', String(e && e.stack || e));
      }
    });
  }

  // Opens a page of the front end (or the harness's blank page) with a fresh fake whose commands
  // answer from `table`; the commands in `held` wait from the start until release(). Waits until
  // the document has loaded.
  async open(pagePath = '/__test__/blank.html', table = {}, held = []) {
    this.table = table;
    this.held = held;
    await this.client.navigate(this.origin + pagePath);
    await waitFor(() => this.client.execute('return document.readyState === "complete" && !!window.__fake'), 60000);
  }

  // Runs `body` as an async function in the page; answers its value or throws its error.
  async run(body, args = []) {
    const r = await this.client.run(body, args);
    if (r && 'error' in r) throw new Error('in the page: ' + r.error);
    return r ? r.value : undefined;
  }

  execute(script, args = []) {
    return this.client.execute(script, args);
  }

  answer(cmd, value) {
    return this.execute('window.__fake.answer(arguments[0], arguments[1]);', [cmd, value]);
  }

  // The page-side function `(args, calls) => answer` given as its source text.
  answerWith(cmd, fnSource) {
    return this.execute(`window.__fake.answer(arguments[0], (${fnSource}));`, [cmd]);
  }

  fail(cmd, text) {
    return this.execute('window.__fake.fail(arguments[0], arguments[1]);', [cmd, text]);
  }

  // Holds the next calls of `cmd` until release(cmd, value) or release(cmd, undefined, errorText).
  hold(cmd) {
    return this.execute('(window.__held ||= {})[arguments[0]] = window.__fake.hold(arguments[0]);', [cmd]);
  }

  release(cmd, value, errorText) {
    return this.execute(`const h = window.__held[arguments[0]];
      if (arguments[2] !== null) h.reject(arguments[2]); else h.resolve(arguments[1]);`, [cmd, value ?? null, errorText ?? null]);
  }

  // Delivers an event to the page's listeners; answers how many were listening.
  push(event, payload) {
    return this.execute('return window.__fake.push(arguments[0], arguments[1]);', [event, payload ?? null]);
  }

  // The calls the page made, in order; of one command when `cmd` is given.
  calls(cmd) {
    return this.execute('return window.__fake.calls.filter((c) => !arguments[0] || c.cmd === arguments[0]);', [cmd ?? null]);
  }

  // Starts counting the listeners on `document` and `window` of the current page (added and not yet
  // removed, a listener whose `signal` aborted counting as removed) and takes the body's children as
  // the baseline. Call it before mounting a view; `leftovers()` after disposing it answers what the
  // view left behind.
  trackListeners() {
    return this.execute(`
      if (window.__listeners) return;
      const live = new Set();
      const key = (target, type, fn, opts) => [target, type, fn, typeof opts === 'boolean' ? opts : !!(opts && opts.capture)];
      const find = (k) => [...live].find((e) => e[0] === k[0] && e[1] === k[1] && e[2] === k[2] && e[3] === k[3]);
      for (const target of [document, window]) {
        const add = target.addEventListener;
        const remove = target.removeEventListener;
        target.addEventListener = function (type, fn, opts) {
          const k = key(this, type, fn, opts);
          const signal = opts && typeof opts === 'object' ? opts.signal : null;
          if (fn && !(signal && signal.aborted) && !find(k)) {
            live.add(k);
            if (signal) signal.addEventListener('abort', () => { const e = find(k); if (e) live.delete(e); }, { once: true });
          }
          return add.call(this, type, fn, opts);
        };
        target.removeEventListener = function (type, fn, opts) {
          const e = find(key(this, type, fn, opts));
          if (e) live.delete(e);
          return remove.call(this, type, fn, opts);
        };
      }
      window.__listeners = { live, base: null, body: null };
    `);
  }

  // Marks the listeners and body children present now as the baseline.
  markListeners() {
    return this.execute(`window.__listeners.base = new Set(window.__listeners.live);
      window.__listeners.body = new Set(document.body.children);`);
  }

  // What was added since the baseline and is still there: {listeners: ["document mousedown", ...],
  // bodyChildren: ["div.pane-tab-menu", ...]}.
  leftovers() {
    return this.execute(`const L = window.__listeners;
      const name = (t) => (t === document ? 'document' : 'window');
      return {
        listeners: [...L.live].filter((e) => !L.base.has(e)).map((e) => name(e[0]) + ' ' + e[1]),
        bodyChildren: [...document.body.children].filter((c) => !L.body.has(c))
          .map((c) => c.tagName.toLowerCase() + (c.className ? '.' + String(c.className).split(' ').join('.') : '')),
      };`);
  }

  // Real key presses through the driver into the element that has the keyboard: a text types each
  // character, an array is a chord (the modifiers held while its last key is pressed).
  async keys(...seq) {
    const actions = [];
    for (const k of seq) {
      if (Array.isArray(k)) {
        for (const m of k.slice(0, -1)) actions.push({ type: 'keyDown', value: m });
        actions.push({ type: 'keyDown', value: k.at(-1) }, { type: 'keyUp', value: k.at(-1) });
        for (const m of k.slice(0, -1).reverse()) actions.push({ type: 'keyUp', value: m });
      } else {
        for (const ch of k) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
      }
    }
    await this.client.session('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
    await this.client.session('DELETE', '/actions');
  }

  // A real click in the middle of the first element matching `selector`, once it is shown.
  async clickOn(selector) {
    await this.waitFor(() => this.execute('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;', [selector]));
    const [x, y] = await this.execute('const b = document.querySelector(arguments[0]).getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2];', [selector]);
    await this.client.click(x, y);
  }

  // With HVN_SCREENSHOT_DIR set, the page as painted now, saved as <name>.png there.
  async screenshot(name) {
    const dir = process.env.HVN_SCREENSHOT_DIR;
    if (!dir) return;
    await this.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
    const b64 = await this.client.session('GET', '/screenshot');
    fs.writeFileSync(path.join(dir, `${name}.png`), Buffer.from(b64, 'base64'));
  }

  waitFor(fn, timeoutMs = 15000, seen = null) {
    return waitFor(fn, timeoutMs, seen);
  }

  async stop() {
    if (this.client) await this.client.endSession();
    if (this.driver) await this.driver.stop();
    if (this.xvfb) this.xvfb.proc.kill('SIGTERM');
    if (this.server) await new Promise((r) => this.server.close(r));
    if (this.root) fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// Mounts the tasks view on #root for a paired PC (device 42) that renders on every store change,
// and opens its dashboard on task t1 and run `runId`. `setup` is page code run before the mount
// (with `tv`, the tasks view module, in scope).
export function openTaskDashboard(view, runId, setup = '') {
  return view.run(`
    const { state, subscribe } = await import('/js/core/store.js');
    Object.assign(state, { paired: true, daemon: { deviceId: 42 }, currentDeviceId: 42, devices: [{ id: 42, name: 'pc', online: true }], workspaces: [] });
    const tv = await import('/js/tasks/tasks-view.js');
    ${setup}
    tv.mountTasksView(document.getElementById('root'));
    subscribe(() => tv.updateTasksView());
    tv.openTasksDashboard({ host: 42, taskId: 't1', runId: args[0] });
    return true;`, [runId]);
}
