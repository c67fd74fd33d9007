// Pairing through the page bridge against the fake daemon, in an install layout of the built app.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { AppSession, installLayout } from './harness.mjs';

let layout;
let app;
before(async () => {
  layout = installLayout();
  app = await AppSession.start({ binary: path.join(layout, 'bin', 'halvane'), perUserDir: true });
});
after(async () => {
  // Unpairing stops the daemon, so no `run` child outlives the test.
  if (app) {
    await app.invoke('daemon_unpair').catch(() => {});
    await app.stop();
  }
  fs.rmSync(layout, { recursive: true, force: true });
});

test('pairing through the bridge starts the daemon', async () => {
  const before = await app.invoke('daemon_status');
  assert.deepEqual(before.value, { paired: false, running: false, device_name: null, server: null, deviceId: null });

  const paired = await app.invoke('daemon_pair', { code: ' ABC-123 ', server: 'http://127.0.0.1:9' });
  assert.ok(!paired.error, paired.error);
  const status = await app.waitFor(async () => {
    const s = (await app.invoke('daemon_status')).value;
    return s.paired && s.running ? s : null;
  }, 10000);
  assert.deepEqual(status,
    { paired: true, running: true, device_name: 'fake-pc', server: 'http://127.0.0.1:9', deviceId: 42 });
  // The record keeps its key order (checked in the page: the driver does not keep it).
  const text = await app.run("return JSON.stringify(await window.__HALVANE__.invoke('daemon_status'));");
  assert.equal(text.value,
    '{"paired":true,"running":true,"device_name":"fake-pc","server":"http://127.0.0.1:9","deviceId":42}');

  const cfg = JSON.parse(fs.readFileSync(path.join(app.home, '.halvane', 'daemon.json'), 'utf8'));
  assert.equal(cfg.deviceToken, 'tok-ABC-123');
});

test('a slow e2ee_local answer does not hold up the window', async () => {
  // The daemon's child is running; wait until it serves.
  await app.waitFor(async () => !(await app.invoke('e2ee_local', { cmd: 'e2ee.state', args: {} })).error, 10000);
  // The fake reads its script afresh at every connection.
  fs.mkdirSync(path.join(app.home, '.fake-daemon'), { recursive: true });
  fs.writeFileSync(path.join(app.home, '.fake-daemon', 'script.json'),
    JSON.stringify({ replies: { 'e2ee.state': { delayMs: 2000 } } }));
  const r = await app.run(`
    const b = window.__HALVANE__;
    const t0 = performance.now();
    const slow = b.invoke('e2ee_local', { cmd: 'e2ee.state', args: {} })
      .then((value) => ({ value, at: performance.now() - t0 }), (e) => ({ error: String(e), at: performance.now() - t0 }));
    await new Promise((r) => setTimeout(r, 200));
    await b.invoke('app_version');
    const quick = performance.now() - t0;
    return { quick, slow: await slow };`);
  fs.rmSync(path.join(app.home, '.fake-daemon', 'script.json'));
  assert.ok(!r.error, r.error);
  const { quick, slow } = r.value;
  assert.deepEqual(slow.value, { args: {}, cmd: 'e2ee.state' }, slow.error);
  assert.ok(slow.at >= 1900, `answered after ${slow.at} ms`);
  assert.ok(quick < 1500, `another command waited ${quick} ms behind the e2ee request`);
});
