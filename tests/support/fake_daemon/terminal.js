// The daemon's loopback terminal listener: viewers join a terminal of the private tmux server over
// a WebSocket at /v3/terminal and get the binary frames of the terminal stream (output, snapshots,
// grid and ownership changes, the end of the terminal); they send typed bytes and JSON control
// messages (hello, keepalive, resize, claim) back.
//
// Behind every terminal that has viewers sits one tmux control-mode client. Its `%output` lines
// are the pane's bytes, framed with a per-terminal sequence number; its command replies come in
// order with that output, so a snapshot taken through it is exactly the state before the next
// output frame. Input goes in with `send-keys -l`, the owner's sizes with `resize-window`; every
// grid change tmux reports (ours or anyone's) reaches the viewers as a resized frame.
//
// A hello (a viewer saw a gap in the output) is answered with a fresh snapshot.
//
// Size ownership: the first viewer of a terminal owns its size; a claim moves it; when the owner
// leaves nobody owns it and any viewer's resize applies.
//
// Only Node's standard library is used.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { spawn, spawnSync } = require('child_process');

const OP = { OUTPUT: 1, SNAPSHOT: 2, RESIZED: 3, OWNER: 4, HISTORY_PAGE: 5, EXIT: 6, ERROR: 7 };
const WS_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

// ---- frames ----

const FRAME_HEAD = 14;

function payloadOf(payload) {
  if (payload == null) return Buffer.alloc(0);
  if (Buffer.isBuffer(payload)) return payload;
  return Buffer.from(typeof payload === 'string' ? payload : JSON.stringify(payload));
}

// The 14-byte head of a frame carrying `len` payload bytes, written at `at` of `buf`.
function writeFrameHead(buf, at, opcode, seq, len) {
  buf.write('HVN3', at, 'ascii');
  buf[at + 4] = 1;
  buf[at + 5] = opcode;
  buf.writeUInt32BE(seq >>> 0, at + 6);
  buf.writeUInt32BE(len, at + 10);
}

// ---- WebSocket (server side) ----

class WsConn {
  constructor(sock, onMessage, onClose) {
    this.sock = sock;
    this.buf = Buffer.alloc(0);
    this.parts = [];
    this.partOp = 0;
    this.closed = false;
    this.onMessage = onMessage;
    this.onClose = onClose;
    sock.setNoDelay(true);
    sock.on('data', (d) => this.feed(d));
    sock.on('error', () => {});
    sock.on('close', () => this.finish());
  }

  finish() {
    if (this.closed) return;
    this.closed = true;
    this.onClose();
  }

  feed(d) {
    this.buf = this.buf.length ? Buffer.concat([this.buf, d]) : d;
    for (;;) {
      const b = this.buf;
      if (b.length < 2) return;
      const fin = (b[0] & 0x80) !== 0;
      const op = b[0] & 0x0f;
      const masked = (b[1] & 0x80) !== 0;
      let len = b[1] & 0x7f;
      let at = 2;
      if (len === 126) {
        if (b.length < 4) return;
        len = b.readUInt16BE(2);
        at = 4;
      } else if (len === 127) {
        if (b.length < 10) return;
        len = Number(b.readBigUInt64BE(2));
        at = 10;
      }
      const need = at + (masked ? 4 : 0) + len;
      if (b.length < need) return;
      let data = Buffer.from(b.subarray(at + (masked ? 4 : 0), need));
      if (masked) {
        const key = b.subarray(at, at + 4);
        for (let i = 0; i < data.length; i++) data[i] ^= key[i & 3];
      }
      this.buf = b.subarray(need);
      this.frameIn(fin, op, data);
      if (this.closed) return;
    }
  }

  frameIn(fin, op, data) {
    if (op === 0x8) {  // close: answer and end
      this.raw(0x8, data.subarray(0, 2));
      this.sock.end();
      return;
    }
    if (op === 0x9) return this.raw(0xA, data);
    if (op === 0xA) return;
    if (op !== 0) {
      this.partOp = op;
      this.parts = [];
    }
    this.parts.push(data);
    if (!fin) return;
    const whole = Buffer.concat(this.parts);
    this.parts = [];
    this.onMessage(this.partOp === 0x1 ? whole.toString('utf8') : whole);
  }

  // The WebSocket head of a message of `n` bytes, with `extra` bytes of room after it.
  static head(op, n, extra = 0) {
    const size = n < 126 ? 2 : n < 65536 ? 4 : 10;
    const head = Buffer.alloc(size + extra);
    head[0] = 0x80 | op;
    if (size === 2) {
      head[1] = n;
    } else if (size === 4) {
      head[1] = 126;
      head.writeUInt16BE(n, 2);
    } else {
      head[1] = 127;
      head.writeBigUInt64BE(BigInt(n), 2);
    }
    return head;
  }

  raw(op, payload) {
    if (this.closed || this.sock.destroyed) return;
    this.sock.write(Buffer.concat([WsConn.head(op, payload.length), payload]));
  }

  // One stream frame as one binary message; the payload is handed to the socket as it is (heads
  // and payload leave in one write, never copied into one buffer).
  sendFrame(opcode, seq, payload) {
    if (this.closed || this.sock.destroyed) return;
    const body = payloadOf(payload);
    const n = FRAME_HEAD + body.length;
    const head = WsConn.head(0x2, n, FRAME_HEAD);
    writeFrameHead(head, head.length - FRAME_HEAD, opcode, seq, body.length);
    this.sock.cork();
    this.sock.write(head);
    if (body.length) this.sock.write(body);
    this.sock.uncork();
  }

  sendBinary(buf) { this.raw(0x2, buf); }
  sendText(text) { this.raw(0x1, Buffer.from(text, 'utf8')); }

  close(code = 1000) {
    if (this.closed) return;
    const p = Buffer.alloc(2);
    p.writeUInt16BE(code, 0);
    this.raw(0x8, p);
    this.sock.end();
  }
}

// ---- tmux ----

// The pool's naming: "halvane" for the home folder, else "hvn-" and the path's letters, digits,
// "_" and "-", every other run of characters one "-".
function namespaceOf(cwd) {
  const p = String(cwd || '').trim().replace(/^\/+|\/+$/g, '');
  if (!p) return 'halvane';
  const s = p.replace(/[^A-Za-z0-9_-]+/gu, '-').replace(/^-+|-+$/g, '');
  return 'hvn-' + (s || 'ws');
}

function tmuxEnv() {
  const env = Object.assign({}, process.env);
  delete env.TMUX;
  if (!/UTF-?8/i.test(env.LANG || '')) env.LANG = env.LC_CTYPE = 'C.UTF-8';
  return env;
}

function tmuxProgram() {
  const p = process.env.HALVANE_TMUX;
  return p && fs.existsSync(p) ? p : 'tmux';
}

function tmuxConf(program) {
  if (program === 'tmux') return null;
  const conf = path.join(path.dirname(path.dirname(program)), 'tmux.conf');
  return fs.existsSync(conf) ? conf : null;
}

function tmuxArgs(args) {
  const program = tmuxProgram();
  const conf = tmuxConf(program);
  return { program, argv: ['-u', '-L', 'halvane', ...(conf ? ['-f', conf] : []), ...args] };
}

function tmuxSync(args) {
  const { program, argv } = tmuxArgs(args);
  const r = spawnSync(program, argv, { env: tmuxEnv(), encoding: 'utf8' });
  return { ok: r.status === 0, out: r.stdout || '', err: (r.stderr || '').trim() };
}

// The session of the terminal a viewer joins: `win` when it exists, else the oldest terminal of
// the workspace, else a new one.
function chooseSession(ns, win, cwd, home, cols, rows) {
  const marker = ns + '--t-';
  const listed = tmuxSync(['list-sessions', '-F', '#{session_created}\t#{session_name}']);
  const sessions = listed.ok ? listed.out.split('\n').filter(Boolean).map((l) => l.split('\t'))
    .filter(([, name]) => name.startsWith(marker) && /^[+-]?\d+$/.test(name.slice(marker.length)))
    .sort((a, b) => Number(a[0]) - Number(b[0]) || Number(a[1].slice(marker.length)) - Number(b[1].slice(marker.length)))
    .map(([, name]) => name) : [];
  if (win !== null && sessions.includes(marker + win)) return marker + win;
  if (sessions.length) return sessions[0];
  const dir = cwd ? path.join(home, String(cwd).trim().replace(/^\/+|\/+$/g, '')) : home;
  for (let attempt = 0; attempt < 3; attempt++) {
    const name = marker + (1_000_000 + crypto.randomInt(2_000_000_000));
    const made = tmuxSync(['new-session', '-d', '-s', name, '-c', fs.existsSync(dir) ? dir : home,
      '-x', String(cols), '-y', String(rows)]);
    if (made.ok) return name;
    if (!made.err.includes('duplicate session')) throw new Error(made.err || 'tmux new-session failed');
  }
  throw new Error('no free terminal id');
}

// ---- control-mode output ----

const isOctal = (c) => c >= 0x30 && c <= 0x37;

// `%output` text: "\ooo" (three octal digits) stands for a byte; everything else, a backslash
// without its three digits included, is itself. Writes the bytes of `src[i, end)` into `dst` from
// `n` on and answers where they end (never later than `n + end - i`).
function unescapeInto(src, i, end, dst, n) {
  while (i < end) {
    const c = src[i];
    if (c === 0x5c && i + 3 < end && isOctal(src[i + 1]) && isOctal(src[i + 2]) && isOctal(src[i + 3])) {
      dst[n++] = ((src[i + 1] - 48) << 6) | ((src[i + 2] - 48) << 3) | (src[i + 3] - 48);
      i += 4;
    } else {
      dst[n++] = c;
      i += 1;
    }
  }
  return n;
}

const OUTPUT_HEAD = Buffer.from('%output ', 'latin1');

// Splits what a control-mode client reads into lines. The pane bytes of a read's `%output` lines
// are unescaped into one buffer of the read and handed on as one piece (`onOutput`), before any
// other line that follows them (`onLine`); a line cut by the end of a read waits for the rest.
// `inReply()` says a command's reply is being read: its lines are its text, whatever they look
// like.
class ControlReader {
  constructor({ onOutput, onLine, inReply }) {
    this.onOutput = onOutput;
    this.onLine = onLine;
    this.inReply = inReply;
    this.rest = null;  // the start of a line that the next read ends
  }

  feed(d) {
    const buf = this.rest ? Buffer.concat([this.rest, d]) : d;
    this.rest = null;
    // Unescaped bytes are never more than their text: one buffer of the read's size holds them all.
    const out = Buffer.allocUnsafe(buf.length);
    let sent = 0;
    let n = 0;
    let at = 0;
    let nl;
    while ((nl = buf.indexOf(10, at)) >= 0) {
      if (!this.inReply() && nl - at >= 8 && buf.compare(OUTPUT_HEAD, 0, 8, at, at + 8) === 0) {
        const sp = buf.indexOf(32, at + 8);
        if (sp > 0 && sp < nl) n = unescapeInto(buf, sp + 1, nl, out, n);
      } else {
        if (n > sent) this.onOutput(out.subarray(sent, n));
        sent = n;
        this.onLine(buf.subarray(at, nl));
      }
      at = nl + 1;
    }
    if (at < buf.length) this.rest = Buffer.from(buf.subarray(at));
    if (n > sent) this.onOutput(out.subarray(sent, n));
  }
}

// A text as one double-quoted tmux argument: control characters as octal escapes.
function quoteTmux(text) {
  let s = '"';
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (c < 0x20 || c === 0x7f) s += '\\' + c.toString(8).padStart(3, '0');
    else if (ch === '\\' || ch === '"' || ch === '$') s += '\\' + ch;
    else s += ch;
  }
  return s + '"';
}

// Input modes tracked from the output stream (the ones a repaint cannot carry).
const MODE_SWITCH_START = Buffer.from('\x1b[?', 'latin1');
const MODE_SWITCHES = [
  ['bracketedPaste', /\x1b\[\?2004([hl])/g],
  ['appCursor', /\x1b\[\?1([hl])(?!\d)/g],
];

// One terminal with its viewers.
class Term {
  constructor(listener, session) {
    this.listener = listener;
    this.session = session;
    this.target = '=' + session + ':';
    this.epoch = `${listener.epoch}-${++listener.generation}`;  // a new control client counts anew
    this.seq = 0;
    this.viewers = new Set();
    this.owner = null;
    this.grid = null;
    this.modes = { bracketedPaste: false, appCursor: false };
    this.pending = [];  // command callbacks, in the order the commands were written
    this.reply = null;
    this.ended = false;
    this.reader = new ControlReader({
      onOutput: (bytes) => this.output(bytes),
      onLine: (line) => this.line(line),
      inReply: () => this.reply !== null,
    });
    const { program, argv } = tmuxArgs(['-C', 'attach-session', '-t', '=' + session]);
    this.proc = spawn(program, argv, { env: tmuxEnv(), stdio: ['pipe', 'pipe', 'ignore'] });
    this.proc.stdin.on('error', () => {});
    this.proc.stdout.on('data', (d) => this.reader.feed(d));
    this.proc.on('exit', () => this.end());
  }

  command(line, cb) {
    if (this.ended) return cb && cb(null);
    this.pending.push(cb || (() => {}));
    this.proc.stdin.write(line + '\n');
  }

  line(line) {
    if (this.reply) {  // a command's reply: its lines are its text, whatever they look like
      const s = line.toString('latin1');
      if (/^%(end|error) \d+ \d+ \d+/.test(s)) {
        const { lines, ours } = this.reply;
        this.reply = null;
        // Only replies flagged 1 answer a command of ours (the attach's own reply is flagged 0).
        const cb = ours ? this.pending.shift() : null;
        if (cb) cb(s.startsWith('%error') ? null : lines);
      } else {
        this.reply.lines.push(Buffer.from(line));
      }
      return;
    }
    const s = line.toString('latin1');
    if (s.startsWith('%begin ')) {
      this.reply = { lines: [], ours: s.split(' ')[3] === '1' };
    } else if (s.startsWith('%layout-change ')) {
      const m = /^%layout-change \S+ [0-9a-f]{4},(\d+)x(\d+),/.exec(s);
      if (m) this.setGrid(Number(m[1]), Number(m[2]));
    } else if (s.startsWith('%exit')) {
      this.end();
    }
  }

  // Output as one frame; it goes out with the read that brought it (a read already holds all that
  // tmux had written, up to a pipe's worth, so waiting a turn of the loop for more only delays an
  // echo).
  output(bytes) {
    if (bytes.includes(MODE_SWITCH_START)) {
      const text = bytes.toString('latin1');
      for (const [key, re] of MODE_SWITCHES) for (const m of text.matchAll(re)) this.modes[key] = m[1] === 'h';
    }
    this.seq += 1;
    // A frame lost on the way, for tests: by its number, or the next one once armed.
    if (this.listener.skipOutput.has(this.seq)) return;
    if (this.listener.skipNext > 0) {
      this.listener.skipNext -= 1;
      return;
    }
    for (const v of this.viewers) if (v.live) v.ws.sendFrame(OP.OUTPUT, this.seq, bytes);
  }

  setGrid(cols, rows) {
    if (this.grid && this.grid.cols === cols && this.grid.rows === rows) return;
    this.grid = { cols, rows };
    for (const v of this.viewers) if (v.live) v.ws.sendFrame(OP.RESIZED, this.seq, this.grid);
  }

  ownerFor(v) {
    const o = this.owner;
    return { owner: o ? { deviceId: o.client, name: o.deviceName } : null, self: o === v, free: o === null };
  }

  announceOwner() {
    for (const v of this.viewers) if (v.live) v.ws.sendFrame(OP.OWNER, this.seq, this.ownerFor(v));
  }

  // A full repaint for one viewer, taken in order with the output stream.
  snapshot(v) {
    const info = '#{cursor_x} #{cursor_y} #{alternate_on} #{keypad_cursor_flag} #{mouse_any_flag} #{window_width} #{window_height}';
    let fields = null;
    this.command(`display-message -p -t ${this.target} ${quoteTmux(info)}`, (lines) => {
      fields = lines && lines.length ? lines[0].toString('utf8').trim().split(' ').map(Number) : null;
    });
    this.command(`capture-pane -p -e -S - -t ${this.target}`, (lines) => {
      if (!this.viewers.has(v) || !fields) return;
      const [cx, cy, alt, appCursor, mouse, cols, rows] = fields;
      this.grid = { cols, rows };
      const text = (lines || []).map((l) => l.toString('utf8'));
      const shown = alt ? text.slice(-rows) : text;
      const ansi = '\x1b[0m' + shown.join('\x1b[0m\r\n') + `\x1b[0m\x1b[${cy + 1};${cx + 1}H`;
      const snap = Object.assign(this.ownerFor(v), {
        seq: this.seq, epoch: this.epoch, cols, rows,
        modes: { altScreen: !!alt, appCursor: !!appCursor || this.modes.appCursor,
          bracketedPaste: this.modes.bracketedPaste, mouseTracking: !!mouse },
        ansi,
      });
      v.ws.sendFrame(OP.SNAPSHOT, this.seq, snap);
      v.live = true;
      this.listener.log({ ev: 'term-snapshot', conn: v.conn, seq: this.seq });
    });
  }

  input(bytes) {
    const text = bytes.toString('utf8');
    for (let i = 0; i < text.length; i += 512) {
      this.command(`send-keys -l -t ${this.target} -- ${quoteTmux(text.slice(i, i + 512))}`);
    }
  }

  resize(cols, rows) {
    this.command(`resize-window -t ${this.target} -x ${cols} -y ${rows}`);
  }

  // A viewer that missed output asks to resume: by then it has moved past the gap (it drops any
  // frame at or before its position), so the answer is a fresh repaint.
  resume(v) {
    v.live = false;
    this.snapshot(v);
  }

  join(v) {
    this.viewers.add(v);
    if (this.owner === null && this.viewers.size === 1) this.owner = v;
    this.snapshot(v);
  }

  leave(v) {
    this.viewers.delete(v);
    if (this.owner === v) {
      this.owner = null;
      this.announceOwner();
    }
    if (!this.viewers.size && !this.ended) {
      this.ended = true;  // nobody watches: the control client goes, the terminal stays
      this.listener.terms.delete(this.session);
      this.proc.kill('SIGTERM');
    }
  }

  end() {
    if (this.listener.terms.get(this.session) === this) this.listener.terms.delete(this.session);
    if (this.ended) return;
    this.ended = true;
    for (const cb of this.pending.splice(0)) cb(null);
    for (const v of this.viewers) {
      v.ws.sendFrame(OP.EXIT, this.seq, null);
      v.ws.close();
    }
    this.viewers.clear();
  }
}

class TerminalListener {
  constructor({ home, token, log, skipOutput }) {
    this.home = home;
    this.skipOutput = new Set(Array.isArray(skipOutput) ? skipOutput : []);
    this.skipNext = 0;  // output frames still to lose (control op `termSkipNext`)
    this.token = token;
    this.log = log;
    this.epoch = `fake-${process.pid}-${Date.now()}`;
    this.terms = new Map();
    this.generation = 0;
    this.nextConn = 1;
    this.server = http.createServer((req, res) => {
      res.writeHead(426, { 'Content-Type': 'text/plain' });
      res.end('upgrade required\n');
    });
    this.server.on('upgrade', (req, sock) => this.upgrade(req, sock));
  }

  listen(port) {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port || 0, '127.0.0.1', () => resolve(this.server.address().port));
    });
  }

  refuse(sock, status, text) {
    sock.end(`HTTP/1.1 ${status} ${text}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
  }

  upgrade(req, sock) {
    sock.on('error', () => {});
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = url.searchParams;
    const conn = this.nextConn++;
    this.log({ ev: 'term-open', conn, path: url.pathname, query: Object.fromEntries(q) });
    if (url.pathname !== '/v3/terminal' && url.pathname !== '/bench/echo') return this.refuse(sock, 404, 'Not Found');
    if (q.get('token') !== this.token) return this.refuse(sock, 401, 'Unauthorized');
    const key = req.headers['sec-websocket-key'];
    if (!key || String(req.headers.upgrade).toLowerCase() !== 'websocket') return this.refuse(sock, 400, 'Bad Request');
    const accept = crypto.createHash('sha1').update(key + WS_GUID).digest('base64');
    const switching = 'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`;
    if (url.pathname === '/bench/echo') {
      // Not a terminal: every message comes straight back (the benchmarks' bare round trip).
      sock.write(switching);
      const ws = new WsConn(sock, (m) => (Buffer.isBuffer(m) ? ws.sendBinary(m) : ws.sendText(m)), () => {});
      return;
    }
    const size = (name, dflt) => {
      const n = Number(q.get(name));
      return Number.isInteger(n) && n >= 2 && n <= 1000 ? n : dflt;
    };
    const cols = size('cols', 80);
    const rows = size('rows', 24);
    const winText = q.get('win');
    const win = winText !== null && /^[+-]?\d+$/.test(winText) ? Number(winText) : null;
    let session;
    try {
      session = chooseSession(namespaceOf(q.get('cwd')), win, q.get('cwd'), this.home, cols, rows);
    } catch (e) {
      return this.refuse(sock, 500, 'Internal Server Error');
    }
    sock.write(switching);
    let term = this.terms.get(session);
    if (!term) {
      term = new Term(this, session);
      this.terms.set(session, term);
    }
    const v = { conn, client: q.get('client') || '', deviceName: q.get('deviceName') || '', live: false, ws: null };
    v.ws = new WsConn(sock, (m) => this.message(term, v, m), () => {
      this.log({ ev: 'term-close', conn });
      term.leave(v);
    });
    this.log({ ev: 'term-join', conn, session });
    term.join(v);
  }

  message(term, v, m) {
    if (Buffer.isBuffer(m)) {
      term.input(m);  // typed bytes go on before the log line is written
      this.log({ ev: 'term-in', conn: v.conn, b64: m.toString('base64') });
      return;
    }
    this.log({ ev: 'term-ctl', conn: v.conn, text: m });
    let msg = null;
    try {
      msg = JSON.parse(m);
    } catch {}
    if (!msg || typeof msg !== 'object') return;
    switch (msg.type) {
      case 'hello':
        return term.resume(v);
      case 'resize': {
        const c = Math.trunc(Number(msg.cols));
        const r = Math.trunc(Number(msg.rows));
        if (!(c >= 2 && r >= 2 && c <= 1000 && r <= 1000)) return;
        if (term.owner === v || term.owner === null) term.resize(c, r);
        return;
      }
      case 'claim':
        term.owner = v;
        return term.announceOwner();
      default:
        return;  // keepalive and anything unknown
    }
  }
}

// Opens the listener and records it in the daemon configuration as `terminalLocal`.
async function startTerminalListener({ home, plan, log, readConfig, writeConfig }) {
  const token = typeof plan.token === 'string' ? plan.token : crypto.randomBytes(16).toString('hex');
  const listener = new TerminalListener({ home, token, log, skipOutput: plan.skipOutput });
  const port = await listener.listen(plan.port);
  const cfg = readConfig();
  writeConfig(Object.assign(cfg && typeof cfg === 'object' ? cfg : {}, { terminalLocal: { port, token } }));
  log({ ev: 'term-listening', port });
  return listener;
}

module.exports = { startTerminalListener, WsConn, WS_GUID, ControlReader };
