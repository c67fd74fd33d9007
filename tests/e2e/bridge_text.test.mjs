// Bridge messages with texts that a page can produce but a strict JSON reader would refuse.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { AppSession } from './harness.mjs';

let app;
before(async () => { app = await AppSession.start(); });
after(async () => { await app.stop(); });

test('half of a cut emoji in a string argument arrives as U+FFFD', async () => {
  await app.uiStateSettled();
  // Made in the page: the driver's own JSON would not carry a lone surrogate.
  const got = await app.run(`
    const high = String.fromCharCode(0xd83d), low = String.fromCharCode(0xde00);
    const state = { s: 'cut ' + high, t: low + 'x', whole: high + low };
    const saved = await window.__HALVANE__.invoke('ui_state_save', { state });
    return { saved, loaded: await window.__HALVANE__.invoke('ui_state_load') };`);
  assert.deepEqual(got, { value: { saved: null, loaded: { s: 'cut \ufffd', t: '\ufffdx', whole: '\u{1f600}' } } });
});
