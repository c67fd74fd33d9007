// The sealed terminal socket against the host's side of the stream channel: what goes out is
// sealed, only host frames of this connection that open are delivered, never plaintext.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { createSealedSocket } from '../../../../frontend/js/channels/sealed-socket.js';
import { b64u, setRandomSource } from '../../../../frontend/vendor/e2ee/e2ee-core.js';
import { DIR_H2V, DIR_V2H, KIND_CONTROL, KIND_DATA, openFrame, sealFrame } from '../../../../frontend/vendor/e2ee/e2ee-proto.js';

setRandomSource((b) => webcrypto.getRandomValues(b));

test('sealed socket: sealed out, opened in, plaintext and replays dropped', () => {
  const kV2H = webcrypto.getRandomValues(new Uint8Array(32));
  const kH2V = webcrypto.getRandomValues(new Uint8Array(32));
  const sid = webcrypto.getRandomValues(new Uint8Array(16));
  const raw = { sent: [], readyState: 1, send(d) { this.sent.push(d); }, close() {} };
  const s = createSealedSocket('wss://relay/x', { kV2H: b64u(kV2H), kH2V: b64u(kH2V), sid: b64u(sid) }, () => raw);
  const got = [];
  s.onmessage = (ev) => got.push(ev.data);

  s.send('{"type":"keepalive"}');
  s.send(new TextEncoder().encode('ls\r'));
  const out = raw.sent.map((f) => openFrame(kV2H, sid, f));
  assert.deepEqual(out.map((f) => [f.dir, f.kind, f.counter, new TextDecoder().decode(f.payload)]),
    [[DIR_V2H, KIND_CONTROL, 1, '{"type":"keepalive"}'], [DIR_V2H, KIND_DATA, 2, 'ls\r']]);
  const connId = out[0].connId;

  const host = (kind, counter, text, id = connId) =>
    sealFrame(kH2V, sid, { dir: DIR_H2V, kind, connId: id, counter }, new TextEncoder().encode(text));
  const deliver = (bytes) => raw.onmessage({ data: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) });
  raw.onmessage({ data: '{"type":"owner"}' });                  // plaintext from the relay
  const first = host(KIND_DATA, 1, 'out');
  deliver(first);
  deliver(first);                                                // replayed
  deliver(host(KIND_CONTROL, 2, 'text'));
  const bad = host(KIND_DATA, 3, 'tampered');
  bad[bad.length - 1] ^= 1;
  deliver(bad);
  deliver(host(KIND_DATA, 4, 'other', (connId ^ 1) >>> 0));              // another connection
  assert.deepEqual(got.map((d) => (typeof d === 'string' ? ['text', d] : ['bytes', new TextDecoder().decode(d)])),
    [['bytes', 'out'], ['text', 'text']]);
});
