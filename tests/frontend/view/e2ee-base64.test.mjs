// base64url of the encryption suite in the shipped engine, which has its own base64 (node's
// tests run the btoa/atob path): the same texts as node's encoder, and the same refusals.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { ViewHarness } from './harness.mjs';

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

test('base64url in the page agrees with node and refuses what node-side code refuses', async () => {
  await view.open('/__test__/blank.html');
  const sizes = [0, 1, 2, 3, 4, 31, 32, 33, 1040, 65536 + 12 + 16];
  const inputs = sizes.map((n) => crypto.randomBytes(n).toString('hex'));
  const bad = ['ab+c', 'ab/c', 'a b', 'ab=c', 'a', 'abc\n', '\tabc', 'ab\u00e9c', 'abcde'];
  const r = await view.run(`
    const core = await import('/vendor/e2ee/e2ee-core.js');
    const [inputs, bad] = args;
    const hex = (h) => Uint8Array.from(h.match(/../g) || [], (x) => parseInt(x, 16));
    const refused = (s) => { try { core.fromB64u(s); return false; } catch (e) { return e.message; } };
    return {
      native: typeof Uint8Array.prototype.toBase64 === 'function',
      texts: inputs.map((h) => core.b64u(hex(h))),
      back: inputs.map((h) => Array.from(core.fromB64u(core.b64u(hex(h)))).map((b) => b.toString(16).padStart(2, '0')).join('') === h),
      padded: [Array.from(core.fromB64u('AQ==')), Array.from(core.fromB64u('AQ=')), Array.from(core.fromB64u('AB'))],
      refused: bad.map(refused),
    };`, [inputs, bad]);
  assert.equal(r.native, true, 'the engine has its own base64');
  assert.deepEqual(r.texts, inputs.map((h) => Buffer.from(h, 'hex').toString('base64url')));
  assert.deepEqual(r.back, inputs.map(() => true));
  assert.deepEqual(r.padded, [[1], [1], [0]]);
  assert.deepEqual(r.refused, bad.map(() => 'b64u: 잘못된 문자'));
});
