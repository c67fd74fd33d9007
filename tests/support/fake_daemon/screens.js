// The fake daemon's remote screens, open ports and agents, with `"screens": {...}` in the script.
//
// Devices (`emulator.*`): `emulator.list` answers the script's `devices` (state kept in the `run`
// process: `emulator.boot` marks a device booted after `bootMs`, answering its `avdName`;
// `emulator.shutdown` marks it off), `tools` (default {adb: true, simctl: false}). `emulator.frame`
// answers a small PNG of the device's `frameSize` ([w, h], default [360, 640]); `emulator.input`
// is logged (`{"ev":"emu-input","args"}`) and fails with the script's `inputError` for the types in
// `failInput` (e.g. ["touch"]). `emulator.stream.start` answers a local WebSocket that streams the
// records of `streamFile` (length-prefixed typed records as the frame encoder writes them) as
// stream messages: one flag byte (1 parameter sets, 2 key frame, 4 catch-up) and the Annex-B
// payload; the first `catchUp` frames go out at once with the catch-up bit, the rest at `fps`
// (0: as fast as the socket takes them). `streamError` makes the start fail with that text.
// `desktop.status` answers `desktop` (default {phase: "running", osKind: "linux"}); other
// `desktop.*` methods answer {} and are logged.
// Ports (`net.ports`): `ports` ({items, others} or an older {ports: [n]}) for any cwd.
// Agents (`agents.list`, `agents.wire`, `agents.rescan`): `agents` records; `wire` sets `wired`;
// `rescan` marks an agent installed once the file `installedWhen[id]` (relative to HOME) exists.
// `wireError` fails `agents.wire`.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const zlib = require('zlib');
const { WsConn, WS_GUID } = require('./terminal.js');

let devices = null;
const agentState = { agents: null, onboardedAt: null };
let streamServer = null;
let streamPort = 0;
const streams = new Map();  // streamId -> {plan}
let nextStream = 1;

const ok = (result) => ({ ok: true, result });
const fail = (error, code) => (code ? { ok: false, code, error } : { ok: false, error });

// A solid-colour PNG of w × h.
function png(w, h, rgb) {
  const row = Buffer.alloc(1 + w * 3);
  for (let x = 0; x < w; x++) { row[1 + x * 3] = rgb[0]; row[2 + x * 3] = rgb[1]; row[3 + x * 3] = rgb[2]; }
  const raw = Buffer.concat(Array.from({ length: h }, () => row));
  const crcTable = [];
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crcTable[n] = c >>> 0;
  }
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const c = Buffer.alloc(4);
    c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; ihdr[9] = 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// The encoder's records: 4-byte big-endian length, a type byte (0 frame, 1 parameter sets, 2 key),
// then the payload.
function readRecords(file) {
  const buf = fs.readFileSync(file);
  const out = [];
  for (let at = 0; at + 5 <= buf.length;) {
    const len = buf.readUInt32BE(at);
    const type = buf[at + 4];
    out.push({ type, data: buf.subarray(at + 5, at + 5 + len) });
    at += 5 + len;
  }
  return out;
}

function message(flags, data) {
  return Buffer.concat([Buffer.from([flags]), data]);
}

function serveStream(sock, plan, log, streamId) {
  let records = [];
  try {
    records = plan.streamFile ? readRecords(plan.streamFile) : [];
  } catch (e) {
    log({ ev: 'emu-stream-error', error: String(e) });
  }
  const ws = new WsConn(sock, () => {}, () => { closed = true; log({ ev: 'emu-stream-close', streamId }); });
  let closed = false;
  const catchUp = Number(plan.catchUp) || 0;
  let frames = 0;
  let i = 0;
  const fps = Number(plan.fps) || 0;
  log({ ev: 'emu-stream-open', streamId, records: records.length });
  const sendNext = () => {
    while (!closed && i < records.length) {
      const r = records[i++];
      if (r.type === 1) { ws.sendBinary(message(1, r.data)); continue; }
      const flags = (r.type === 2 ? 2 : 0) | (frames < catchUp ? 4 : 0);
      frames += 1;
      ws.sendBinary(message(flags, r.data));
      if (frames > catchUp && fps > 0) return setTimeout(sendNext, 1000 / fps);
      if (frames > catchUp && !fps && sock.writableLength > (1 << 20)) return sock.once('drain', sendNext);
    }
    if (!closed && i >= records.length) log({ ev: 'emu-stream-sent', streamId, frames });
  };
  sendNext();
}

function ensureStreamServer(log) {
  if (streamServer) return Promise.resolve(streamPort);
  streamServer = http.createServer((req, res) => { res.writeHead(426); res.end(); });
  streamServer.on('upgrade', (req, sock) => {
    sock.on('error', () => {});
    const url = new URL(req.url, 'http://127.0.0.1');
    const id = url.pathname.replace(/^\/stream\//, '');
    const s = streams.get(id);
    const key = req.headers['sec-websocket-key'];
    if (!s || !key) return sock.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
    const accept = crypto.createHash('sha1').update(key + WS_GUID).digest('base64');
    sock.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    serveStream(sock, s.plan, log, id);
  });
  return new Promise((resolve) => streamServer.listen(0, '127.0.0.1', () => {
    streamPort = streamServer.address().port;
    resolve(streamPort);
  }));
}

function deviceList(plan) {
  if (!devices) devices = (Array.isArray(plan.devices) ? plan.devices : []).map((d) => ({ ...d }));
  return devices;
}

function agentList(plan) {
  if (!agentState.agents) agentState.agents = (Array.isArray(plan.agents) ? plan.agents : []).map((a) => ({ ...a }));
  return agentState.agents;
}

const agentsAnswer = () => ok({ agents: agentState.agents, onboardedAt: agentState.onboardedAt });

// The answer line for a screens, ports or agents method, or undefined for any other.
async function screensReply(cmd, args, plan, log) {
  if (typeof cmd !== 'string') return undefined;
  const a = args && typeof args === 'object' ? args : {};
  if (cmd.startsWith('emulator.')) {
    const list = deviceList(plan);
    const dev = list.find((d) => d.id === a.id);
    switch (cmd) {
      case 'emulator.list':
        return ok({ devices: list, tools: plan.tools || { adb: true, simctl: false } });
      case 'emulator.frame': {
        if (!dev) return fail('기기를 찾을 수 없어요', 'NOT_FOUND');
        const [w, h] = Array.isArray(dev.frameSize) ? dev.frameSize : [360, 640];
        log({ ev: 'emu-frame', args: a });
        return ok({ mime: 'image/png', base64: png(w, h, [40, 90, 160]).toString('base64'), width: w, height: h });
      }
      case 'emulator.input':
        log({ ev: 'emu-input', args: a });
        if (Array.isArray(plan.failInput) && plan.failInput.includes(a.type)) return fail(plan.inputError || 'input failed');
        return ok({});
      case 'emulator.boot':
        if (!dev) return fail('기기를 찾을 수 없어요', 'NOT_FOUND');
        setTimeout(() => { dev.state = 'booted'; }, Number(plan.bootMs) || 0);
        return ok({ avdName: dev.avdName || null });
      case 'emulator.shutdown':
        log({ ev: 'emu-shutdown', args: a });
        if (dev) dev.state = 'off';
        return ok({});
      case 'emulator.stream.start': {
        if (plan.streamError) return fail(plan.streamError);
        const port = await ensureStreamServer(log);
        const id = 's' + nextStream++;
        streams.set(id, { plan, deviceId: a.id });
        log({ ev: 'emu-stream-start', streamId: id, args: a });
        const [w, h] = dev && Array.isArray(dev.frameSize) ? dev.frameSize : [360, 640];
        return ok({ streamId: id, url: `ws://127.0.0.1:${port}/stream/${id}`, orientation: w > h ? 'landscape' : 'portrait', width: w, height: h });
      }
      case 'emulator.stream.stop':
        log({ ev: 'emu-stream-stop', args: a });
        streams.delete(String(a.streamId));
        return ok({});
      default:
        return fail('unknown method', 'UNKNOWN');
    }
  }
  if (cmd.startsWith('desktop.')) {
    log({ ev: 'emu-desktop', cmd, args: a });
    if (cmd === 'desktop.status') return ok(plan.desktop || { phase: 'running', osKind: 'linux' });
    return ok({});
  }
  if (cmd === 'net.ports') {
    log({ ev: 'ports', args: a });
    return ok(plan.ports || { items: [], others: [] });
  }
  if (cmd.startsWith('agents.')) {
    const list = agentList(plan);
    log({ ev: 'agents', cmd, args: a });
    if (cmd === 'agents.list') return agentsAnswer();
    if (cmd === 'agents.wire') {
      if (plan.wireError) return fail(plan.wireError);
      const ag = list.find((x) => x.id === a.id);
      if (ag) ag.wired = !!a.on;
      return agentsAnswer();
    }
    if (cmd === 'agents.rescan') {
      // An agent counts as installed once the file the script names for it exists under HOME.
      const home = process.env.HOME || '';
      for (const ag of list) {
        const marker = plan.installedWhen && plan.installedWhen[ag.id];
        if (marker && fs.existsSync(require('path').join(home, marker))) { ag.installed = true; ag.version = ag.version || '1.0.0'; }
      }
      if (a.markOnboarded) agentState.onboardedAt = new Date().toISOString();
      return agentsAnswer();
    }
  }
  return undefined;
}

module.exports = { screensReply };
