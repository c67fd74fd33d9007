// Pieces shared by the whole-app harness and the front-end view harness: a private Xvfb display,
// WebKitWebDriver under its own D-Bus session, and a plain WebDriver client over Node's fetch.
import { spawn } from 'node:child_process';
import net from 'node:net';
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

// WebKitWebDriver on a free port of 127.0.0.1, in a process group of its own (stop() ends the
// group: the driver, the session bus and the browser it started).
export async function startDriver(env) {
  const port = await freePort();
  const proc = spawn('dbus-run-session', ['--', 'WebKitWebDriver', `--port=${port}`], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  const driver = { proc, base: `http://127.0.0.1:${port}`, log: '' };
  proc.stderr.on('data', (d) => { driver.log += d.toString(); });
  for (let i = 0; i < 100; i++) {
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

  async startSession(browserOptions) {
    const res = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': browserOptions } },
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

  async endSession() {
    if (!this.sessionId) return;
    try { await this.session('DELETE', ''); } catch (_) { /* the browser may be gone already */ }
    this.sessionId = null;
  }
}

export async function waitFor(fn, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) { last = e; }
    await sleep(100);
  }
  throw new Error('timed out waiting; last: ' + (last && last.stack ? last.stack : JSON.stringify(last)));
}
