// The viewer's half of a sealed stream negotiation, as this computer's daemon does it with the
// account's master key: `e2ee.viewerOffer` draws an X25519 pair and a nonce and answers the offer
// that the backend carries to the host; `e2ee.viewerAccept` takes the host's answer, derives the
// session keys from the transcript both ends agreed on and checks the host's confirmation (which
// proves that the host holds the same master key) before it hands the keys out.
//
// Wire form of this daemon (the front end never reads it; the host's daemon does):
//   offer  {v: 1, suite, purpose, transport, epoch, viewerPub, viewerNonce}
//   answer {v: 1, suite, epoch, hostPub, hostNonce, confirm}   confirm = the host's HMAC
// Byte fields are base64url without padding.
//
// Only Node's standard library is used.
'use strict';

const crypto = require('crypto');

const SUITE = 'hvn-e2ee/v1';
const LABELS = {
  salt: 'hvn-e2ee/v1/salt',
  session: 'hvn-e2ee/v1/session',
  hostConfirm: 'host-confirm',
  viewerConfirm: 'viewer-confirm',
};

const b64u = (buf) => Buffer.from(buf).toString('base64url');
const unb64u = (text) => (typeof text === 'string' && /^[A-Za-z0-9_-]*$/.test(text) ? Buffer.from(text, 'base64url') : null);
const sha256 = (...parts) => crypto.createHash('sha256').update(Buffer.concat(parts)).digest();

function x25519Pair() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('x25519');
  return { pub: Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url'), priv: privateKey };
}

function x25519Shared(priv, peerPub) {
  const publicKey = crypto.createPublicKey({ key: { kty: 'OKP', crv: 'X25519', x: b64u(peerPub) }, format: 'jwk' });
  return crypto.diffieHellman({ privateKey: priv, publicKey });
}

// The eleven lines both ends hash into the session: what was agreed on, so that a rerouting or a
// downgrade by the relay gives other keys and other confirmations.
function transcript({ purpose, transport, epoch, hostDeviceId, client, viewerPub, hostPub, viewerNonce, hostNonce, routing }) {
  const v = (x) => (x == null ? '' : String(x));
  const route = purpose === 'pty'
    ? `pty|${v(routing && routing.cwd)}|${v(routing && routing.paneId)}|${v(routing && routing.win)}`
    : `tcp|${v(routing && routing.port)}`;
  return [SUITE, purpose, transport || 'relay', String(epoch), v(hostDeviceId), v(client),
    b64u(viewerPub), b64u(hostPub), b64u(viewerNonce), b64u(hostNonce), route].join('\n');
}

function deriveSession({ priv, peerPub, mk, viewerNonce, hostNonce, text }) {
  const salt = sha256(Buffer.from(LABELS.salt), viewerNonce, hostNonce);
  const ikm = Buffer.concat([x25519Shared(priv, peerPub), mk]);
  const info = Buffer.concat([Buffer.from(LABELS.session), Buffer.from([0]), sha256(Buffer.from(text, 'utf8'))]);
  const okm = Buffer.from(crypto.hkdfSync('sha256', ikm, salt, info, 112));
  const confirmKey = okm.subarray(96, 112);
  const mac = (label) => crypto.createHmac('sha256', confirmKey).update(label).digest();
  return {
    kV2H: okm.subarray(0, 32), kH2V: okm.subarray(32, 64), sid: okm.subarray(64, 96),
    hostConfirm: mac(LABELS.hostConfirm), viewerConfirm: mac(LABELS.viewerConfirm),
  };
}

const pending = new Map();  // pid -> the offer's private half and what it was made for
let nextPid = 1;

const fail = (code, error) => ({ ok: false, code, error });

// The daemon's key as the script gives it: {mk, epoch}, or null when this computer has none.
function keyOf(plan) {
  const mk = plan && unb64u(plan.mk);
  return mk && mk.length === 32 ? { mk, epoch: Number(plan.epoch) || 1 } : null;
}

function viewerOffer(plan, args) {
  const key = keyOf(plan);
  if (!key) return fail('E2EE_NO_KEY', '이 기기에 열쇠가 없습니다');
  const a = args && typeof args === 'object' ? args : {};
  if (a.purpose !== 'pty' && a.purpose !== 'tcp') return fail('E2EE_BAD_PURPOSE', 'purpose');
  const pair = x25519Pair();
  const nonce = crypto.randomBytes(16);
  const pid = `vo-${process.pid}-${nextPid++}`;
  pending.set(pid, {
    pair, nonce, epoch: key.epoch, purpose: a.purpose, hostDeviceId: a.hostDeviceId ?? null,
    client: a.client ?? null, routing: a.routing && typeof a.routing === 'object' ? a.routing : {},
  });
  const offer = { v: 1, suite: SUITE, purpose: a.purpose, transport: 'relay', epoch: key.epoch,
    viewerPub: b64u(pair.pub), viewerNonce: b64u(nonce) };
  return { ok: true, pid, offer };
}

function viewerAccept(plan, args) {
  const key = keyOf(plan);
  if (!key) return fail('E2EE_NO_KEY', '이 기기에 열쇠가 없습니다');
  const a = args && typeof args === 'object' ? args : {};
  const p = pending.get(a.pid);
  if (!p) return fail('E2EE_UNKNOWN_OFFER', 'no such offer');
  pending.delete(a.pid);  // one answer per offer
  const ans = a.answer && typeof a.answer === 'object' ? a.answer : {};
  const hostPub = unb64u(ans.hostPub);
  const hostNonce = unb64u(ans.hostNonce);
  const confirm = unb64u(ans.confirm);
  if (ans.v !== 1 || ans.suite !== SUITE || !hostPub || hostPub.length !== 32 || !hostNonce || !confirm) {
    return fail('E2EE_BAD_ANSWER', 'malformed answer');
  }
  if (ans.epoch !== p.epoch) return fail('E2EE_EPOCH_MISMATCH', 'epoch');
  const text = transcript({ purpose: p.purpose, transport: 'relay', epoch: p.epoch, hostDeviceId: p.hostDeviceId,
    client: p.client, viewerPub: p.pair.pub, hostPub, viewerNonce: p.nonce, hostNonce, routing: p.routing });
  const s = deriveSession({ priv: p.pair.priv, peerPub: hostPub, mk: key.mk, viewerNonce: p.nonce, hostNonce, text });
  if (confirm.length !== s.hostConfirm.length || !crypto.timingSafeEqual(confirm, s.hostConfirm)) {
    return fail('E2EE_CONFIRM_FAILED', 'the host did not prove the key');
  }
  const out = { ok: true, sid: b64u(s.sid), confirm: b64u(s.viewerConfirm) };
  if (a.wantKeys === true) out.keys = { kV2H: b64u(s.kV2H), kH2V: b64u(s.kH2V), sid: b64u(s.sid) };
  return out;
}

// The answer line for `cmd`, or undefined when this module does not serve it.
function e2eeReply(plan, cmd, args) {
  if (cmd === 'e2ee.viewerOffer') return { ok: true, result: viewerOffer(plan, args) };
  if (cmd === 'e2ee.viewerAccept') return { ok: true, result: viewerAccept(plan, args) };
  return undefined;
}

module.exports = { e2eeReply };
