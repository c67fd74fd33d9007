// A remote screen's live video in the app: 300 frames of 720p H.264 made by the frame encoder, sent
// by the fake daemon as fast as the socket takes them, received, decoded and painted by the
// screen view; against a bare VideoDecoder in the same page decoding the same records from the same
// kind of stream (socket messages decoded, nothing painted). The time runs from the first message
// to the last decoded frame, or to the view's last paint when that comes later; reports the ratio
// (goal <= 1.2).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { BUILD_DIR } from '../../tests/e2e/harness.mjs';
import { startWorkspaceApp } from '../../tests/e2e/front_terminal_support.mjs';
import { median, summary } from '../support.mjs';

const W = 1280;
const H = 720;
const FRAMES = 300;
const ROUNDS = 3;

// The encoder's records of FRAMES frames: a bar moving across a gradient.
async function encode(file) {
  const p = spawn(path.join(BUILD_DIR, 'lib', 'halvane', 'daemon', 'h264pipe'), [], { stdio: ['pipe', fs.openSync(file, 'w'), 'inherit'] });
  const frame = Buffer.alloc(W * H * 4);
  const write = (b) => new Promise((r) => (p.stdin.write(b) ? r() : p.stdin.once('drain', r)));
  await write(Buffer.from(`${W} ${H} 30\n`));
  for (let f = 0; f < FRAMES; f++) {
    for (let y = 0; y < H; y++) {
      for (let x = 0; x < W; x++) {
        const i = (y * W + x) * 4;
        const bar = Math.abs(x - ((f * 8) % W)) < 40;
        frame[i] = bar ? 255 : (x >> 3) & 255; frame[i + 1] = bar ? 255 : (y >> 2) & 255; frame[i + 2] = bar ? 255 : (f * 3) & 255; frame[i + 3] = 255;
      }
    }
    await write(frame);
  }
  p.stdin.end();
  await new Promise((r) => p.on('exit', r));
}

// Page: the screen view in a fixed box; times its first message to its FRAMES-th decoded frame.
const VIEW = `
  const [n] = args;
  const { EmulatorView } = await import('/js/screens/emulator-view.js');
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;left:0;top:0;width:960px;height:560px;z-index:2147483647;background:#000';
  document.body.append(box);
  const proto = EmulatorView.prototype;
  let first = 0;
  let last = 0;
  let done;
  const finished = new Promise((r) => { done = r; });
  const onMessage = proto._onMessage;
  const onDecoded = proto._onDecoded;
  proto._onMessage = function (data) { if (!first) first = performance.now(); return onMessage.call(this, data); };
  let paintMs = 0;
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  let paintedAt = 0;
  CanvasRenderingContext2D.prototype.drawImage = function (...a) { const t = performance.now(); const r = args[1] ? undefined : draw.apply(this, a); paintedAt = performance.now(); paintMs += paintedAt - t; return r; };
  proto._onDecoded = function (frame) { const r = onDecoded.call(this, frame); if (this.decodedFrames >= n && !last) { last = performance.now(); done(); } return r; };
  const view = new EmulatorView(box, { deviceId: 'android:bench' });
  await Promise.race([finished, new Promise((r) => setTimeout(r, 60000))]);
  // A paint the view put off to the next screen refresh belongs to the last frames.
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  proto._onMessage = onMessage;
  proto._onDecoded = onDecoded;
  CanvasRenderingContext2D.prototype.drawImage = draw;
  const out = { ms: Math.max(last, paintedAt) - first, decoded: view.decodedFrames || 0, painted: view.paintedFrames || 0, paintMs };
  view.dispose();
  box.remove();
  return out;`;

// Page: a bare decoder on a stream of the same records.
const BARE = `
  const [n] = args;
  const { api } = await import('/js/core/api.js');
  const s = await api.emulatorStreamStart('android:bench');
  const ws = new WebSocket(s.url);
  ws.binaryType = 'arraybuffer';
  let first = 0;
  let decoded = 0;
  let config = null;
  let ts = 0;
  let done;
  const finished = new Promise((r) => { done = r; });
  const dec = new VideoDecoder({ output: (f) => { f.close(); if (++decoded === n) done(performance.now()); }, error: () => done(NaN) });
  dec.configure({ codec: 'avc1.640028', optimizeForLatency: true });
  ws.onmessage = (ev) => {
    if (!first) first = performance.now();
    const b = new Uint8Array(ev.data);
    if (b[0] & 1) { config = b.slice(1); return; }
    const key = (b[0] & 2) !== 0;
    let data = b.subarray(1);
    if (key && config) { const c = new Uint8Array(config.length + data.length); c.set(config); c.set(data, config.length); data = c; }
    dec.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp: ts, data }));
    ts += 1000;
  };
  const last = await Promise.race([finished, new Promise((r) => setTimeout(() => r(NaN), 60000))]);
  ws.close();
  dec.close();
  await api.emulatorStreamStop(s.streamId);
  return { ms: last - first, decoded };`;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hvn-screen-bench-'));
const streamFile = path.join(dir, 'stream.rec');
let s = null;
try {
  const t0 = Date.now();
  await encode(streamFile);
  console.log(`encoded ${FRAMES} frames of ${W}x${H}: ${(fs.statSync(streamFile).size / 1024).toFixed(0)} KiB in ${Date.now() - t0} ms`);
  s = await startWorkspaceApp({
    script: {
      screens: {
        devices: [{ id: 'android:bench', kind: 'android', name: 'Bench', state: 'booted', frameSize: [W, H], caps: { frame: true, input: true } }],
        streamFile, catchUp: 0, fps: 0,
      },
    },
  });
  const views = [];
  const bares = [];
  for (let i = 0; i < ROUNDS; i++) {
    const v = await s.app.run(VIEW, [FRAMES, process.env.NOPAINT === "1"]);
    if (v.error) throw new Error(v.error);
    const b = await s.app.run(BARE, [FRAMES]);
    if (b.error) throw new Error(b.error);
    if (v.value.decoded < FRAMES || b.value.decoded < FRAMES) throw new Error(`decoded ${v.value.decoded} / ${b.value.decoded} of ${FRAMES}`);
    views.push(v.value.ms);
    bares.push(b.value.ms);
    console.log(`round ${i + 1}: screen view ${v.value.ms.toFixed(0)} ms (painted ${v.value.painted} in ${v.value.paintMs.toFixed(0)} ms), bare decoder ${b.value.ms.toFixed(0)} ms`);
  }
  const view = median(views);
  const bare = median(bares);
  const fps = (ms) => `${(FRAMES / ms * 1000).toFixed(0)} frames/s`;
  console.log(`screen view: ${view.toFixed(0)} ms (${fps(view)}); bare VideoDecoder: ${bare.toFixed(0)} ms (${fps(bare)}); ratio ${(view / bare).toFixed(2)} (goal <= 1.2)`);
  summary('720p screen stream: view vs bare VideoDecoder', fps(view), fps(bare), view / bare, '<= 1.2');
} finally {
  await s?.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
