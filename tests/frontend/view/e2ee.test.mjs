// The encryption suite in the shipped engine: the published primitives load through the page's
// import map, and what the page seals opens in node (and the other way round), byte for byte.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { ViewHarness } from './harness.mjs';
import * as core from '../../../frontend/vendor/e2ee/e2ee-core.js';
import * as proto from '../../../frontend/vendor/e2ee/e2ee-proto.js';

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

test('envelopes, notification texts, recovery codes and stream frames cross between the page and node', async () => {
  await view.open('/__test__/blank.html');
  const mk = new Uint8Array(crypto.randomBytes(32));
  const ikX = new Uint8Array(crypto.randomBytes(32));
  const nodeEnv = proto.sealEnvelope(mk, { ok: true, r: { 이름: 'a' } }, { epoch: 6, hostDeviceId: 3, response: true });
  const key = new Uint8Array(crypto.randomBytes(32));
  const sid = new Uint8Array(crypto.randomBytes(32));
  const nodeFrame = proto.sealFrame(key, sid, { dir: 2, kind: 0, connId: 9, counter: 1 }, Uint8Array.of(1, 2, 3));
  const r = await view.run(`
    const core = await import('/vendor/e2ee/e2ee-core.js');
    const proto = await import('/vendor/e2ee/e2ee-proto.js');
    const [mkT, ikT, envT, keyT, sidT, frameT] = args;
    const mk = core.fromB64u(mkT);
    const frame = proto.openFrame(core.fromB64u(keyT), core.fromB64u(sidT), core.fromB64u(frameT));
    return {
      webCrypto: core.hasRandomSource(),
      env: proto.sealEnvelope(mk, { method: 'fs.list', params: { path: '~' } }, { epoch: 6, hostDeviceId: 3 }),
      opened: proto.openEnvelope(mk, args[2], { hostDeviceId: 3, response: true }),
      notif: proto.sealNotifText(mk, 6, '작업 완료'),
      recovery: proto.recoveryCode(mk, 6),
      safety: proto.safetyCode(ikT, 'u1'),
      fp: proto.fingerprint6(ikT, 'u1'),
      frame: frame && [frame.dir, frame.counter, Array.from(frame.payload)],
      sealedFrame: core.b64u(proto.sealFrame(core.fromB64u(keyT), core.fromB64u(sidT), { dir: 1, kind: 1, connId: 9, counter: 1 }, core.utf8('hi'))),
    };`, [core.b64u(mk), core.b64u(ikX), nodeEnv, core.b64u(key), core.b64u(sid), core.b64u(nodeFrame)]);
  assert.equal(r.webCrypto, true);
  assert.deepEqual(proto.openEnvelope(mk, r.env, { hostDeviceId: 3 }), { method: 'fs.list', params: { path: '~' } });
  assert.deepEqual(r.opened, { ok: true, r: { 이름: 'a' } });
  assert.equal(proto.openNotifText(r.notif, (e) => (e === 6 ? mk : null)), '작업 완료');
  assert.deepEqual(proto.parseRecoveryCode(r.recovery), { epoch: 6, mk });
  assert.equal(r.safety, proto.safetyCode(ikX, 'u1'));
  assert.equal(r.fp, proto.fingerprint6(ikX, 'u1'));
  assert.deepEqual(r.frame, [2, 1, [1, 2, 3]]);
  const back = proto.openFrame(key, sid, core.fromB64u(r.sealedFrame));
  assert.deepEqual([back.dir, back.kind, core.fromUtf8(back.payload)], [1, 1, 'hi']);
});
