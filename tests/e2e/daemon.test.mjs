// Pairing through the page bridge against the fake daemon, in an install layout of the built app.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { APP_BIN, AppSession, BUILD_DIR } from './harness.mjs';

const ROOT = path.resolve(new URL('../..', import.meta.url).pathname);

// R/bin/halvane (a copy: the resource directory is found from the executable's real path) and
// R/lib/halvane with the fake daemon where the daemon package would be.
function installLayout() {
  const r = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnr-'));
  fs.mkdirSync(path.join(r, 'bin'));
  fs.copyFileSync(APP_BIN, path.join(r, 'bin', 'halvane'));
  fs.chmodSync(path.join(r, 'bin', 'halvane'), 0o755);
  const res = path.join(r, 'lib', 'halvane', 'daemon');
  const pkg = path.join(res, 'app', 'node_modules', '@halvane', 'daemon');
  fs.mkdirSync(pkg, { recursive: true });
  fs.symlinkSync(fs.readlinkSync(path.join(BUILD_DIR, 'lib', 'halvane', 'daemon', 'node')), path.join(res, 'node'));
  fs.symlinkSync(path.join(ROOT, 'tests', 'support', 'fake_daemon', 'index.js'), path.join(pkg, 'index.js'));
  return r;
}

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
