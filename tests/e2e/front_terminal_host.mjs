// Another computer's side of a remote terminal, for whole-app tests: the backend's terminal relay
// (the start route, forwarded here by the fake backend, and the WebSocket it tunnels here) joined
// to a small host daemon that serves one scripted terminal. The host holds the account's master
// key and answers a viewer offer as a host does: its own X25519 pair and nonce, the session keys
// derived from the transcript of what the relay told it, and its confirmation. On a sealed stream
// every frame it sends is sealed with the host-to-viewer key and every message it receives must
// open with the viewer-to-host key. Built from the published primitives the page uses (@noble/*
// from vendor/node_modules), not from the page's own modules.
import crypto from 'node:crypto';
import { createRequire } from 'node:module';
import http from 'node:http';
import { chacha20poly1305 } from '../../vendor/node_modules/@noble/ciphers/chacha.js';
import { x25519 } from '../../vendor/node_modules/@noble/curves/ed25519.js';
import { hkdf } from '../../vendor/node_modules/@noble/hashes/hkdf.js';
import { hmac } from '../../vendor/node_modules/@noble/hashes/hmac.js';
import { sha256 } from '../../vendor/node_modules/@noble/hashes/sha2.js';

const require = createRequire(import.meta.url);
const { WsConn, WS_GUID } = require('../support/fake_daemon/terminal.js');

const SUITE = 'hvn-e2ee/v1';
const LABELS = { salt: 'hvn-e2ee/v1/salt', session: 'hvn-e2ee/v1/session', hostConfirm: 'host-confirm' };
const DIR_V2H = 1;
const DIR_H2V = 2;
const KIND_DATA = 0;
const KIND_CONTROL = 1;

const enc = new TextEncoder();
const dec = new TextDecoder();
const b64u = (b) => Buffer.from(b).toString('base64url');
const unb64u = (s) => new Uint8Array(Buffer.from(String(s), 'base64url'));
const cat = (...parts) => new Uint8Array(Buffer.concat(parts.map((p) => Buffer.from(p))));

// ---- the terminal stream's frames (plain) ----

const OP = { OUTPUT: 1, SNAPSHOT: 2 };

export function streamFrame(opcode, seq, payload) {
  const body = typeof payload === 'string' ? enc.encode(payload) : payload;
  const f = Buffer.alloc(14 + body.length);
  f.write('HVN3', 0, 'ascii');
  f[4] = 1;
  f[5] = opcode;
  f.writeUInt32BE(seq, 6);
  f.writeUInt32BE(body.length, 10);
  Buffer.from(body).copy(f, 14);
  return new Uint8Array(f);
}

// ---- the sealed stream channel, host side ----

function header(dir, kind, connId, counter) {
  const h = Buffer.alloc(12);
  h[0] = 1;
  h[1] = (kind << 4) | dir;
  h.writeUInt32BE(connId, 2);
  h.writeUInt16BE(Math.floor(counter / 2 ** 32), 6);
  h.writeUInt32BE(counter % 2 ** 32, 8);
  return new Uint8Array(h);
}

// Header, then ChaCha20-Poly1305 under `key` with the header as nonce, header + session id as
// associated data, and header + payload as plaintext.
export function sealFrame(key, sid, { dir, kind, connId, counter }, payload) {
  const h = header(dir, kind, connId, counter);
  return cat(h, chacha20poly1305(key, h, cat(h, sid)).encrypt(cat(h, payload)));
}

// {dir, kind, connId, counter, payload} or null.
export function openFrame(key, sid, frame) {
  if (frame.length < 40 || frame[0] !== 1) return null;
  const h = frame.subarray(0, 12);
  let pt;
  try {
    pt = chacha20poly1305(key, h, cat(h, sid)).decrypt(frame.subarray(12));
  } catch {
    return null;
  }
  if (pt.length < 12 || !Buffer.from(pt.subarray(0, 12)).equals(Buffer.from(h))) return null;
  const b = Buffer.from(h);
  return { dir: h[1] & 15, kind: h[1] >> 4, connId: b.readUInt32BE(2), counter: b.readUInt16BE(6) * 2 ** 32 + b.readUInt32BE(8),
    payload: pt.subarray(12) };
}

// The host's answer to a viewer offer, for the terminal the relay names: {answer, keys} or
// {code} when the offer cannot be answered.
function answerOffer(host, offer, start) {
  if (!offer || offer.v !== 1 || offer.suite !== SUITE || offer.purpose !== 'pty') return { code: 'E2EE_BAD_OFFER' };
  if (offer.epoch !== host.epoch) return { code: 'E2EE_EPOCH_MISMATCH' };
  const viewerPub = unb64u(offer.viewerPub);
  const viewerNonce = unb64u(offer.viewerNonce);
  const priv = crypto.randomBytes(32);
  const hostPub = x25519.getPublicKey(priv);
  const hostNonce = crypto.randomBytes(16);
  const v = (x) => (x == null ? '' : String(x));
  // What the relay told this host: its own id, the viewer's client and the terminal's routing
  // (the relay's start names no particular terminal).
  const transcript = [SUITE, 'pty', 'relay', String(host.epoch), String(host.id), v(start.client),
    b64u(viewerPub), b64u(hostPub), b64u(viewerNonce), b64u(hostNonce), `pty|${v(start.cwd)}|${v(start.paneId)}|`].join('\n');
  const salt = sha256(cat(enc.encode(LABELS.salt), viewerNonce, hostNonce));
  const ikm = cat(x25519.getSharedSecret(priv, viewerPub), host.mk);
  const info = cat(enc.encode(LABELS.session), [0], sha256(enc.encode(transcript)));
  const okm = hkdf(sha256, ikm, salt, info, 112);
  const keys = { kV2H: okm.slice(0, 32), kH2V: okm.slice(32, 64), sid: okm.slice(64, 96) };
  const confirm = hmac(sha256, okm.slice(96, 112), enc.encode(LABELS.hostConfirm));
  return {
    answer: { v: 1, suite: SUITE, epoch: host.epoch, hostPub: b64u(hostPub), hostNonce: b64u(hostNonce), confirm: b64u(confirm) },
    keys,
  };
}

// ---- the relay with its host ----

// `hosts`: host device id → {mk (32 bytes, or null for a host without the key), epoch, dropAnswer
// (the relay leaves the host's answer out of its start answer), offline (the relay refuses the
// start as a conflict, as it does while the host's daemon is not connected; read at every start)}.
// The terminal greets with `prompt`, echoes typed bytes and answers each line with "host got:
// <line>".
// Returns {port, starts, sessions, inject(token, bytes|text), seal(token, bytes, connId), output(token,
// text), close()}; each session records {token, host, sealed, wire (every message the relay
// received, as it came), controls (opened or plain control texts), typed (the typed text,
// decrypted), connId, keys, answer (the host's answer to the offer), frames (the sealed frames the
// host sent)}.
export async function startTerminalHost({ hosts, prompt = 'far-host$ ' }) {
  const starts = [];
  const sessions = new Map();
  let nextToken = 1;

  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      const send = (status, value) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      if (req.method !== 'POST' || new URL(req.url, 'http://h').pathname !== '/api/daemon/terminal/device-start') {
        return send(404, { message: 'no route' });
      }
      let start = null;
      try { start = JSON.parse(body); } catch { /* answered below */ }
      starts.push(start);
      const host = start && hosts[start.hostDeviceId];
      if (!host) return send(404, { message: 'no such computer', code: 'HOST_NOT_FOUND' });
      if (host.offline) return send(409, { message: 'the computer is not connected' });
      const token = `rt-${start.hostDeviceId}-${nextToken++}`;
      const s = { token, host: start.hostDeviceId, sealed: false, keys: null, wire: [], controls: [], typed: '', connId: null,
        conn: null, sent: 0, frames: [], seq: 0, line: '', answer: null };
      let e2ee = null;
      if (start.e2ee && host.mk) {
        const a = answerOffer(host, start.e2ee, start);
        if (a.code) return send(409, { message: 'e2ee', code: a.code });
        s.sealed = true;
        s.keys = a.keys;
        s.answer = a.answer;
        e2ee = a.answer;
      }
      sessions.set(token, s);
      send(200, host.dropAnswer ? { token } : { token, e2ee });
    });
  });

  // One stream message from the host: sealed as a data frame on a sealed session.
  const out = (s, bytes) => {
    if (!s.conn) return;
    if (!s.sealed) return s.conn.sendBinary(Buffer.from(bytes));
    s.sent += 1;
    const frame = sealFrame(s.keys.kH2V, s.keys.sid, { dir: DIR_H2V, kind: KIND_DATA, connId: s.connId, counter: s.sent }, bytes);
    s.frames.push(frame);
    s.conn.sendBinary(Buffer.from(frame));
  };
  const output = (s, text) => out(s, streamFrame(OP.OUTPUT, ++s.seq, text));
  const greet = (s) => out(s, streamFrame(OP.SNAPSHOT, s.seq, JSON.stringify({
    seq: s.seq, epoch: `host-${s.host}`, owner: null, self: false, free: true, cols: 80, rows: 24, modes: {}, ansi: prompt,
  })));

  const typedBytes = (s, bytes) => {
    const text = dec.decode(bytes);
    s.typed += text;
    for (const ch of text) {
      if (ch === '\r') {
        output(s, `\r\nhost got: ${s.line}\r\n${prompt}`);
        s.line = '';
      } else {
        s.line += ch;
        output(s, ch);
      }
    }
  };

  const message = (s, m) => {
    s.wire.push(m);
    if (!s.sealed) {
      if (Buffer.isBuffer(m)) return typedBytes(s, m);
      return s.controls.push(m);
    }
    // Sealed: only binary messages that open with the viewer's key count; the first one names
    // the connection, and it must be the keepalive.
    if (!Buffer.isBuffer(m)) return;
    const f = openFrame(s.keys.kV2H, s.keys.sid, new Uint8Array(m));
    if (!f || f.dir !== DIR_V2H || (s.connId !== null && f.connId !== s.connId)) return;
    if (s.connId === null) {
      s.connId = f.connId;
      greet(s);
    }
    if (f.kind === KIND_CONTROL) s.controls.push(dec.decode(f.payload));
    else typedBytes(s, f.payload);
  };

  server.on('upgrade', (req, sock) => {
    sock.on('error', () => {});
    const token = decodeURIComponent(new URL(req.url, 'http://h').pathname.replace(/^\/api\/daemon\/terminal\//, ''));
    const s = sessions.get(token);
    if (!s || s.conn) {
      sock.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    const accept = crypto.createHash('sha1').update(req.headers['sec-websocket-key'] + WS_GUID).digest('base64');
    sock.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    s.conn = new WsConn(sock, (m) => message(s, m), () => { s.closed = true; });
    // A plain stream starts at once; a sealed one once the viewer's keepalive names the connection.
    if (!s.sealed) greet(s);
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    starts,
    sessions,
    // Sends a message on the session's socket as it is: the relay slipping something in.
    inject(token, data) {
      const s = sessions.get(token);
      if (typeof data === 'string') s.conn.sendText(data);
      else s.conn.sendBinary(Buffer.from(data));
    },
    // A data frame sealed with the session's host key for connection `connId` (the session's own
    // by default), carrying the counter the host's next frame will carry; not sent.
    seal(token, bytes, connId) {
      const s = sessions.get(token);
      return sealFrame(s.keys.kH2V, s.keys.sid, { dir: DIR_H2V, kind: KIND_DATA, connId: connId ?? s.connId, counter: s.sent + 1 }, bytes);
    },
    // Terminal output from the host, as its terminal would write it.
    output: (token, text) => output(sessions.get(token), text),
    close: () => new Promise((resolve) => {
      for (const s of sessions.values()) s.conn?.close();
      server.close(() => resolve());
      server.closeAllConnections?.();
    }),
  };
}
