// Whole-app test harness: starts the built app under its own Xvfb display and D-Bus session with
// a temporary HOME, lets WebKitWebDriver drive its main view, and runs scripts in the page.
import { spawn, spawnSync } from 'node:child_process';
import readline from 'node:readline';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDriver, startXvfb, waitFor, WebDriverClient } from '../support/webdriver.mjs';

export const BUILD_DIR = process.env.HVN_BUILD_DIR || path.resolve(new URL('../../build', import.meta.url).pathname);
export const APP_BIN = path.join(BUILD_DIR, 'bin', 'halvane');
const SOURCE_DIR = path.resolve(new URL('../..', import.meta.url).pathname);

export class AppSession {
  // options: { env: extra environment, args: extra app arguments, home: existing HOME,
  //            perUserDir: create ~/.halvane first (the UI log is written only into an existing one) }
  static async start(options = {}) {
    const s = new AppSession();
    try {
      await s.#start(options);
    } catch (e) {
      await s.stop();  // leave no driver, display or app behind
      throw e;
    }
    return s;
  }

  async #start(options) {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'hvne-'));
    this.home = options.home || path.join(this.root, 'home');
    fs.mkdirSync(this.home, { recursive: true });
    if (options.perUserDir) fs.mkdirSync(path.join(this.home, '.halvane'), { mode: 0o700, recursive: true });
    fs.mkdirSync(path.join(this.root, 'tmux'), { recursive: true });
    this.xvfb = await startXvfb();
    this.env = {
      PATH: process.env.PATH,
      LANG: process.env.LANG || 'C.UTF-8',
      HOME: this.home,
      TMUX_TMPDIR: path.join(this.root, 'tmux'),
      DISPLAY: this.xvfb.display,
      NO_AT_BRIDGE: '1',
      GTK_A11Y: 'none',
      XDG_RUNTIME_DIR: this.root,
      ...(options.env || {}),
    };
    this.driver = await startDriver(this.env);
    this.base = this.driver.base;
    this.client = new WebDriverClient(this.driver.base, () => this.driver.log);
    await this.client.startSession({
      binary: options.binary || APP_BIN,
      args: ['--automation', ...(options.args || [])],
    });
    this.sessionId = this.client.sessionId;
    await this.waitFor(() => this.execute('return document.documentElement.dataset.booted === "1"'), 120000);
    // Clients started beside the app (a second launch, gdbus, xdotool) use its session bus.
    const bus = this.#appEnviron().find((v) => v.startsWith('DBUS_SESSION_BUS_ADDRESS='));
    if (bus) this.env.DBUS_SESSION_BUS_ADDRESS = bus.slice('DBUS_SESSION_BUS_ADDRESS='.length);
  }

  // The WebDriver log so far (the driver's standard error).
  get driverLog() {
    return this.driver ? this.driver.log : '';
  }

  #request(method, url, body) {
    return this.client.request(method, url, body);
  }

  // Runs a synchronous script in the page and returns its value.
  execute(script, args = []) {
    return this.client.execute(script, args);
  }

  // Runs `body` as an async function with `args` in the page; resolves with its value, or with
  // { error } when it throws (the error text as the page saw it).
  run(body, args = []) {
    return this.client.run(body, args);
  }

  // invoke(cmd, args) through the page bridge: { value } or { error }.
  invoke(cmd, args) {
    return this.run('return await window.__HALVANE__.invoke(args[0], args[1]);', [cmd, args]);
  }

  async windowRect() {
    return this.#request('GET', `/session/${this.sessionId}/window/rect`);
  }

  async setWindowRect(rect) {
    return this.#request('POST', `/session/${this.sessionId}/window/rect`, rect);
  }

  async navigate(url) {
    return this.#request('POST', `/session/${this.sessionId}/url`, { url });
  }

  // Closes the driven window the way a user's browser would (the page's view closes).
  async closeWindow() {
    return this.#request('DELETE', `/session/${this.sessionId}/window`);
  }

  async title() {
    return this.#request('GET', `/session/${this.sessionId}/title`);
  }

  waitFor(fn, timeoutMs = 15000, seen = null) {
    return waitFor(fn, timeoutMs, seen);
  }

  // The processes with this session's HOME: [{ pid, cmd (its argument list) }].
  #ownProcesses() {
    const found = [];
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const env = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
        if (env.includes(`HOME=${this.home}`)) found.push({ pid: Number(entry), cmd: fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0') });
      } catch (_) { /* gone or not ours */ }
    }
    return found;
  }

  // The pid of the app process the driver started (found by its HOME).
  appPid() {
    const app = this.#ownProcesses().find((p) => p.cmd.includes('--automation') && p.cmd[0].endsWith('/halvane'));
    return app ? app.pid : null;
  }

  // Whether the app has ended as a whole: its own process and its web engine's page and network
  // processes, which write the page's storage out after the app's process is gone.
  appEnded() {
    return !this.#ownProcesses().some((p) => (p.cmd.includes('--automation') && p.cmd[0].endsWith('/halvane')) ||
      /\/WebKit(Web|Network|GPU)Process$/.test(p.cmd[0]));
  }

  #appEnviron() {
    const pid = this.appPid();
    try {
      return pid ? fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0') : [];
    } catch (_) {
      return [];
    }
  }

  // The page saves its own UI state a moment after it changes: waits until the file has been
  // quiet for 1.5 s (at most 15 s), so that a test's own save is not replaced behind its back.
  async uiStateSettled() {
    const file = path.join(this.home, '.halvane', 'pc-ui.json');
    const stamp = () => { try { return fs.statSync(file).mtimeMs; } catch (_) { return -1; } };
    for (let last = stamp(), quietSince = Date.now(), end = Date.now() + 15000;
      Date.now() - quietSince < 1500 && Date.now() < end;) {
      await sleep(100);
      const now = stamp();
      if (now !== last) { last = now; quietSince = Date.now(); }
    }
  }

  readLog() {
    try {
      return fs.readFileSync(path.join(this.home, '.halvane', 'pc-ui.log'), 'utf8');
    } catch (_) {
      return '';
    }
  }

  async stop() {
    if (this.client) await this.client.endSession();
    if (this.driver) await this.driver.stop();
    if (this.xvfb) this.xvfb.proc.kill('SIGTERM');
    // Terminals outlive the app by design: the private tmux servers this session started end here.
    if (this.env?.TMUX_TMPDIR) {
      const dir = path.join(this.env.TMUX_TMPDIR, `tmux-${process.getuid()}`);
      let sockets = [];
      try {
        sockets = fs.readdirSync(dir);
      } catch (_) { /* no server was started */ }
      for (const name of sockets) spawnSync('tmux', ['-S', path.join(dir, name), 'kill-server'], { stdio: 'ignore', timeout: 5000 });
    }
    if (this.root) {
      try {
        fs.rmSync(this.root, { recursive: true, force: true });
      } catch (_) { /* a portal's mount may still be busy */ }
    }
  }
}

// Runs a program to its end (bounded): { code, stdout, stderr }.
export function runProgram(program, args, env, timeoutMs = 15000) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', reject);
    child.on('close', (code) => { clearTimeout(timer); resolve({ code, stdout, stderr }); });
  });
}

// Ends a child process and waits for it.
export const stopChild = (proc) => new Promise((resolve) => {
  if (proc.exitCode !== null || proc.signalCode !== null) return resolve();
  proc.on('exit', resolve);
  proc.kill('SIGTERM');
});

// A scripted fake peer from tests/support: it prints "ready" once up, then takes one command a
// line on its standard input and prints `ack` followed by the line once it is carried out.
// send(line) resolves at that acknowledgement; stop() ends it.
export async function startScriptedPeer(name, args, { env, ack = '' } = {}) {
  const proc = spawn(path.join(BUILD_DIR, 'tests', 'support', name), args,
    { env, stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  const until = async (pred, what) => {
    const end = Date.now() + 30000;
    while (!pred()) {
      if (Date.now() > end) throw new Error(`${name}: no ${what} in ${JSON.stringify(out)}`);
      await sleep(20);
    }
  };
  await until(() => out.includes('ready\n'), 'ready');
  const count = (line) => out.split(`${ack}${line}\n`).length - 1;
  return {
    proc,
    async send(line) {
      const before = count(line);
      proc.stdin.write(line + '\n');
      await until(() => count(line) > before, line);
    },
    stop: () => stopChild(proc),
  };
}

// The fake tray host on the session bus of `env`: send('host off' | 'host on').
export function startFakeTrayHost(env) {
  return startScriptedPeer('fake_tray_host', [], { env });
}

// The resident memory of a process in MiB.
export function rssMiB(pid) {
  return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
}

// The app's resident memory after each of `rounds` rounds in which the page emits `perRound`
// events of 1 MiB each through the bridge: [before, after round 1, ...].
export async function emitMemorySeries(app, rounds, perRound) {
  const pid = app.appPid();
  const series = [rssMiB(pid)];
  for (let r = 0; r < rounds; r++) {
    const got = await app.run(`
      const big = 'x'.repeat(1 << 20);
      for (let i = 0; i < args[0]; i++) await window.__HALVANE__.event.emit('bulk', big);
      return true;`, [perRound]);
    if (got.error) throw new Error(got.error);
    await sleep(300);
    series.push(rssMiB(pid));
  }
  return series;
}

// R/bin/halvane (a copy: the resource directory is found from the executable's real path) and
// R/lib/halvane with the fake daemon where the daemon package would be.
export function installLayout() {
  const r = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnr-'));
  fs.mkdirSync(path.join(r, 'bin'));
  fs.copyFileSync(APP_BIN, path.join(r, 'bin', 'halvane'));
  fs.chmodSync(path.join(r, 'bin', 'halvane'), 0o755);
  const res = daemonDir(r);
  const pkg = path.join(res, 'app', 'node_modules', '@halvane', 'daemon');
  fs.mkdirSync(pkg, { recursive: true });
  fs.symlinkSync(fs.readlinkSync(path.join(BUILD_DIR, 'lib', 'halvane', 'daemon', 'node')), path.join(res, 'node'));
  fs.symlinkSync(path.join(SOURCE_DIR, 'tests', 'support', 'fake_daemon', 'index.js'), path.join(pkg, 'index.js'));
  return r;
}

// The daemon's resource folder of an install layout R.
export function daemonDir(r) {
  return path.join(r, 'lib', 'halvane', 'daemon');
}

// The pids of processes whose parent is `pid`, with their command lines.
export function childProcesses(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push({ pid: Number(entry), cmd: fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8') });
    } catch (_) { /* gone */ }
  }
  return out;
}

// The fake daemon's log under `home` (tests/support/fake_daemon): its entries, only those of kind
// `ev` when given.
export function daemonLog(home, ev) {
  let text = '';
  try {
    text = fs.readFileSync(path.join(home, '.fake-daemon', 'log.jsonl'), 'utf8');
  } catch (_) { /* nothing logged yet */ }
  const all = text.split('\n').filter(Boolean).map((l) => JSON.parse(l));
  return ev === undefined ? all : all.filter((e) => e.ev === ev);
}

// One line to the fake daemon's control socket under `home` while its `run` serves; answers its
// one-line reply.
export function daemonControl(home, msg) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(path.join(home, '.fake-daemon', 'control.sock'));
    let buf = '';
    sock.on('data', (d) => { buf += d; });
    sock.on('end', () => { try { resolve(JSON.parse(buf)); } catch (e) { reject(e); } });
    sock.on('error', reject);
    sock.end(JSON.stringify(msg) + '\n');
  });
}

// A UI command sent to the window through the fake daemon's local UI channel: resolves with the
// window's result frame ({t: 'ui_result', uiId, ok, ...}).
export async function uiCommand(app, cmd, params, timeoutMs = 60000) {
  const results = () => daemonLog(app.home, 'frame').map((e) => JSON.parse(Buffer.from(e.raw, 'base64').toString('utf8')))
    .filter((f) => f.t === 'ui_result');
  const before = results().length;
  const sent = await daemonControl(app.home, { op: 'uiCommand', cmd, params });
  if (!sent.ok) throw new Error(`the fake daemon did not send ${cmd}: ${JSON.stringify(sent)}`);
  return waitFor(() => results()[before] || null, timeoutMs);
}

// The fake backend program with `routes` (see tests/support/fake_backend/main.cpp). Every line it
// prints is kept in `lines` with the time it arrived (`at`); `requests` holds the HTTP requests.
// until(pred) waits for a line; control(line) sends a WebSocket control line and route(r) a route,
// each waiting for its acknowledgement. `args` go to the program (`--device-login`: the service's browser sign-in).
export async function startFakeBackend(routes = [], args = []) {
  const proc = spawn(path.join(BUILD_DIR, 'tests', 'support', 'fake_backend', 'fake_backend'), args,
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const out = readline.createInterface({ input: proc.stdout });
  const port = await new Promise((resolve) => out.once('line', resolve));
  const lines = [];
  const requests = [];
  out.on('line', (l) => {
    const entry = { at: Date.now(), ...JSON.parse(l) };
    lines.push(entry);
    if (entry.method) requests.push(entry);
  });
  const until = async (pred, what, timeoutMs = 60000) => {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const hit = lines.find(pred);
      if (hit) return hit;
      if (Date.now() > end) throw new Error(`fake backend: no ${what}`);
      await sleep(20);
    }
  };
  // Every line written to the backend is acknowledged once it took effect (a route too).
  let acks = routes.length;
  for (const r of routes) proc.stdin.write(JSON.stringify(r) + '\n');
  return {
    url: `http://127.0.0.1:${Number(port)}`,
    lines,
    requests,
    until,
    async control(line) {
      const n = ++acks;
      proc.stdin.write(JSON.stringify(line) + '\n');
      await until(() => lines.filter((e) => 'ack' in e).length >= n, `acknowledgement of ${line.ws ?? line.path}`);
    },
    // Adds or replaces a route while running; resolves once the backend serves it.
    route(r) {
      return this.control(r);
    },
    stop: () => proc.stdin.end(),
  };
}

// Ends a session of a paired app in an install layout: unpairing stops the daemon's child first,
// then the app, the fake backend and the folders go.
export async function stopPairedSession(app, backend, ...dirs) {
  if (app) {
    await app.invoke('daemon_unpair').catch(() => {});
    await app.stop();
  }
  backend?.stop();
  for (const d of dirs) if (d) fs.rmSync(d, { recursive: true, force: true });
}
