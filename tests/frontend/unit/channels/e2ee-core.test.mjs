// The suite's primitives: published test vectors, a differential run against node:crypto over
// random inputs, and the calling conventions the wire contract relies on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import * as core from '../../../../frontend/vendor/e2ee/e2ee-core.js';

const hex = (s) => Uint8Array.from(Buffer.from(s.replace(/[\s:]/g, ''), 'hex'));
const toHex = (b) => Buffer.from(b).toString('hex');
const range = (from, n) => Uint8Array.from({ length: n }, (_, i) => from + i);

test('hashes, HMAC and HKDF match their published vectors', () => {
  assert.equal(toHex(core.sha256(core.utf8('abc'))), 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  assert.equal(toHex(core.sha512(core.utf8('abc'))),
    'ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f');
  // RFC 4231 cases 1 and 6 (a key over 64 bytes is hashed first).
  assert.equal(toHex(core.hmacSha256(new Uint8Array(20).fill(0x0b), core.utf8('Hi There'))),
    'b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7');
  assert.equal(toHex(core.hmacSha256(new Uint8Array(131).fill(0xaa), core.utf8('Test Using Larger Than Block-Size Key - Hash Key First'))),
    '60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54');
  // RFC 5869 cases 1 and 3.
  const ikm = new Uint8Array(22).fill(0x0b);
  assert.equal(toHex(core.hkdf(ikm, range(0, 13), range(0xf0, 10), 42)),
    '3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865');
  const case3 = '8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8';
  assert.equal(toHex(core.hkdf(ikm, new Uint8Array(0), new Uint8Array(0), 42)), case3);
  // A missing or empty salt is 32 zero bytes.
  for (const salt of [null, undefined, new Uint8Array(0), new Uint8Array(32)]) {
    assert.equal(toHex(core.hkdf(ikm, salt, null, 42)), case3);
  }
});

test('ChaCha20-Poly1305 matches RFC 8439 and refuses what it cannot open without throwing', () => {
  const key = range(0x80, 32);
  const nonce = hex('070000004041424344454647');
  const aad = hex('50515253c0c1c2c3c4c5c6c7');
  const pt = core.utf8("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.");
  const sealed = core.aeadSeal(key, nonce, aad, pt);
  assert.equal(toHex(sealed),
    'd31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b' +
    '1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc' +
    '3ff4def08e4b7a9de576d26586cec64b6116' + '1ae10b594f09e26a7e902ecbd0600691');
  assert.deepEqual(core.aeadOpen(key, nonce, aad, sealed), pt);

  const bad = [
    ['tag bit', () => { const s = sealed.slice(); s[s.length - 1] ^= 1; return [key, nonce, aad, s]; }],
    ['ciphertext bit', () => { const s = sealed.slice(); s[0] ^= 0x80; return [key, nonce, aad, s]; }],
    ['other aad', () => [key, nonce, aad.slice(1), sealed]],
    ['other nonce', () => [key, hex('070000004041424344454648'), aad, sealed]],
    ['15 bytes', () => [key, nonce, aad, sealed.slice(0, 15)]],
    ['short key', () => [key.slice(1), nonce, aad, sealed]],
    ['long nonce', () => [key, range(0, 13), aad, sealed]],
    ['not bytes', () => [key, nonce, aad, 'abc']],
  ];
  for (const [name, args] of bad) assert.equal(core.aeadOpen(...args()), null, name);
  assert.throws(() => core.aeadSeal(key.slice(1), nonce, aad, pt), { message: 'aead: 키/논스 길이 오류' });
  assert.throws(() => core.aeadSeal(key, range(0, 8), aad, pt), { message: 'aead: 키/논스 길이 오류' });
});

test('X25519 matches RFC 7748', () => {
  assert.equal(toHex(core.x25519Shared(
    hex('a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4'),
    hex('e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c'))),
  'c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552');
  const nine = new Uint8Array(32);
  nine[0] = 9;
  assert.equal(toHex(core.x25519Shared(nine, nine)), '422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079');
  const alice = hex('77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a');
  const bob = hex('5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb');
  assert.equal(toHex(core.x25519Public(alice)), '8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a');
  assert.equal(toHex(core.x25519Public(bob)), 'de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f');
  const shared = '4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742';
  assert.equal(toHex(core.x25519Shared(alice, core.x25519Public(bob))), shared);
  // The top bit of the peer's coordinate is masked.
  const bobPub = core.x25519Public(bob);
  bobPub[31] |= 0x80;
  assert.equal(toHex(core.x25519Shared(alice, bobPub)), shared);
  // The caller's bytes are not touched.
  assert.equal(bobPub[31] & 0x80, 0x80);
});

test('Ed25519 matches RFC 8032 and verification refuses malformed input', () => {
  const cases = [
    ['9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60',
      'd75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a', '',
      'e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b'],
    ['4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb',
      '3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c', '72',
      '92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00'],
  ];
  for (const [seed, pub, msg, sig] of cases) {
    assert.equal(toHex(core.ed25519Public(hex(seed))), pub);
    assert.equal(toHex(core.ed25519Sign(hex(seed), hex(msg))), sig);
    // The 64-byte form (seed followed by the public key) signs the same.
    assert.equal(toHex(core.ed25519Sign(hex(seed + pub), hex(msg))), sig);
    assert.equal(core.ed25519Verify(hex(pub), hex(msg), hex(sig)), true);
  }
  const [, pub, , sigHex] = cases[1];
  const sig = hex(sigHex);
  const L = hex('edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010');  // the group order, little-endian
  const sPlusL = sig.slice();
  let carry = 0;
  for (let i = 0; i < 32; i++) {
    const v = sig[32 + i] + L[i] + carry;
    sPlusL[32 + i] = v & 0xff;
    carry = v >> 8;
  }
  const refused = [
    ['other message', hex(pub), hex('73'), sig],
    ['S at or above the order', hex(pub), hex('72'), sPlusL],
    ['63-byte signature', hex(pub), hex('72'), sig.slice(0, 63)],
    ['65-byte signature', hex(pub), hex('72'), Uint8Array.of(...sig, 0)],
    ['undecodable key', hex('ff'.repeat(31) + '7f'), hex('72'), sig],
    ['short key', hex(pub).slice(1), hex('72'), sig],
  ];
  // Small-order keys: with R a small-order point and S = 0 the cofactored equation holds for every
  // message, so such a "signature" proves nothing; a strict check refuses the key, whatever the
  // encoding of R (the identity written canonically or as y = p + 1).
  const identity = '01' + '00'.repeat(31);
  const minusOne = 'ec' + 'ff'.repeat(30) + '7f';          // (0, -1), of order 2
  const identityLong = 'ee' + 'ff'.repeat(30) + '7f';      // y = p + 1: the identity, not canonical
  for (const [k, r] of [[identity, identity], [minusOne, identity], [minusOne, minusOne], [identity, identityLong]]) {
    refused.push([`small-order key ${k.slice(0, 2)}… with R ${r.slice(0, 2)}…, S = 0`, hex(k), hex('72'), hex(r + '00'.repeat(32))]);
  }
  for (const [name, k, m, s] of refused) assert.equal(core.ed25519Verify(k, m, s), false, name);
});

// DER wrappers of raw keys for node:crypto.
const der = {
  x25519Priv: (k) => crypto.createPrivateKey({ key: Buffer.concat([Buffer.from('302e020100300506032b656e04220420', 'hex'), k]), format: 'der', type: 'pkcs8' }),
  x25519Pub: (k) => crypto.createPublicKey({ key: Buffer.concat([Buffer.from('302a300506032b656e032100', 'hex'), k]), format: 'der', type: 'spki' }),
  ed25519Priv: (k) => crypto.createPrivateKey({ key: Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), k]), format: 'der', type: 'pkcs8' }),
  ed25519Pub: (k) => crypto.createPublicKey({ key: Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), k]), format: 'der', type: 'spki' }),
};

test('differential run against node:crypto over random inputs', () => {
  const rnd = (n) => new Uint8Array(crypto.randomBytes(n));
  for (let i = 0; i < 64; i++) {
    const data = rnd(i * 37 % 1500);
    assert.equal(toHex(core.sha256(data)), crypto.createHash('sha256').update(data).digest('hex'));
    assert.equal(toHex(core.sha512(data)), crypto.createHash('sha512').update(data).digest('hex'));
    const key = rnd((i * 13) % 150);
    assert.equal(toHex(core.hmacSha256(key, data)), crypto.createHmac('sha256', key).update(data).digest('hex'));
    const salt = rnd(i % 3 === 0 ? 0 : 1 + (i * 7) % 64);
    const info = rnd(i % 40);
    const len = 1 + (i * 29) % 200;
    assert.equal(toHex(core.hkdf(data, salt, info, len)),
      Buffer.from(crypto.hkdfSync('sha256', data, salt.length ? salt : Buffer.alloc(32), info, len)).toString('hex'));

    const k = rnd(32);
    const nonce = rnd(12);
    const aad = rnd(i % 50);
    const c = crypto.createCipheriv('chacha20-poly1305', k, nonce, { authTagLength: 16 });
    c.setAAD(aad, { plaintextLength: data.length });
    const expected = Buffer.concat([c.update(data), c.final(), c.getAuthTag()]);
    const sealed = core.aeadSeal(k, nonce, aad, data);
    assert.equal(toHex(sealed), expected.toString('hex'));
    assert.deepEqual(core.aeadOpen(k, nonce, aad, sealed), data);
    // Sealed in place, and opened from memory at an odd offset: the same bytes.
    const buf = new Uint8Array(data.length + 16);
    buf.set(data);
    assert.equal(toHex(core.aeadSeal(k, nonce, aad, buf.subarray(0, data.length), buf)), expected.toString('hex'));
    const odd = new Uint8Array(sealed.length + 1);
    odd.set(sealed, 1);
    assert.deepEqual(core.aeadOpen(k, nonce, aad, odd.subarray(1)), data);

    const a = rnd(32);
    const b = rnd(32);
    const aPub = core.x25519Public(a);
    assert.deepEqual(Buffer.from(aPub), crypto.createPublicKey(der.x25519Priv(a)).export({ format: 'der', type: 'spki' }).subarray(12));
    assert.equal(toHex(core.x25519Shared(b, aPub)),
      crypto.diffieHellman({ privateKey: der.x25519Priv(b), publicKey: der.x25519Pub(aPub) }).toString('hex'));

    const seed = rnd(32);
    const edPub = core.ed25519Public(seed);
    const sig = core.ed25519Sign(seed, data);
    assert.equal(toHex(sig), crypto.sign(null, data, der.ed25519Priv(seed)).toString('hex'));
    assert.equal(core.ed25519Verify(edPub, data, sig), true);
    assert.equal(crypto.verify(null, data, der.ed25519Pub(edPub), sig), true);
  }
});

test('base64url: no padding on output, trailing "=" dropped on input, other characters refused', () => {
  const sizes = [...Array.from({ length: 40 }, (_, n) => n), 32767, 32768, 32769, 98306];
  for (const n of sizes) {
    const b = new Uint8Array(crypto.randomBytes(n));
    const s = core.b64u(b);
    assert.equal(s, Buffer.from(b).toString('base64url'));
    assert.deepEqual(core.fromB64u(s), b);
    assert.deepEqual(core.fromB64u(Buffer.from(b).toString('base64').replace(/\+/g, '-').replace(/\//g, '_')), b);
  }
  assert.deepEqual(core.fromB64u('AQ=='), Uint8Array.of(1));
  assert.deepEqual(core.fromB64u('AQ='), Uint8Array.of(1));
  assert.equal(core.b64u([255, 254]), '__4');
  for (const bad of ['ab+c', 'ab/c', 'a b', 'ab=c', 'a', 'abc\n', '\tabc', 'ab\u00e9c', 'abcde']) assert.throws(() => core.fromB64u(bad), { message: 'b64u: 잘못된 문자' }, bad);
});

test('random bytes come from the installed source, else the platform, never from a weak fallback', (t) => {
  t.after(() => core.setRandomSource(null));
  core.setRandomSource((b) => b.fill(7));
  assert.deepEqual(core.randomBytes(3), Uint8Array.of(7, 7, 7));
  const kp = core.x25519Keypair();
  assert.deepEqual(kp.priv, new Uint8Array(32).fill(7));
  assert.deepEqual(kp.pub, core.x25519Public(kp.priv));
  core.setRandomSource(null);
  assert.equal(core.hasRandomSource(), true);
  assert.equal(core.randomBytes(70000).length, 70000);  // above getRandomValues' 65,536-byte limit

  const saved = Object.getOwnPropertyDescriptor(globalThis, 'crypto');
  Object.defineProperty(globalThis, 'crypto', { value: undefined, configurable: true });
  try {
    assert.equal(core.hasRandomSource(), false);
    assert.throws(() => core.randomBytes(1), { message: 'E2EE_NO_CSPRNG' });
    assert.throws(() => core.x25519Keypair(), { message: 'E2EE_NO_CSPRNG' });
  } finally {
    Object.defineProperty(globalThis, 'crypto', saved);
  }
});

test('ctEq compares lengths and every byte', () => {
  assert.equal(core.ctEq(Uint8Array.of(1, 2), Uint8Array.of(1, 2)), true);
  assert.equal(core.ctEq(Uint8Array.of(1, 2), Uint8Array.of(1, 3)), false);
  assert.equal(core.ctEq(Uint8Array.of(1, 2), Uint8Array.of(1, 2, 0)), false);
  assert.equal(core.ctEq(new Uint8Array(0), new Uint8Array(0)), true);
});
