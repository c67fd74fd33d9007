// The suite's primitives, taken from the audited noble libraries (the page resolves "@noble/…"
// through its import map; node through the test loader). This module only fixes the calling
// conventions the wire contract relies on: fresh copies, null instead of throwing on open, and a
// random source with no weak fallback.
import { chacha20poly1305 } from '@noble/ciphers/chacha.js';
import { ed25519, x25519 } from '@noble/curves/ed25519.js';
import { hkdf as nobleHkdf } from '@noble/hashes/hkdf.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256 as nobleSha256, sha512 as nobleSha512 } from '@noble/hashes/sha2.js';

// ---- bytes ----

export function concat(...parts) {
  let n = 0;
  for (const p of parts) n += p.length;
  const out = new Uint8Array(n);
  let o = 0;
  for (const p of parts) {
    out.set(p, o);
    o += p.length;
  }
  return out;
}

// A fresh copy, never a view: callers may scribble on what they get back.
export function slice(b, start, end) {
  return Uint8Array.prototype.slice.call(b, start, end);
}

export function u32be(n) {
  if (!Number.isInteger(n) || n < 0 || n > 0xffffffff) throw new Error('u32: 범위 밖의 값');
  const out = new Uint8Array(4);
  new DataView(out.buffer).setUint32(0, n);
  return out;
}

export function readU32be(b, off) {
  return ((b[off] << 24) >>> 0) + (b[off + 1] << 16) + (b[off + 2] << 8) + b[off + 3];
}

// Constant-time comparison: equal lengths and an OR of all byte differences.
export function ctEq(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  let d = 0;
  for (let i = 0; i < a.length; i++) d |= a[i] ^ b[i];
  return d === 0;
}

const utf8Enc = new TextEncoder();
const utf8Dec = new TextDecoder();
export function utf8(s) {
  return utf8Enc.encode(s);
}
export function fromUtf8(b) {
  return utf8Dec.decode(b);
}

// base64url without padding. The engine's own base64 does the work where it has it (a loop of
// string appends per three bytes was a third of an envelope's cost in the page); elsewhere the
// platform's btoa/atob. Only the alphabet and the refusals are ours.
const nativeB64 = typeof Uint8Array.prototype.toBase64 === 'function' && typeof Uint8Array.fromBase64 === 'function';

export function b64u(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  if (nativeB64) return b.toBase64({ alphabet: 'base64url', omitPadding: true });
  let bin = '';
  for (let i = 0; i < b.length; i++) bin += String.fromCharCode(b[i]);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

const B64U_TEXT = /^[A-Za-z0-9_-]*$/;

// Trailing "=" are dropped; any other character outside the alphabet throws. The alphabet is
// checked here, since the platform's decoders pass over white space.
export function fromB64u(text) {
  const s = String(text).replace(/=+$/, '');
  if (s.length % 4 === 1 || !B64U_TEXT.test(s)) throw new Error('b64u: 잘못된 문자');
  if (nativeB64) return Uint8Array.fromBase64(s, { alphabet: 'base64url' });
  const bin = atob(s.replace(/-/g, '+').replace(/_/g, '/'));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// ---- random source ----

let installedRandom = null;

// `fill(bytes)` fills a Uint8Array with cryptographically random bytes; null restores the default.
export function setRandomSource(fill) {
  installedRandom = fill || null;
}

function platformRandom() {
  const c = globalThis.crypto;
  return c && typeof c.getRandomValues === 'function' ? (b) => c.getRandomValues(b) : null;
}

export function hasRandomSource() {
  return !!(installedRandom || platformRandom());
}

export function randomBytes(n) {
  const fill = installedRandom || platformRandom();
  if (!fill) throw new Error('E2EE_NO_CSPRNG');
  const out = new Uint8Array(n);
  // getRandomValues takes at most 65,536 bytes at a time.
  for (let o = 0; o < n; o += 65536) fill(out.subarray(o, Math.min(n, o + 65536)));
  return out;
}

// ---- hashes and key derivation ----

export function sha256(data) {
  return nobleSha256(data);
}

export function sha512(data) {
  return nobleSha512(data);
}

export function hmacSha256(key, data) {
  return hmac(nobleSha256, key, data);
}

// HKDF-SHA256; a missing or empty salt is 32 zero bytes.
export function hkdf(ikm, salt, info, len) {
  const s = salt && salt.length ? salt : new Uint8Array(32);
  return nobleHkdf(nobleSha256, ikm, s, info || new Uint8Array(0), len);
}

// ---- ChaCha20-Poly1305 (IETF) ----

function checkKeyNonce(key, nonce) {
  if (!(key instanceof Uint8Array) || key.length !== 32 || !(nonce instanceof Uint8Array) || nonce.length !== 12) {
    throw new Error('aead: 키/논스 길이 오류');
  }
}

const EMPTY = new Uint8Array(0);

// The library runs its word-wise path only on 4-byte aligned memory; anything else is copied first.
const aligned = (b) => ((b.byteOffset & 3) === 0 ? b : slice(b));

// Ciphertext followed by the 16-byte tag. With `output` (the plaintext's length + 16 bytes) the
// result is written there, which may start at the plaintext itself: sealing in place.
export function aeadSeal(key, nonce, aad, plaintext, output) {
  checkKeyNonce(key, nonce);
  return chacha20poly1305(key, nonce, aad || EMPTY).encrypt(aligned(plaintext), output);
}

// The plaintext, or null for wrong lengths, a short input or a tag mismatch; never throws.
export function aeadOpen(key, nonce, aad, sealed) {
  try {
    checkKeyNonce(key, nonce);
    if (!(sealed instanceof Uint8Array) || sealed.length < 16) return null;
    return chacha20poly1305(key, nonce, aad || EMPTY).decrypt(aligned(sealed));
  } catch (_) {
    return null;
  }
}

// ---- X25519 ----

// Clamps the scalar and masks the top bit of the peer's coordinate (RFC 7748). A peer value of
// small order is refused (it would give an all-zero secret).
export function x25519Shared(priv, peerPub) {
  return x25519.getSharedSecret(slice(priv), slice(peerPub));
}

export function x25519Public(priv) {
  return x25519.getPublicKey(slice(priv));
}

export function x25519Keypair() {
  const priv = randomBytes(32);
  return { priv, pub: x25519Public(priv) };
}

// ---- Ed25519 ----

// `priv` is the 32-byte seed or the seed followed by the public key.
export function ed25519Public(priv) {
  return ed25519.getPublicKey(slice(priv, 0, 32));
}

export function ed25519Sign(priv, msg) {
  if (!priv || (priv.length !== 32 && priv.length !== 64)) throw new Error('ed25519: 키 길이 오류');
  return ed25519.sign(msg, slice(priv, 0, 32));
}

// Strict decoding of the key and R, S below the group order, the cofactored equation.
export function ed25519Verify(pub, msg, sig) {
  try {
    if (!pub || pub.length !== 32 || !sig || sig.length !== 64) return false;
    return ed25519.verify(slice(sig), msg, slice(pub), { zip215: false });
  } catch (_) {
    return false;
  }
}
