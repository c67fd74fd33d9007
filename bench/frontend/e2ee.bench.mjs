// Encryption suite in the page (WebKitGTK, the engine the app ships) against node:crypto on the
// same inputs in the same run:
//  1. sealing and opening 10,000 RPC envelopes of 1 KiB vs node's ChaCha20-Poly1305 seal + open;
//  2. sealing and opening 1,000 stream frames of 64 KiB vs the same in node (goal: at most 5x);
//  3. 200 X25519 agreements vs node's.
// Beside the frames, the library's ChaCha20-Poly1305 alone on the same frames (same nonce, AAD and
// plaintext sizes) shows how much of a frame is the primitive and how much is our framing.
// Both sides draw their inputs from the same seeded generator. Prints the figures and the ratios.
import crypto from 'node:crypto';
import { ViewHarness } from '../../tests/frontend/view/harness.mjs';
import { median, summary } from '../support.mjs';

const ENVELOPES = 10000;
const FRAMES = 1000;
const AGREEMENTS = 200;
const ROUNDS = 5;

// A small seeded generator (xorshift32), the same text in node and in the page.
const FILL = `(seed, n) => {
  const out = new Uint8Array(n);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < n; i++) { x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0; out[i] = x & 255; }
  return out;
}`;
const fill = eval(FILL);
const payloadText = (i) => Buffer.from(fill(1000 + i, 768)).toString('base64');  // 1,024 characters

function nodeAead(key, nonce, aad, data) {
  const c = crypto.createCipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
  c.setAAD(aad, { plaintextLength: data.length });
  const ct = Buffer.concat([c.update(data), c.final()]);
  const tag = c.getAuthTag();
  const d = crypto.createDecipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
  d.setAAD(aad, { plaintextLength: data.length });
  d.setAuthTag(tag);
  return Buffer.concat([d.update(ct), d.final()]);
}

function nodeFigures() {
  const key = Buffer.from(fill(1, 32));
  const aad = Buffer.from(fill(2, 23));
  let t0 = performance.now();
  for (let i = 0; i < ENVELOPES; i++) {
    const nonce = Buffer.alloc(12);
    nonce.writeUInt32BE(i, 8);
    nodeAead(key, nonce, aad, Buffer.from(JSON.stringify(payloadText(i))));
  }
  const env = performance.now() - t0;
  const frames = Array.from({ length: FRAMES }, (_, i) => Buffer.from(fill(5000 + i, 65536)));
  const sid = Buffer.from(fill(3, 32));
  t0 = performance.now();
  for (let i = 0; i < FRAMES; i++) {
    const header = Buffer.alloc(12);
    header[0] = 1;
    header.writeUInt32BE(i + 1, 8);
    nodeAead(key, header, Buffer.concat([header, sid]), Buffer.concat([header, frames[i]]));
  }
  const frame = performance.now() - t0;
  const der = (k) => crypto.createPrivateKey({ key: Buffer.concat([Buffer.from('302e020100300506032b656e04220420', 'hex'), k]), format: 'der', type: 'pkcs8' });
  const pubs = Array.from({ length: AGREEMENTS }, (_, i) => crypto.createPublicKey(der(Buffer.from(fill(9000 + i, 32)))));
  const own = der(Buffer.from(fill(4, 32)));
  t0 = performance.now();
  for (let i = 0; i < AGREEMENTS; i++) crypto.diffieHellman({ privateKey: own, publicKey: pubs[i] });
  const dh = performance.now() - t0;
  return { env, frame, aead: frame, dh };
}

const view = await ViewHarness.start();
try {
  await view.open('/__test__/blank.html');
  const page = [];
  const node = [];
  for (let r = 0; r < ROUNDS; r++) {
    page.push(await view.run(`
      const core = await import('/vendor/e2ee/e2ee-core.js');
      const proto = await import('/vendor/e2ee/e2ee-proto.js');
      const fill = ${FILL};
      const [ENVELOPES, FRAMES, AGREEMENTS] = args;
      const b64 = (b) => btoa(String.fromCharCode(...b));
      const mk = fill(1, 32);
      const payloads = Array.from({ length: ENVELOPES }, (_, i) => b64(fill(1000 + i, 768)));
      let t0 = performance.now();
      for (let i = 0; i < ENVELOPES; i++) {
        const e = proto.sealEnvelope(mk, payloads[i], { epoch: 1, hostDeviceId: 2 });
        if (proto.openEnvelope(mk, e, { hostDeviceId: 2 }) !== payloads[i]) throw new Error('envelope ' + i);
      }
      const env = performance.now() - t0;
      const frames = Array.from({ length: FRAMES }, (_, i) => fill(5000 + i, 65536));
      const sid = fill(3, 32);
      t0 = performance.now();
      for (let i = 0; i < FRAMES; i++) {
        const f = proto.sealFrame(mk, sid, { dir: 1, kind: 0, connId: 7, counter: i + 1 }, frames[i]);
        if (!proto.openFrame(mk, sid, f)) throw new Error('frame ' + i);
      }
      const frame = performance.now() - t0;
      const aad = new Uint8Array(44);
      t0 = performance.now();
      for (let i = 0; i < FRAMES; i++) {
        const nonce = new Uint8Array(12);
        nonce[11] = i & 255;
        const pt = new Uint8Array(12 + frames[i].length);
        pt.set(frames[i], 12);
        if (!core.aeadOpen(mk, nonce, aad, core.aeadSeal(mk, nonce, aad, pt))) throw new Error('aead ' + i);
      }
      const aead = performance.now() - t0;
      const pubs = Array.from({ length: AGREEMENTS }, (_, i) => core.x25519Public(fill(9000 + i, 32)));
      const own = fill(4, 32);
      t0 = performance.now();
      for (let i = 0; i < AGREEMENTS; i++) core.x25519Shared(own, pubs[i]);
      const dh = performance.now() - t0;
      return { env, frame, aead, dh };`, [ENVELOPES, FRAMES, AGREEMENTS]));
    node.push(nodeFigures());
  }
  const fig = (xs, k) => median(xs.map((x) => x[k]));
  const rows = [
    ['envelopes (10,000 x 1 KiB, seal + open)', 'env', ENVELOPES],
    ['stream frames (1,000 x 64 KiB, seal + open)', 'frame', FRAMES],
    ['  of which the library ChaCha20-Poly1305 alone', 'aead', FRAMES],
    ['X25519 agreements (200)', 'dh', AGREEMENTS],
  ];
  // The ratio is the median of the rounds' own ratios: each pairs the page and node measured back
  // to back, so a busy machine slows both sides of it alike.
  for (const [name, k, n] of rows) {
    const p = fig(page, k);
    const q = fig(node, k);
    const ratio = median(page.map((x, r) => x[k] / node[r][k]));
    console.log(`${name}: page ${p.toFixed(1)} ms (${((p * 1000) / n).toFixed(1)} us each), ` +
      `node:crypto ${q.toFixed(1)} ms, ratio ${ratio.toFixed(2)}x`);
    summary(`encryption: ${name.trim()} vs node:crypto`, `${p.toFixed(1)} ms`, `${q.toFixed(1)} ms`, ratio,
      k === 'frame' ? '<= 5' : '-');
  }
  const mb = (FRAMES * 65536 * 2) / 1048576;
  console.log(`stream frame throughput in the page: ${(mb / (fig(page, 'frame') / 1000)).toFixed(0)} MiB/s (seal + open counted twice)`);
} finally {
  await view.stop();
}
