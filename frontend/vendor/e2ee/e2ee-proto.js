// The wire contract of the hvn-e2ee/v1 suite: key hierarchy, the public values of a device key,
// master-key grants, RPC envelopes, sealed notification texts, recovery codes and sealed stream
// frames. Byte for byte what the daemon and the service's other clients use.
import {
  aeadOpen, aeadSeal, b64u, concat, ctEq, ed25519Sign, ed25519Verify, fromB64u, fromUtf8, hkdf,
  hmacSha256, randomBytes, readU32be, sha256, slice, u32be, utf8, x25519Keypair, x25519Shared,
} from './e2ee-core.js';

export const SUITE = 'hvn-e2ee/v1';
export const CAPS = Object.freeze({
  keys: 'e2ee.keys.v1', rpc: 'e2ee.rpc.v1', stream: 'e2ee.stream.v1', snap: 'e2ee.snap.v1',
});

// Domain labels: one fixed ASCII text per purpose, shared by every party.
export const LABELS = Object.freeze({
  fingerprint: 'hvn-e2ee/v1/fp',
  rpc: 'hvn-e2ee/v1/rpc',
  rpcResp: 'hvn-e2ee/v1/rpc-resp',
  notif: 'hvn-e2ee/v1/notif',
  snapshot: 'hvn-e2ee/v1/snapshot',
  grant: 'hvn-e2ee/v1/grant',
  grantTag: 'grant',
  recovery: 'hvn-e2ee/v1/recovery',
  salt: 'hvn-e2ee/v1/salt',
  session: 'hvn-e2ee/v1/session',
  hostConfirm: 'host-confirm',
  viewerConfirm: 'viewer-confirm',
});

const bytesOf = (label) => utf8(label);
const asBytes = (v) => (typeof v === 'string' ? fromB64u(v) : v);

// ---- key hierarchy ----

const PURPOSES = { rpc: LABELS.rpc, 'rpc-resp': LABELS.rpcResp, notif: LABELS.notif, snapshot: LABELS.snapshot };

// The 32-byte key of one purpose; the master key itself never keys a cipher.
export function purposeKey(mk, purpose) {
  const label = PURPOSES[purpose];
  if (!label) throw new Error('e2ee: 알 수 없는 용도 ' + purpose);
  return hkdf(mk, null, bytesOf(label), 32);
}

// ---- public values of a device key ----

const CROCKFORD = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';

function publicOkm(ikX, userRef) {
  return hkdf(asBytes(ikX), bytesOf(LABELS.fingerprint), utf8(userRef || ''), 16);
}

// 12 Crockford characters of the low 60 bits of okm[0..8], as XXXX-XXXX-XXXX.
export function safetyCode(ikX, userRef) {
  const okm = publicOkm(ikX, userRef);
  let v = 0n;
  for (let i = 0; i < 8; i++) v = (v << 8n) | BigInt(okm[i]);
  let s = '';
  for (let i = 11; i >= 0; i--) s += CROCKFORD[Number((v >> BigInt(5 * i)) & 31n)];
  return `${s.slice(0, 4)}-${s.slice(4, 8)}-${s.slice(8, 12)}`;
}

export function fingerprint6(ikX, userRef) {
  const okm = publicOkm(ikX, userRef);
  const d = String(readU32be(okm, 8) % 1000000).padStart(6, '0');
  return `${d.slice(0, 3)} ${d.slice(3)}`;
}

export function verifyDigits(ikX, userRef, digits) {
  const okm = publicOkm(ikX, userRef);
  return String(readU32be(okm, 12) % 10 ** digits).padStart(digits, '0');
}

export function verifyCode4(ikX, userRef) {
  return verifyDigits(ikX, userRef, 4);
}

// Compared with the `k` value of a pairing QR code.
export function qrPin(ikX) {
  return b64u(slice(sha256(asBytes(ikX)), 0, 16));
}

// ---- grants: the master key sealed for one recipient device ----

const ZERO_NONCE = new Uint8Array(12);

function grantKey(shared, ephPub, recipient) {
  return hkdf(shared, sha256(concat(ephPub, recipient)), bytesOf(LABELS.grant), 32);
}

function grantAad(epoch, recipient) {
  return concat(bytesOf(LABELS.grantTag), u32be(epoch), recipient);
}

// Ephemeral public key (32) followed by ciphertext and tag (48): 80 bytes.
export function sealGrant(mk, recipientIkX, epoch) {
  const recipient = asBytes(recipientIkX);
  const eph = x25519Keypair();
  const key = grantKey(x25519Shared(eph.priv, recipient), eph.pub, recipient);
  return concat(eph.pub, aeadSeal(key, ZERO_NONCE, grantAad(epoch, recipient), mk));
}

// The master key, or null.
export function openGrant(sealed, recipientPriv, recipientIkX, epoch) {
  try {
    if (!sealed || sealed.length < 48) return null;
    const recipient = asBytes(recipientIkX);
    const ephPub = slice(sealed, 0, 32);
    const key = grantKey(x25519Shared(recipientPriv, ephPub), ephPub, recipient);
    const mk = aeadOpen(key, ZERO_NONCE, grantAad(epoch, recipient), slice(sealed, 32));
    return mk && mk.length === 32 ? mk : null;
  } catch (_) {
    return null;
  }
}

function grantMessage(epoch, recipient, sealed) {
  return concat(bytesOf(LABELS.grant), u32be(epoch), recipient, sha256(sealed));
}

export function signGrant(approverPriv, epoch, recipientIkX, sealed) {
  return ed25519Sign(approverPriv, grantMessage(epoch, asBytes(recipientIkX), sealed));
}

export function verifyGrant(approverPub, sig, epoch, recipientIkX, sealed) {
  if (!approverPub || !sig) return false;
  try {
    return ed25519Verify(asBytes(approverPub), grantMessage(epoch, asBytes(recipientIkX), sealed), asBytes(sig));
  } catch (_) {
    return false;
  }
}

// ---- RPC envelopes ----

export const NONCE_LIMIT = 2 ** 32;

// Nonces of one process start: 8 random bytes drawn once and a 32-bit big-endian counter. The
// counter is never reused: after 2^32 envelopes the source refuses instead of wrapping.
export function createNonceSource({ prefix = randomBytes(8), counter = 0 } = {}) {
  let next = counter;
  return {
    next() {
      if (next >= NONCE_LIMIT) throw new Error('E2EE_NONCE_EXHAUSTED');
      const n = concat(prefix, u32be(next));
      next += 1;
      return n;
    },
  };
}

let processNonces = null;
function defaultNonces() {
  return (processNonces ||= createNonceSource());
}

function envelopeParts(response, epoch, hostDeviceId) {
  const label = response ? LABELS.rpcResp : LABELS.rpc;
  return { purpose: response ? 'rpc-resp' : 'rpc', aad: concat(bytesOf(label), u32be(epoch), u32be(hostDeviceId || 0)) };
}

// `{v: 1, suite, epoch, nonce, ct}`; a request unless `response` is set.
export function sealEnvelope(mk, payload, { epoch, hostDeviceId = null, response = false, nonces = defaultNonces() }) {
  const { purpose, aad } = envelopeParts(response, epoch, hostDeviceId);
  const nonce = nonces.next();
  const ct = aeadSeal(purposeKey(mk, purpose), nonce, aad, utf8(JSON.stringify(payload)));
  return { v: 1, suite: SUITE, epoch, nonce: b64u(nonce), ct: b64u(ct) };
}

// The payload, or null.
export function openEnvelope(mk, env, { hostDeviceId = null, response = false } = {}) {
  try {
    if (!env || env.v !== 1 || env.suite !== SUITE) return null;
    const { purpose, aad } = envelopeParts(response, env.epoch, hostDeviceId);
    const pt = aeadOpen(purposeKey(mk, purpose), fromB64u(env.nonce), aad, fromB64u(env.ct));
    return pt ? JSON.parse(fromUtf8(pt)) : null;
  } catch (_) {
    return null;
  }
}

// ---- sealed notification texts ----

export const SEALED_PREFIX = 'hvnenc:1:';

export function isSealedBody(s) {
  return typeof s === 'string' && s.startsWith(SEALED_PREFIX);
}

const notifAad = (epoch) => concat(bytesOf(LABELS.notif), u32be(epoch));

export function sealNotifText(mk, epoch, text) {
  const nonce = randomBytes(12);
  const ct = aeadSeal(purposeKey(mk, 'notif'), nonce, notifAad(epoch), utf8(text));
  return `${SEALED_PREFIX}${epoch}:${b64u(nonce)}:${b64u(ct)}`;
}

// `mkForEpoch(epoch)` gives the master key of that epoch or null. The text, or null.
export function openNotifText(s, mkForEpoch) {
  if (!isSealedBody(s)) return null;
  const parts = s.slice(SEALED_PREFIX.length).split(':');
  if (parts.length < 3 || !/^[0-9]{1,10}$/.test(parts[0])) return null;
  const epoch = Number(parts[0]);
  if (epoch > 0xffffffff) return null;
  const mk = mkForEpoch(epoch);
  if (!mk) return null;
  try {
    const pt = aeadOpen(purposeKey(mk, 'notif'), fromB64u(parts[1]), notifAad(epoch), fromB64u(parts[2]));
    return pt ? fromUtf8(pt) : null;
  } catch (_) {
    return null;
  }
}

// ---- recovery codes ----

function base32(bytes) {
  let out = '';
  let acc = 0;
  let bits = 0;
  for (const b of bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += CROCKFORD[(acc >> bits) & 31];
    }
    acc &= (1 << bits) - 1;
  }
  if (bits > 0) out += CROCKFORD[(acc << (5 - bits)) & 31];
  return out;
}

function fromBase32(text, len) {
  const out = new Uint8Array(len);
  let acc = 0;
  let bits = 0;
  let o = 0;
  for (const c of text) {
    acc = (acc << 5) | CROCKFORD.indexOf(c);
    bits += 5;
    if (bits >= 8 && o < len) {
      bits -= 8;
      out[o++] = (acc >> bits) & 0xff;
    }
    acc &= (1 << bits) - 1;
  }
  return out;
}

function recoveryChecksum(body) {
  return slice(sha256(concat(bytesOf(LABELS.recovery), body)), 0, 2);
}

// HVN1- and twelve groups of five Crockford characters.
export function recoveryCode(mk, epoch) {
  if (!Number.isInteger(epoch) || epoch < 0 || epoch > 0xffff) throw new Error('recovery: 에포크 범위 오류');
  if (!mk || mk.length !== 32) throw new Error('recovery: 열쇠 길이 오류');
  const body = concat(Uint8Array.of(1, epoch >> 8, epoch & 0xff), mk);
  const chars = base32(concat(body, recoveryChecksum(body)));
  return 'HVN1-' + chars.match(/.{5}/g).join('-');
}

// `{epoch, mk}` or null.
export function parseRecoveryCode(input) {
  let s = String(input || '').toUpperCase().replace(/[^A-Z0-9]/g, '');
  if (s.startsWith('HVN1')) s = s.slice(4);
  if (s.length !== 60) return null;
  s = s.replace(/O/g, '0').replace(/[IL]/g, '1').replace(/U/g, 'V');
  const bytes = fromBase32(s, 37);
  if (base32(bytes) !== s) return null;  // a changed last character cannot pass
  const body = slice(bytes, 0, 35);
  if (!ctEq(recoveryChecksum(body), slice(bytes, 35, 37)) || body[0] !== 1) return null;
  return { epoch: (body[1] << 8) | body[2], mk: slice(body, 3, 35) };
}

// ---- sealed stream frames ----

export const DIR_V2H = 1;
export const DIR_H2V = 2;
export const KIND_DATA = 0;
export const KIND_CONTROL = 1;
export const FRAME_COUNTER_MAX = 2 ** 48 - 1;
const HEADER = 12;

function frameHeader(dir, kind, connId, counter) {
  if (!Number.isInteger(counter) || counter < 0 || counter > FRAME_COUNTER_MAX) throw new Error('stream: 카운터 범위 오류');
  const h = new Uint8Array(HEADER);
  h[0] = 1;
  h[1] = ((kind & 15) << 4) | (dir & 15);
  h.set(u32be(connId), 2);
  const dv = new DataView(h.buffer);
  dv.setUint16(6, Math.floor(counter / 2 ** 32));
  dv.setUint32(8, counter % 2 ** 32);
  return h;
}

// Header, then AEAD(key, nonce = header, AAD = header + session id, plaintext = header + payload).
export function sealFrame(key, sid, { dir, kind, connId, counter }, payload) {
  const h = frameHeader(dir, kind, connId, counter);
  // One buffer, no copies of the sealed bytes: the header, then header + payload sealed in place.
  const frame = new Uint8Array(2 * HEADER + payload.length + 16);
  frame.set(h, 0);
  frame.set(h, HEADER);
  frame.set(payload, 2 * HEADER);
  aeadSeal(key, h, concat(h, sid), frame.subarray(HEADER, 2 * HEADER + payload.length), frame.subarray(HEADER));
  return frame;
}

// `{dir, kind, connId, counter, payload}` or null.
export function openFrame(key, sid, frame) {
  if (!(frame instanceof Uint8Array) || frame.length < 40 || frame[0] !== 1) return null;
  const h = slice(frame, 0, HEADER);
  const pt = aeadOpen(key, h, concat(h, sid), frame.subarray(HEADER));
  if (!pt || pt.length < HEADER || !ctEq(slice(pt, 0, HEADER), h)) return null;
  const dv = new DataView(h.buffer);
  return {
    dir: h[1] & 15,
    kind: h[1] >> 4,
    connId: readU32be(h, 2),
    counter: dv.getUint16(6) * 2 ** 32 + dv.getUint32(8),
    payload: slice(pt, HEADER),
  };
}

// ---- stream sessions ----

// Eleven lines: what both ends agreed on, so that a downgrade or a rerouting changes the keys.
export function streamTranscript({
  purpose, transport = 'relay', epoch, hostDeviceId = null, clientKey = null,
  viewerPub, hostPub, viewerNonce, hostNonce, routing,
}) {
  const b = (v) => (typeof v === 'string' ? v : b64u(v));
  return [
    SUITE, purpose, transport || 'relay', String(epoch), hostDeviceId == null ? '' : String(hostDeviceId),
    clientKey == null ? '' : String(clientKey), b(viewerPub), b(hostPub), b(viewerNonce), b(hostNonce), routing,
  ].join('\n');
}

// `pty|<cwd>|<paneId>|<win>` for a terminal, `tcp|<port>` otherwise; missing values empty.
export function routingText(r) {
  const v = (x) => (x == null ? '' : String(x));
  return r && r.purpose === 'pty' ? `pty|${v(r.cwd)}|${v(r.paneId)}|${v(r.win)}` : `tcp|${v(r && r.port)}`;
}

export function deriveSession({ ownPriv, peerPub, mk, viewerNonce, hostNonce, transcript }) {
  const salt = sha256(concat(bytesOf(LABELS.salt), asBytes(viewerNonce), asBytes(hostNonce)));
  const ikm = concat(x25519Shared(ownPriv, asBytes(peerPub)), mk);
  const info = concat(bytesOf(LABELS.session), Uint8Array.of(0), sha256(utf8(transcript)));
  const okm = hkdf(ikm, salt, info, 112);
  const kConfirm = slice(okm, 96, 112);
  return {
    kV2H: slice(okm, 0, 32),
    kH2V: slice(okm, 32, 64),
    sid: slice(okm, 64, 96),
    kConfirm,
    hostConfirm: hmacSha256(kConfirm, bytesOf(LABELS.hostConfirm)),
    viewerConfirm: hmacSha256(kConfirm, bytesOf(LABELS.viewerConfirm)),
  };
}
