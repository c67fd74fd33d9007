#!/usr/bin/env node
// A stand-in for the service's daemon, speaking what the app relies on: the sub-commands `run`,
// `pair`, `pair-session`, `pair-claim` and `unpair`, the configuration file
// `~/.halvane/daemon.json`, and the socket `~/.halvane/hvn.sock` (one request line and one reply
// line per connection; `ui.attach` keeps its connection open as the local UI channel).
//
// Everything is driven through the control directory, by default `$HOME/.fake-daemon`
// (`HVN_FAKE_DAEMON_DIR` overrides it), so any test, C++ or not, can use it:
//
//   script.json       read afresh at every sub-command and every connection (see README.md)
//   log.jsonl         one JSON object per line: invocations (argv, env), requests, UI traffic
//   control.sock      while `run` serves: one JSON line per connection, one JSON line back
//
// Only Node's standard library is used.
'use strict';

const fs = require('fs');
const net = require('net');
const path = require('path');
const { surfaceReply, surfacesControl, uiCommandLine } = require('./surfaces.js');
const { issueReply } = require('./issues.js');
const { screensReply } = require('./screens.js');
const { createConvRelay, relayAnswer } = require('./conv.js');
const { tasksReply, tasksControl } = require('./tasks.js');
const { e2eeReply } = require('./e2ee.js');

const home = process.env.HOME || require('os').homedir();
const perUser = path.join(home, '.halvane');
const ctlDir = process.env.HVN_FAKE_DAEMON_DIR || path.join(home, '.fake-daemon');
const configPath = path.join(perUser, 'daemon.json');

function readScript() {
  try {
    const v = JSON.parse(fs.readFileSync(path.join(ctlDir, 'script.json'), 'utf8'));
    return v && typeof v === 'object' ? v : {};
  } catch {
    return {};
  }
}

function log(entry) {
  try {
    fs.mkdirSync(ctlDir, { recursive: true });
    fs.appendFileSync(path.join(ctlDir, 'log.jsonl'), JSON.stringify(entry) + '\n');
  } catch {
    // A daemon running as another user may not write here; its traffic goes unlogged.
  }
}

function b64(buf) {
  return Buffer.from(buf).toString('base64');
}

function writeConfig(value) {
  fs.mkdirSync(perUser, { recursive: true, mode: 0o700 });
  const tmp = configPath + '.tmp-' + process.pid;
  fs.writeFileSync(tmp, typeof value === 'string' ? value : JSON.stringify(value), { mode: 0o600 });
  fs.renameSync(tmp, configPath);
}

function readConfig() {
  try {
    return JSON.parse(fs.readFileSync(configPath, 'utf8'));
  } catch {
    return null;
  }
}

function option(args, name) {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : undefined;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// A one-shot sub-command: `plan` from the script (or the default) says what it prints, what it
// writes to daemon.json and how it exits.
async function oneShot(plan, defaults) {
  const s = Object.assign({}, defaults, plan || {});
  if (s.delayMs) await sleep(s.delayMs);
  if (s.config !== undefined && s.config !== null) writeConfig(s.config);
  if (s.removeToken) {
    const cfg = readConfig();
    if (cfg && typeof cfg === 'object') {
      delete cfg.deviceToken;
      writeConfig(cfg);
    }
  }
  const out = s.stdoutB64 !== undefined ? Buffer.from(s.stdoutB64, 'base64') : s.stdout || '';
  const err = s.stderrB64 !== undefined ? Buffer.from(s.stderrB64, 'base64') : s.stderr || '';
  if (out.length) fs.writeSync(1, out);
  if (err.length) fs.writeSync(2, err);
  process.exit(s.exit || 0);
}

function pairedConfig(token, server) {
  return { deviceToken: token, deviceId: 42, deviceName: 'fake-pc', serverUrl: server };
}

// ---- browser sign-in through the service ----
// With `"server": true` in its script entry, `pair-session` opens a pairing session at the
// service (`--server`) and `pair-claim` asks it whether the session was confirmed, writing the
// credentials it hands over into daemon.json. Each prints one JSON value, `error` on failure.

async function askService(server, pathName, body) {
  let res;
  try {
    res = await fetch(String(server).replace(/\/+$/, '') + pathName, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
      signal: AbortSignal.timeout(10000),
    });
  } catch (e) {
    return { error: 'service unreachable: ' + ((e && e.message) || e) };
  }
  let value = null;
  try { value = await res.json(); } catch {}
  if (!res.ok) {
    const code = value && value.detail && value.detail.code;
    return { error: 'HTTP ' + res.status + (code ? ' ' + code : '') + (value && value.message ? ': ' + value.message : '') };
  }
  return value && typeof value === 'object' ? value : { error: 'bad answer from the service' };
}

async function sessionAtService(server) {
  const v = await askService(server, '/api/daemon/pair/session', { deviceName: 'fake-pc', platform: 'linux' });
  const out = v.error !== undefined ? { error: v.error }
    : { code: v.code, sessionSecret: v.sessionSecret, expiresAt: v.expiresAt };
  fs.writeSync(1, JSON.stringify(out) + '\n');
}

async function claimAtService(server, code, secret) {
  const v = await askService(server, '/api/daemon/pair/claim', { code, secret });
  if (v.error !== undefined) {
    fs.writeSync(1, JSON.stringify({ error: v.error }) + '\n');
    return;
  }
  if (v.paired === true && typeof v.deviceToken === 'string' && v.deviceToken) {
    const cfg = readConfig();
    writeConfig(Object.assign(cfg && typeof cfg === 'object' ? cfg : {}, {
      deviceToken: v.deviceToken, deviceId: v.deviceId, deviceName: v.deviceName, serverUrl: server,
    }));
    fs.writeSync(1, JSON.stringify({ paired: true }) + '\n');
    return;
  }
  fs.writeSync(1, JSON.stringify({ paired: false }) + '\n');
}

// ---- the socket ----

let nextConn = 1;
const uiConns = new Map(); // conn id -> socket
let uiPaused = false;

function replyBytes(plan, cmd, args) {
  if (plan.raw !== undefined) return Buffer.from(plan.raw, 'utf8');
  if (plan.rawB64 !== undefined) return Buffer.from(plan.rawB64, 'base64');
  if (plan.oversize !== undefined) {
    return Buffer.from('{"ok":true,"result":"' + 'x'.repeat(plan.oversize) + '"}\n', 'utf8');
  }
  if (plan.line !== undefined) return Buffer.from(JSON.stringify(plan.line) + '\n', 'utf8');
  return Buffer.from(JSON.stringify({ ok: true, result: { cmd, args } }) + '\n', 'utf8');
}

// A UI command line to every attached UI connection, as the daemon sends its change notices.
function notifyUi(cmd, params) {
  const line = uiCommandLine(cmd, params);
  for (const s of uiConns.values()) s.write(line);
}

function serveUi(sock, conn, script) {
  uiConns.set(conn, sock);
  const ui = script.ui || {};
  if (ui.attachReply !== undefined) sock.write(ui.attachReply);
  if (uiPaused) sock.pause();
  let pending = Buffer.alloc(0);
  return (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (let nl = pending.indexOf(10); nl >= 0; nl = pending.indexOf(10)) {
      log({ ev: 'frame', conn, raw: b64(pending.subarray(0, nl + 1)) });
      pending = pending.subarray(nl + 1);
    }
  };
}

function onConnection(sock) {
  const conn = nextConn++;
  let buf = Buffer.alloc(0);
  let uiFeed = null;
  let answered = false;
  sock.on('error', () => {});
  sock.on('close', () => {
    uiConns.delete(conn);
    log({ ev: 'close', conn });
  });
  sock.on('data', async (chunk) => {
    if (uiFeed) return uiFeed(chunk);
    if (answered) return; // a one-shot connection carries one request
    buf = Buffer.concat([buf, chunk]);
    const nl = buf.indexOf(10);
    if (nl < 0) return;
    answered = true;
    const line = buf.subarray(0, nl + 1);
    const rest = buf.subarray(nl + 1);
    let req = null;
    try {
      req = JSON.parse(line.toString('utf8'));
    } catch {}
    const cmd = req && typeof req === 'object' ? req.cmd : undefined;
    const script = readScript();
    if (cmd === 'ui.attach') {
      log({ ev: 'attach', conn, raw: b64(line) });
      uiFeed = serveUi(sock, conn, script);
      if (rest.length) uiFeed(rest);
      return;
    }
    log({ ev: 'request', conn, cmd: cmd === undefined ? null : cmd, raw: b64(line) });
    const replies = script.replies || {};
    const plan = replies[cmd] || replies['*'] || {};
    if (plan.delayMs) await sleep(plan.delayMs);
    if (plan.noReply) return; // keep the connection open; the client gives up
    if (plan.close) return sock.end();
    const own = script.surfaces === true && !replies[cmd] && !replies['*']
      ? surfaceReply(cmd, req ? req.args : undefined) : undefined;
    if (own !== undefined) return sock.end(JSON.stringify(own) + '\n');
    const issue = script.issues && !replies[cmd] && !replies['*']
      ? issueReply(cmd, req ? req.args : undefined, script.issues) : undefined;
    if (issue !== undefined && script.issues.delayMs && script.issues.delayMs[cmd]) await sleep(script.issues.delayMs[cmd]);
    if (issue !== undefined) return sock.end(JSON.stringify(issue) + '\n');
    const screens = script.screens && !replies[cmd] && !replies['*']
      ? await screensReply(cmd, req ? req.args : undefined, script.screens, log) : undefined;
    if (screens !== undefined) return sock.end(JSON.stringify(screens) + '\n');
    if (script.conv === true && typeof cmd === 'string' && cmd.startsWith('conv.') && !replies[cmd] && !replies['*']) {
      const a = relayAnswer(convRelay, { method: cmd, params: req.args });
      return sock.end(JSON.stringify(a) + '\n');
    }
    const task = script.tasks && !replies[cmd] && !replies['*'] ? tasksReply(script.tasks, cmd, req ? req.args : undefined, notifyUi) : undefined;
    if (task !== undefined) return sock.end(JSON.stringify(task) + '\n');
    const sealed = script.e2ee && !replies[cmd] && !replies['*'] ? e2eeReply(script.e2ee, cmd, req ? req.args : undefined) : undefined;
    if (sealed !== undefined) return sock.end(JSON.stringify(sealed) + '\n');
    sock.end(replyBytes(plan, cmd, req ? req.args : undefined));
  });
}

const convRelay = createConvRelay();  // the conversation relay of the `run` process

let terminalListener = null;  // the terminal listener, when the script opens one

// The control socket: {"op": ...} in, one JSON line out.
function onControl(sock) {
  let buf = '';
  sock.on('error', () => {});
  sock.on('data', (chunk) => {
    buf += chunk.toString('utf8');
    const nl = buf.indexOf('\n');
    if (nl < 0) return;
    let msg = {};
    try {
      msg = JSON.parse(buf.slice(0, nl));
    } catch {}
    const answer = { ok: true, pid: process.pid, ui: [...uiConns.keys()] };
    switch (msg.op) {
      case 'push': {
        const bytes = msg.b64 !== undefined ? Buffer.from(msg.b64, 'base64') : Buffer.from(msg.raw || '', 'utf8');
        for (const [id, s] of uiConns) if (msg.conn === undefined || msg.conn === id) s.write(bytes);
        break;
      }
      case 'closeUi':
        for (const s of uiConns.values()) s.end();
        break;
      case 'pauseUi':
        uiPaused = true;
        for (const s of uiConns.values()) s.pause();
        break;
      case 'resumeUi':
        uiPaused = false;
        for (const s of uiConns.values()) s.resume();
        break;
      case 'status':
        break;
      case 'surfaces':
        answer.items = surfacesControl(msg);
        break;
      case 'tasks':
        Object.assign(answer, tasksControl(readScript().tasks, msg));
        break;
      case 'termSkipNext':
        if (terminalListener) terminalListener.skipNext += 1;
        else answer.ok = false;
        break;
      case 'uiCommand': {
        const line = uiCommandLine(String(msg.cmd || ''), msg.params);
        for (const s of uiConns.values()) s.write(line);
        break;
      }
      default:
        answer.ok = false;
    }
    sock.end(JSON.stringify(answer) + '\n');
  });
}

function listen(server, file) {
  try {
    fs.unlinkSync(file);
  } catch {}
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(file, resolve);
  });
}

async function run() {
  const plan = readScript().run || {};
  const sockPath = plan.sockPath || path.join(perUser, 'hvn.sock');
  fs.mkdirSync(perUser, { recursive: true, mode: 0o700 });
  fs.mkdirSync(ctlDir, { recursive: true });
  await listen(net.createServer(onControl), path.join(ctlDir, 'control.sock'));
  if (plan.gid !== undefined) process.setgid(plan.gid);
  if (plan.uid !== undefined) process.setuid(plan.uid);
  if (!plan.noListen) await listen(net.createServer(onConnection), sockPath);
  const terminal = readScript().terminal;
  if (terminal && typeof terminal === 'object') {
    terminalListener = await require('./terminal.js').startTerminalListener({ home, plan: terminal, log, readConfig, writeConfig });
  }
  log({ ev: 'listening', pid: process.pid, path: plan.noListen ? null : sockPath });
  // Serves until killed.
}

async function main() {
  const args = process.argv.slice(2);
  const sub = args[0];
  log({ ev: 'invoke', sub: sub === undefined ? null : sub, argv: args, node: process.execPath,
        script: process.argv[1], pid: process.pid, env: process.env });
  const script = readScript();
  switch (sub) {
    case 'run':
      return run();
    case 'pair': {
      const code = option(args, '--code') || '';
      return oneShot(script.pair, { config: pairedConfig('tok-' + code, option(args, '--server')) });
    }
    case 'pair-session':
      if (script['pair-session'] && script['pair-session'].server) return sessionAtService(option(args, '--server'));
      return oneShot(script['pair-session'], {
        stdout: JSON.stringify({ code: 'FAKE-CODE', sessionSecret: 'fake-secret',
                                 expiresAt: '2030-01-01T00:00:00Z' }) + '\n',
      });
    case 'pair-claim':
      if (script['pair-claim'] && script['pair-claim'].server) {
        return claimAtService(option(args, '--server'), option(args, '--code') || '', option(args, '--secret') || '');
      }
      return oneShot(script['pair-claim'], {
        config: pairedConfig('tok-' + (option(args, '--code') || ''), option(args, '--server')),
        stdout: JSON.stringify({ paired: true }) + '\n',
      });
    case 'unpair':
      return oneShot(script.unpair, { removeToken: true });
    default:
      process.stderr.write('unknown sub-command: ' + sub + '\n');
      process.exit(2);
  }
}

main().catch((e) => {
  process.stderr.write(String((e && e.stack) || e) + '\n');
  process.exit(70);
});
