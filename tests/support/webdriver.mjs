// Pieces shared by the whole-app harness and the front-end view harness: a private Xvfb display,
// WebKitWebDriver under its own D-Bus session, and a plain WebDriver client over Node's fetch.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

// One Xvfb server per harness; its display number comes back on a pipe.
export async function startXvfb() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    proc.stdio[3].on('data', (d) => {
      text += d.toString();
      if (text.includes('\n')) resolve(':' + text.trim());
    });
    proc.on('exit', (code) => reject(new Error('Xvfb exited with ' + code)));
  });
  return { proc, display };
}

// Host names resolve from /etc/hosts only for what the driver starts (the app, its daemon, the
// browser): a private mount namespace with an nsswitch.conf whose `hosts` line is `files`, so a
// built-in service host (the update endpoint, the default backend) fails at once instead of
// sending a query to the machine's resolver. Tests reach their peers on 127.0.0.1.
let isolation;
function hostsFilesOnly() {
  if (isolation !== undefined) return isolation;
  isolation = null;
  try {
    const conf = fs.readFileSync('/etc/nsswitch.conf', 'utf8');
    const lines = conf.split('\n').filter((l) => !/^\s*hosts\s*:/.test(l));
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hvn-nss-'));
    process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
    const file = path.join(dir, 'nsswitch.conf');
    fs.writeFileSync(file, ['hosts: files', ...lines].join('\n'));
    const probe = spawnSync('unshare', ['--mount', 'sh', '-c', 'mount --bind "$1" /etc/nsswitch.conf', 'sh', file]);
    if (probe.status === 0) isolation = file;
    else process.stderr.write(`webdriver: no private mount namespace (${String(probe.stderr).trim()}); names resolve as usual\n`);
  } catch (e) {
    process.stderr.write(`webdriver: no name-resolution isolation: ${e.message}\n`);
  }
  return isolation;
}

// The command line that runs `argv` with host names resolved from /etc/hosts only.
function withHostsFilesOnly(argv) {
  const nss = hostsFilesOnly();
  if (!nss) return argv;
  return ['unshare', '--mount', 'sh', '-c', 'mount --bind "$0" /etc/nsswitch.conf && exec "$@"', nss, ...argv];
}

// WebKitWebDriver on a free port of 127.0.0.1, in a process group of its own (stop() ends the
// group: the driver, the session bus and the browser it started).
export async function startDriver(env) {
  const port = await freePort();
  const [cmd, ...args] = withHostsFilesOnly(['dbus-run-session', '--', 'WebKitWebDriver', `--port=${port}`]);
  const proc = spawn(cmd, args, {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  const driver = { proc, base: `http://127.0.0.1:${port}`, log: '' };
  proc.stderr.on('data', (d) => { driver.log += d.toString(); });
  // (A loaded machine takes seconds to start it; a session asked of a driver not up fails plainly.)
  for (const end = Date.now() + 60000; Date.now() < end;) {
    try {
      const r = await fetch(`${driver.base}/status`);
      if (r.ok) break;
    } catch (_) { /* not up yet */ }
    await sleep(100);
  }
  driver.stop = async () => {
    try { process.kill(-proc.pid, 'SIGTERM'); } catch (_) { /* gone */ }
    await new Promise((r) => { if (proc.exitCode !== null || proc.signalCode !== null) r(); else proc.on('exit', r); });
  };
  return driver;
}

// A WebDriver session's commands. `logTail` gives text added to a failure (the driver's log).
export class WebDriverClient {
  constructor(base, logTail = () => '') {
    this.base = base;
    this.logTail = logTail;
    this.sessionId = null;
  }

  async request(method, url, body) {
    const r = await fetch(this.base + url, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = await r.json();
    if (!r.ok) throw new Error(`${method} ${url}: ${JSON.stringify(data.value)}\n${this.logTail().slice(-2000)}`);
    return data.value;
  }

  // Scripts run as long as they need: a test bounds its own waits (the driver's default of 30 s
  // ends a script that a loaded machine runs slowly).
  async startSession(browserOptions) {
    const res = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': browserOptions, timeouts: { script: 600000 } } },
    });
    this.sessionId = res.sessionId;
    return res;
  }

  session(method, url, body) {
    return this.request(method, `/session/${this.sessionId}${url}`, body);
  }

  // Runs a synchronous script in the page and returns its value.
  execute(script, args = []) {
    return this.session('POST', '/execute/sync', { script, args });
  }

  // Runs `body` as an async function with `args` in the page; resolves with { value }, or with
  // { error } when it throws (the error text as the page saw it).
  run(body, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (error) => done({ error: String(error && error.message !== undefined ? error.message : error) }));`;
    return this.session('POST', '/execute/async', { script, args });
  }

  navigate(url) {
    return this.session('POST', '/url', { url });
  }

  // The mouse through the driver's input actions, as a user's pointer: the events go to whatever
  // lies at each spot. `path` holds viewport positions in CSS pixels; the left button goes down at
  // the first and up at the last, moving through the others on the way.
  async mouse(path) {
    const at = ([x, y], duration) => ({ type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y), duration });
    const [first, ...rest] = path;
    const actions = [at(first, 0), { type: 'pointerDown', button: 0 }, ...rest.map((p) => at(p, 100)), { type: 'pointerUp', button: 0 }];
    await this.session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
    await this.session('DELETE', '/actions');
  }

  click(x, y) {
    return this.mouse([[x, y]]);
  }

  async endSession() {
    if (!this.sessionId) return;
    try { await this.session('DELETE', ''); } catch (_) { /* the browser may be gone already */ }
    this.sessionId = null;
  }
}

// Polls `fn` until it answers something truthy and answers that. On a timeout the error carries
// the last answer, and what `seen()` (when given) describes of the state at that moment.
export async function waitFor(fn, timeoutMs = 15000, seen = null) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) { last = e; }
    await sleep(100);
  }
  let message = 'timed out waiting; last: ' + (last && last.stack ? last.stack : JSON.stringify(last));
  if (seen) {
    try { message += '; seen: ' + JSON.stringify(await seen()); } catch (e) { message += '; seen: ' + e; }
  }
  throw new Error(message);
}
