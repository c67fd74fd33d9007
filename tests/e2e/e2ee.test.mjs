// This computer's encryption state in the real app with the fake daemon: the boot starts the key
// check, the page derives its display values from the daemon's public values, and a link claim
// reaches the daemon's key hand-over only for a valid code this page issued.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { AppSession, daemonLog, installLayout } from './harness.mjs';

const key = (n) => Buffer.alloc(32, n).toString('base64url');
const SELF_IK = key(7);
const PHONE_IK = key(9);

const result = (r) => ({ line: { ok: true, result: r } });
const SCRIPT = {
  replies: {
    // Waiting for approval: the page checks every 10 s. A trusted phone holds the key, so no
    // first key is made here.
    'e2ee.state': result({ available: true, state: 'pending', keyState: 'pending', phase: 'pending', userRef: 'acct-1',
      accountEpoch: 2, epoch: 0, policy: 'preferred', scope: 'rpc', ikX: SELF_IK }),
    'e2ee.pending': result({ pending: [] }),
    'e2ee.keyring': result({ devices: [{ deviceKeyId: 'k1', label: 'phone', platform: 'android', ikX: PHONE_IK, state: 'trusted', isThisDevice: false }] }),
    'e2ee.link.start': result({ ok: true, code: 'AB12CD34', ttlMs: 120000 }),
    'e2ee.link.fulfill': result(null),
  },
};

let layout;
let home;
let app;
before(async () => {
  layout = installLayout();
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnk-'));
  fs.mkdirSync(path.join(home, '.halvane'), { mode: 0o700 });
  fs.writeFileSync(path.join(home, '.halvane', 'daemon.json'), '{"deviceToken":"tok"}');
  fs.mkdirSync(path.join(home, '.fake-daemon'));
  fs.writeFileSync(path.join(home, '.fake-daemon', 'script.json'), JSON.stringify(SCRIPT));
  app = await AppSession.start({ home, binary: path.join(layout, 'bin', 'halvane') });
});
after(async () => {
  if (app) {
    await app.invoke('daemon_unpair').catch(() => {});
    await app.stop();
  }
  if (layout) fs.rmSync(layout, { recursive: true, force: true });
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

// The daemon methods the app sent, in order, with their arguments.
function daemonRequests() {
  return daemonLog(home, 'request').map((e) => JSON.parse(Buffer.from(e.raw, 'base64').toString('utf8')));
}

test('after boot the page shows the key state the daemon reports, with locally derived codes', async () => {
  const s = await app.waitFor(async () => {
    const r = await app.run(`const m = await import('/js/channels/e2ee.js');
      const policy = await import('/js/channels/e2ee-policy.js');
      const proto = await import('/vendor/e2ee/e2ee-proto.js');
      const { t } = await import('/js/i18n/index.js');
      return { ...m.e2ee, label: m.e2eeStateLabel(), waiting: t('승인 대기'), caps: m.e2eeCaps(), required: policy.e2eeRequired(),
        want: [proto.safetyCode(args[0], 'acct-1'), proto.verifyCode4(args[0], 'acct-1'), proto.fingerprint6(args[1], 'acct-1')] };`,
    [SELF_IK, PHONE_IK]);
    return r.value && r.value.state === 'pending' ? r.value : null;
  }, 90000);  // the boot's own check, else the periodic one a minute later
  assert.deepEqual([s.available, s.keyState, s.accountEpoch, s.label, s.caps, s.required],
    [true, 'pending', 2, { text: s.waiting, tone: 'wait' }, [], false]);  // in the page's language
  assert.deepEqual([s.safetyCode, s.verifyCode, s.devices[0].fingerprint], s.want);
  assert.match(s.safetyCode, /^[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4}$/);
  const methods = daemonRequests().map((r) => r.cmd);
  assert.ok(methods.includes('e2ee.state') && methods.includes('e2ee.keyring'), methods.join());
  assert.ok(!methods.includes('e2ee.bootstrap'), 'a trusted device can hand the key over');
});

test('a link claim reaches the key hand-over only for this page\'s own valid code', async () => {
  const GOOD = key(11);
  const r = await app.run(`const m = await import('/js/channels/e2ee.js');
    const pause = () => new Promise((r) => setTimeout(r, 300));
    m.applyDeviceApprovalEvent({ kind: 'link_claim', linkId: 'before-any-code', ikX: args[0] });
    await pause();
    const issued = await m.linkStart();
    m.applyDeviceApprovalEvent({ kind: 'link_claim', linkId: 'short-key', ikX: args[0].slice(0, 40) });
    await pause();
    m.applyDeviceApprovalEvent({ kind: 'link_claim', linkId: 'L1', ikX: args[0] });
    await pause();
    m.applyDeviceApprovalEvent({ kind: 'link_claim', linkId: 'again', ikX: args[0] });
    await pause();
    return { issued, revision: m.e2ee.linkRevision };`, [GOOD]);
  assert.ok(!r.error, r.error);
  assert.deepEqual(r.value, { issued: { ok: true, code: 'AB12CD34', ttlMs: 120000 }, revision: 1 });
  const fulfils = await app.waitFor(() => {
    const f = daemonRequests().filter((q) => q.cmd === 'e2ee.link.fulfill');
    return f.length ? f : null;
  }, 5000);
  assert.deepEqual(fulfils.map((q) => q.args), [{ linkId: 'L1', ikX: GOOD }]);
});
