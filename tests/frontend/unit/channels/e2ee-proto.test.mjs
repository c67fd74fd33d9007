// The suite's wire contract: every format round-trips, its damaged forms are refused, and the
// public derivations agree with an independent computation on node:crypto.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import * as core from '../../../../frontend/vendor/e2ee/e2ee-core.js';
import * as proto from '../../../../frontend/vendor/e2ee/e2ee-proto.js';
import { createChannel } from '../../../../frontend/vendor/e2ee/stream-codec.js';

const rnd = (n) => new Uint8Array(crypto.randomBytes(n));
const flip = (b, i, bit = 1) => { const c = b.slice(); c[i] ^= bit; return c; };
const MK = rnd(32);

test('labels have the lengths every party relies on', () => {
  const lengths = {
    fingerprint: 14, rpc: 15, rpcResp: 20, notif: 17, snapshot: 20, grant: 17, grantTag: 5,
    recovery: 20, salt: 16, session: 19, hostConfirm: 12, viewerConfirm: 14,
  };
  for (const [k, n] of Object.entries(lengths)) assert.equal(Buffer.byteLength(proto.LABELS[k], 'ascii'), n, k);
  assert.equal(new Set(Object.values(proto.LABELS)).size, Object.keys(lengths).length);
  assert.equal(proto.SUITE.length, 11);
  // Purpose keys are HKDF of the master key with an empty salt and the label as info.
  for (const [purpose, label] of [['rpc', 'rpc'], ['rpc-resp', 'rpcResp'], ['notif', 'notif'], ['snapshot', 'snapshot']]) {
    assert.deepEqual(Buffer.from(proto.purposeKey(MK, purpose)),
      Buffer.from(crypto.hkdfSync('sha256', MK, Buffer.alloc(32), proto.LABELS[label], 32)), purpose);
  }
});

test('safety code, fingerprint and request number agree with a reference derivation', () => {
  const ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
  let sawLowFingerprint = false;
  for (let i = 0; i < 200; i++) {
    const ikX = rnd(32);
    const userRef = i % 5 === 0 ? '' : `user-${i}-계정`;
    const okm = Buffer.from(crypto.hkdfSync('sha256', ikX, Buffer.from(proto.LABELS.fingerprint), Buffer.from(userRef), 16));
    const low60 = okm.readBigUInt64BE(0) & ((1n << 60n) - 1n);
    const digits = low60.toString(32).padStart(12, '0').toUpperCase().split('').map((c) => ALPHABET[parseInt(c, 32)]).join('');
    const code = proto.safetyCode(core.b64u(ikX), userRef);
    assert.equal(code, `${digits.slice(0, 4)}-${digits.slice(4, 8)}-${digits.slice(8)}`);
    assert.match(code, /^[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4}$/);
    // The top four bits of the first byte do not count.
    const okm2 = Buffer.from(okm);
    okm2[0] ^= 0xf0;
    assert.equal(okm2.readBigUInt64BE(0) & ((1n << 60n) - 1n), low60);

    const fp = okm.readUInt32BE(8) % 1000000;
    sawLowFingerprint ||= fp < 100000;
    const six = String(fp).padStart(6, '0');
    assert.equal(proto.fingerprint6(ikX, userRef), `${six.slice(0, 3)} ${six.slice(3)}`);
    assert.equal(proto.verifyCode4(ikX, userRef), String(okm.readUInt32BE(12) % 10000).padStart(4, '0'));
    assert.equal(proto.verifyDigits(ikX, userRef, 6), String(okm.readUInt32BE(12) % 1000000).padStart(6, '0'));
  }
  assert.ok(sawLowFingerprint, 'a fingerprint below 100,000 keeps its leading zeros');
  // A null reference is the empty one; another reference gives another code.
  const ikX = rnd(32);
  assert.equal(proto.safetyCode(ikX, null), proto.safetyCode(ikX, ''));
  assert.notEqual(proto.safetyCode(ikX, 'a'), proto.safetyCode(ikX, 'b'));
  const pin = proto.qrPin(core.b64u(ikX));
  assert.equal(pin.length, 22);
  assert.equal(pin, crypto.createHash('sha256').update(ikX).digest().subarray(0, 16).toString('base64url'));
});

test('grants: the recipient alone opens the master key; the approver signature binds it', () => {
  const recipient = core.x25519Keypair();
  const other = core.x25519Keypair();
  const sealed = proto.sealGrant(MK, core.b64u(recipient.pub), 7);
  assert.equal(sealed.length, 80);
  assert.deepEqual(proto.openGrant(sealed, recipient.priv, recipient.pub, 7), MK);
  const refused = {
    'other recipient': () => proto.openGrant(sealed, other.priv, other.pub, 7),
    'other epoch': () => proto.openGrant(sealed, recipient.priv, recipient.pub, 8),
    'flipped ephemeral key': () => proto.openGrant(flip(sealed, 3), recipient.priv, recipient.pub, 7),
    'flipped tag': () => proto.openGrant(flip(sealed, 79), recipient.priv, recipient.pub, 7),
    'short': () => proto.openGrant(sealed.slice(0, 47), recipient.priv, recipient.pub, 7),
    'not a 32-byte key': () => proto.openGrant(proto.sealGrant(rnd(31), recipient.pub, 7), recipient.priv, recipient.pub, 7),
  };
  for (const [name, f] of Object.entries(refused)) assert.equal(f(), null, name);

  const approver = rnd(32);
  const approverPub = core.ed25519Public(approver);
  const sig = proto.signGrant(approver, 7, recipient.pub, sealed);
  assert.equal(proto.verifyGrant(approverPub, sig, 7, core.b64u(recipient.pub), sealed), true);
  assert.equal(proto.verifyGrant(core.b64u(approverPub), core.b64u(sig), 7, recipient.pub, sealed), true);
  assert.equal(proto.verifyGrant(approverPub, sig, 8, recipient.pub, sealed), false);
  assert.equal(proto.verifyGrant(approverPub, sig, 7, other.pub, sealed), false);
  assert.equal(proto.verifyGrant(approverPub, sig, 7, recipient.pub, flip(sealed, 40)), false);
  assert.equal(proto.verifyGrant(null, sig, 7, recipient.pub, sealed), false);
  assert.equal(proto.verifyGrant(approverPub, null, 7, recipient.pub, sealed), false);
});

test('RPC envelopes round-trip and every damaged form opens to null', () => {
  const payload = { method: 'fs.read', params: { path: 'a/b.txt', 이름: '파일' }, n: [1, 2, 3] };
  const req = proto.sealEnvelope(MK, payload, { epoch: 4, hostDeviceId: 12 });
  assert.deepEqual(Object.keys(req).sort(), ['ct', 'epoch', 'nonce', 'suite', 'v']);
  assert.equal(req.v, 1);
  assert.equal(req.suite, 'hvn-e2ee/v1');
  assert.equal(req.epoch, 4);
  assert.match(req.nonce + req.ct, /^[A-Za-z0-9_-]+$/);
  assert.deepEqual(proto.openEnvelope(MK, req, { hostDeviceId: 12 }), payload);
  // Independently: ChaCha20-Poly1305 under the rpc key with AAD = label, epoch, host id.
  const aad = Buffer.concat([Buffer.from(proto.LABELS.rpc), Buffer.from([0, 0, 0, 4, 0, 0, 0, 12])]);
  const ct = Buffer.from(req.ct, 'base64url');
  const d = crypto.createDecipheriv('chacha20-poly1305', proto.purposeKey(MK, 'rpc'), Buffer.from(req.nonce, 'base64url'), { authTagLength: 16 });
  d.setAAD(aad, { plaintextLength: ct.length - 16 });
  d.setAuthTag(ct.subarray(ct.length - 16));
  assert.deepEqual(JSON.parse(Buffer.concat([d.update(ct.subarray(0, ct.length - 16)), d.final()]).toString()), payload);

  const resp = proto.sealEnvelope(MK, { ok: true, r: null }, { epoch: 4, response: true });
  assert.deepEqual(proto.openEnvelope(MK, resp, { response: true }), { ok: true, r: null });

  const ctBytes = core.fromB64u(req.ct);
  const nonceBytes = core.fromB64u(req.nonce);
  const damaged = {
    'v 2': [{ ...req, v: 2 }, { hostDeviceId: 12 }],
    'v "1"': [{ ...req, v: '1' }, { hostDeviceId: 12 }],
    'other suite': [{ ...req, suite: 'hvn-e2ee/v2' }, { hostDeviceId: 12 }],
    'other epoch': [{ ...req, epoch: 5 }, { hostDeviceId: 12 }],
    'other host': [req, { hostDeviceId: 13 }],
    'no host': [req, {}],
    'opened as a response': [req, { hostDeviceId: 12, response: true }],
    'response opened as a request': [resp, {}],
    'flipped nonce': [{ ...req, nonce: core.b64u(flip(nonceBytes, 11)) }, { hostDeviceId: 12 }],
    'flipped ciphertext': [{ ...req, ct: core.b64u(flip(ctBytes, 0)) }, { hostDeviceId: 12 }],
    'flipped tag': [{ ...req, ct: core.b64u(flip(ctBytes, ctBytes.length - 1)) }, { hostDeviceId: 12 }],
    'truncated': [{ ...req, ct: core.b64u(ctBytes.slice(0, 15)) }, { hostDeviceId: 12 }],
    'bad base64url': [{ ...req, ct: req.ct + '+' }, { hostDeviceId: 12 }],
    'missing ct': [{ ...req, ct: undefined }, { hostDeviceId: 12 }],
    'null': [null, {}],
  };
  for (const [name, [env, opts]] of Object.entries(damaged)) assert.equal(proto.openEnvelope(MK, env, opts), null, name);
  assert.equal(proto.openEnvelope(rnd(32), req, { hostDeviceId: 12 }), null, 'other key');
  // Sealed bytes that are not JSON.
  const nonce = proto.createNonceSource().next();
  const notJson = { v: 1, suite: proto.SUITE, epoch: 4, nonce: core.b64u(nonce),
    ct: core.b64u(core.aeadSeal(proto.purposeKey(MK, 'rpc'), nonce, core.concat(core.utf8(proto.LABELS.rpc), core.u32be(4), core.u32be(0)), core.utf8('{nope'))) };
  assert.equal(proto.openEnvelope(MK, notJson), null, 'not JSON');
});

test('envelope nonces: a fixed prefix per start and a counter that refuses at 2^32 instead of wrapping', () => {
  const prefix = rnd(8);
  const src = proto.createNonceSource({ prefix });
  const first = src.next();
  const second = src.next();
  assert.deepEqual(first, core.concat(prefix, Uint8Array.of(0, 0, 0, 0)));
  assert.deepEqual(second, core.concat(prefix, Uint8Array.of(0, 0, 0, 1)));
  const late = proto.createNonceSource({ prefix, counter: 2 ** 32 - 2 });
  assert.deepEqual(late.next().slice(8), Uint8Array.of(255, 255, 255, 254));
  const lastEnv = proto.sealEnvelope(MK, 'last', { epoch: 1, nonces: late });
  assert.deepEqual(core.fromB64u(lastEnv.nonce).slice(8), Uint8Array.of(255, 255, 255, 255));
  assert.equal(proto.openEnvelope(MK, lastEnv), 'last');
  for (let i = 0; i < 2; i++) {
    assert.throws(() => late.next(), { message: 'E2EE_NONCE_EXHAUSTED' });
    assert.throws(() => proto.sealEnvelope(MK, 'x', { epoch: 1, nonces: late }), { message: 'E2EE_NONCE_EXHAUSTED' });
  }
  // Without a source of its own, envelopes of one run share one prefix and never repeat a nonce.
  const seen = new Set();
  let pre = null;
  for (let i = 0; i < 50; i++) {
    const n = core.fromB64u(proto.sealEnvelope(MK, i, { epoch: 1 }).nonce);
    pre ??= core.b64u(n.slice(0, 8));
    assert.equal(core.b64u(n.slice(0, 8)), pre);
    seen.add(core.b64u(n));
  }
  assert.equal(seen.size, 50);
});

test('sealed notification texts round-trip; damaged ones and unknown epochs open to null', () => {
  const keys = { 3: MK };
  const mkFor = (e) => keys[e] || null;
  const text = '빌드가 끝났어요 — 12 files ✓';
  const sealed = proto.sealNotifText(MK, 3, text);
  assert.match(sealed, /^hvnenc:1:3:[A-Za-z0-9_-]{16}:[A-Za-z0-9_-]+$/);
  assert.equal(proto.isSealedBody(sealed), true);
  assert.equal(proto.isSealedBody('hvnenc:2:3:x:y'), false);
  assert.equal(proto.isSealedBody('plain text'), false);
  assert.equal(proto.isSealedBody(null), false);
  assert.equal(proto.openNotifText(sealed, mkFor), text);
  const [, , , nonce, ct] = sealed.split(':');
  const damaged = {
    'two parts': `hvnenc:1:3:${nonce}`,
    'unknown epoch': sealed.replace('hvnenc:1:3:', 'hvnenc:1:4:'),
    'epoch not a number': sealed.replace('hvnenc:1:3:', 'hvnenc:1:x:'),
    'flipped ciphertext': `hvnenc:1:3:${nonce}:${core.b64u(flip(core.fromB64u(ct), 0))}`,
    'other nonce': `hvnenc:1:3:${core.b64u(rnd(12))}:${ct}`,
    'bad base64url': `hvnenc:1:3:${nonce}:${ct}*`,
    'not sealed': 'plain',
  };
  for (const [name, s] of Object.entries(damaged)) assert.equal(proto.openNotifText(s, mkFor), null, name);
  // The epoch is bound: the same ciphertext under another epoch's key entry does not open.
  keys[4] = MK;
  assert.equal(proto.openNotifText(damaged['unknown epoch'], mkFor), null);
});

test('recovery codes round-trip through sloppy typing; a changed character or checksum fails', () => {
  for (const epoch of [0, 1, 255, 256, 65535]) {
    const mk = rnd(32);
    const code = proto.recoveryCode(mk, epoch);
    assert.match(code, /^HVN1(-[0-9A-HJKMNP-TV-Z]{5}){12}$/);
    assert.deepEqual(proto.parseRecoveryCode(code), { epoch, mk });
    const sloppy = ' hvn1 ' + code.slice(5).toLowerCase().replace(/-/g, ' ').replace(/0/g, 'O').replace(/1/g, 'l') + ' ';
    assert.deepEqual(proto.parseRecoveryCode(sloppy), { epoch, mk });
    assert.deepEqual(proto.parseRecoveryCode(code.slice(5)), { epoch, mk }, 'without the HVN1 prefix');
  }
  const mk = rnd(32);
  const code = proto.recoveryCode(mk, 9);
  const chars = code.slice(5).replace(/-/g, '');
  const swap = (i, c) => chars.slice(0, i) + c + chars.slice(i + 1);
  const next = (c) => '0123456789ABCDEFGHJKMNPQRSTVWXYZ'[('0123456789ABCDEFGHJKMNPQRSTVWXYZ'.indexOf(c) + 1) % 32];
  // The last character carries one bit of the checksum and four padding bits: a change of padding
  // decodes to the same bytes and still fails.
  const last = chars[59];
  const samebytes = '0123456789ABCDEFGHJKMNPQRSTVWXYZ'[('0123456789ABCDEFGHJKMNPQRSTVWXYZ'.indexOf(last) & 16) | 1];
  const refused = {
    'last character, same bytes': swap(59, samebytes === last ? next(last) : samebytes),
    'a body character': swap(10, next(chars[10])),
    'a checksum character': swap(56, next(chars[56])),
    'too short': chars.slice(1),
    'too long': chars + '0',
    'empty': '',
  };
  for (const [name, s] of Object.entries(refused)) assert.equal(proto.parseRecoveryCode(s), null, name);
  // A well-formed code of another version is refused.
  const body = core.concat(Uint8Array.of(2, 0, 9), mk);
  const sum = core.sha256(core.concat(core.utf8(proto.LABELS.recovery), body)).slice(0, 2);
  const v2 = Buffer.from(core.concat(body, sum));
  let bits = '';
  for (const b of v2) bits += b.toString(2).padStart(8, '0');
  bits = bits.padEnd(300, '0');
  let v2code = '';
  for (let i = 0; i < 300; i += 5) v2code += '0123456789ABCDEFGHJKMNPQRSTVWXYZ'[parseInt(bits.slice(i, i + 5), 2)];
  assert.equal(proto.parseRecoveryCode(v2code), null, 'version 2');
  assert.throws(() => proto.recoveryCode(mk, 65536));
});

function sessionPair(overrides = {}) {
  const viewer = core.x25519Keypair();
  const host = core.x25519Keypair();
  const viewerNonce = rnd(16);
  const hostNonce = rnd(16);
  const t = {
    purpose: 'pty', epoch: 3, hostDeviceId: 77, clientKey: 'ck', viewerPub: viewer.pub, hostPub: host.pub,
    viewerNonce, hostNonce, routing: proto.routingText({ purpose: 'pty', cwd: '/home/u/p', paneId: 'p1', win: 2 }),
  };
  const v = proto.deriveSession({ ownPriv: viewer.priv, peerPub: host.pub, mk: MK, viewerNonce, hostNonce, transcript: proto.streamTranscript(t) });
  const h = proto.deriveSession({ ownPriv: host.priv, peerPub: viewer.pub, mk: MK, viewerNonce, hostNonce,
    transcript: proto.streamTranscript({ ...t, ...overrides }) });
  return { v, h };
}

test('stream sessions: both ends derive the same keys; a downgrade or rerouting changes the confirmations', () => {
  const { v, h } = sessionPair();
  for (const k of ['kV2H', 'kH2V', 'sid', 'kConfirm', 'hostConfirm', 'viewerConfirm']) assert.deepEqual(v[k], h[k], k);
  assert.deepEqual([v.kV2H.length, v.kH2V.length, v.sid.length, v.kConfirm.length], [32, 32, 32, 16]);
  assert.notDeepEqual(v.hostConfirm, v.viewerConfirm);
  assert.deepEqual(v.hostConfirm, new Uint8Array(crypto.createHmac('sha256', v.kConfirm).update(proto.LABELS.hostConfirm).digest()));
  for (const o of [{ transport: 'lan' }, { routing: 'tcp|3000' }, { epoch: 4 }, { hostDeviceId: null }]) {
    const p = sessionPair(o);
    assert.notDeepEqual(p.v.hostConfirm, p.h.hostConfirm, JSON.stringify(o));
  }
  const t = proto.streamTranscript({ purpose: 'tcp', epoch: 1, viewerPub: 'A', hostPub: 'B', viewerNonce: 'C', hostNonce: 'D', routing: 'tcp|8080' });
  assert.equal(t, 'hvn-e2ee/v1\ntcp\nrelay\n1\n\n\nA\nB\nC\nD\ntcp|8080');
  assert.equal(proto.routingText({ purpose: 'pty', cwd: '/w' }), 'pty|/w||');
  assert.equal(proto.routingText({ purpose: 'tcp' }), 'tcp|');
});

test('stream frames round-trip; every damaged form opens to null', () => {
  const key = rnd(32);
  const sid = rnd(32);
  const head = { dir: proto.DIR_H2V, kind: proto.KIND_CONTROL, connId: 0xdeadbeef, counter: 2 ** 40 + 5 };
  const payload = core.utf8('{"t":"resize"}');
  const frame = proto.sealFrame(key, sid, head, payload);
  assert.equal(frame.length, 12 + 12 + payload.length + 16);
  assert.deepEqual([...frame.slice(0, 12)], [1, 0x12, 0xde, 0xad, 0xbe, 0xef, 1, 0, 0, 0, 0, 5]);
  assert.deepEqual(proto.openFrame(key, sid, frame), { ...head, payload });
  const empty = proto.sealFrame(key, sid, { ...head, kind: 0 }, new Uint8Array(0));
  assert.equal(empty.length, 40);
  assert.deepEqual(proto.openFrame(key, sid, empty).payload, new Uint8Array(0));
  for (let i = 0; i < frame.length; i++) assert.equal(proto.openFrame(key, sid, flip(frame, i, 0x40)), null, `byte ${i}`);
  assert.equal(proto.openFrame(key, sid, empty.slice(0, 39)), null, 'under 40 bytes');
  assert.equal(proto.openFrame(key, flip(sid, 0), frame), null, 'other session');
  assert.equal(proto.openFrame(rnd(32), sid, frame), null, 'other key');
  // A sealed plaintext whose inner header differs from the outer one.
  const h = frame.slice(0, 12);
  const inner = flip(h, 11);
  const forged = core.concat(h, core.aeadSeal(key, h, core.concat(h, sid), core.concat(inner, payload)));
  assert.equal(proto.openFrame(key, sid, forged), null, 'inner header');
  assert.throws(() => proto.sealFrame(key, sid, { ...head, counter: 2 ** 48 }, payload));
  // A large frame agrees with node:crypto's AEAD, and opens from memory at an odd offset too.
  const big = rnd(65536 + 3);
  const bigFrame = proto.sealFrame(key, sid, head, big);
  const hb = bigFrame.slice(0, 12);
  const c = crypto.createCipheriv('chacha20-poly1305', key, hb, { authTagLength: 16 });
  c.setAAD(core.concat(hb, sid), { plaintextLength: big.length + 12 });
  assert.deepEqual(Buffer.from(bigFrame.subarray(12)), Buffer.concat([c.update(core.concat(hb, big)), c.final(), c.getAuthTag()]));
  const odd = new Uint8Array(bigFrame.length + 1);
  odd.set(bigFrame, 1);
  assert.deepEqual(proto.openFrame(key, sid, odd.subarray(1)).payload, big);
});

test('stream channel: counters from 1, only fresh host frames of this connection are opened', () => {
  const { v } = sessionPair();
  const keys = { kV2H: core.b64u(v.kV2H), kH2V: core.b64u(v.kH2V), sid: core.b64u(v.sid) };
  const ch = createChannel(keys);
  assert.ok(ch.connId > 0 && ch.connId <= 0xffffffff);
  const c1 = proto.openFrame(v.kV2H, v.sid, ch.seal('{"t":"hello"}'));
  assert.deepEqual({ ...c1, payload: ch.text(c1.payload) },
    { dir: 1, kind: 1, connId: ch.connId, counter: 1, payload: '{"t":"hello"}' });
  const d2 = proto.openFrame(v.kV2H, v.sid, ch.seal(Uint8Array.of(1, 2, 3)));
  assert.deepEqual([d2.kind, d2.counter, [...d2.payload]], [0, 2, [1, 2, 3]]);

  const host = (counter, opts = {}) => proto.sealFrame(opts.key || v.kH2V, v.sid,
    { dir: opts.dir || 2, kind: opts.kind ?? 0, connId: opts.connId ?? ch.connId, counter }, Uint8Array.of(counter & 255));
  assert.deepEqual(ch.open(host(1)), { kind: 0, payload: Uint8Array.of(1) });
  const f5 = host(5, { kind: 1 });
  assert.deepEqual(ch.open(f5), { kind: 1, payload: Uint8Array.of(5) });
  assert.equal(ch.open(f5), null, 'replayed');
  assert.equal(ch.open(host(4)), null, 'older counter');
  assert.equal(ch.open(host(6, { connId: (ch.connId ^ 1) >>> 0 })), null, 'other connection');
  assert.equal(ch.open(host(6, { dir: 1 })), null, 'viewer-to-host direction');
  assert.equal(ch.open(host(6, { dir: 1, key: v.kV2H })), null, 'own frame reflected');
  assert.equal(ch.open(flip(host(6), 20)), null, 'tampered');
  // A dropped frame leaves the channel working.
  assert.deepEqual(ch.open(host(6)), { kind: 0, payload: Uint8Array.of(6) });
  assert.notEqual(createChannel(keys).connId, 0);
});
