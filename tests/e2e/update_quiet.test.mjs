// Updates found and applied by the page in the real app: an older build pointed at a local update
// server, paired with the fake backend. The about section installs on request and shows the
// download in megabytes when the server sends no length; the scheduler stages an update and
// installs it at once when nobody is there, and a failed install is not downloaded again on the
// next quiet tick but waits for the retry back-off. Both installs fail by design: the offered
// package holds more than its one folder, so the installation stays as it is.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { AppSession, installLayout, startFakeBackend } from './harness.mjs';
import { buildOldApp, run, startUpdateServer, NEW_VERSION } from './update_support.mjs';

const MIB = 1048576;

let root;
let r;
let backend;
let server;
let app;
const shots = process.env.HVN_SCREENSHOT_DIR || null;

// Every entry under `dir`, as the package list of a tar installation names them.
function entries(dir, base = dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    const rel = path.relative(base, p);
    return e.isDirectory() && !e.isSymbolicLink() ? [rel, ...entries(p, base)] : [rel];
  });
}

before(async () => {
  const old = await buildOldApp();
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnuq-'));
  // A package whose entries do not sit in one folder: downloaded and verified, then refused by the
  // install before the installation is touched.
  const stage = path.join(root, 'stage');
  fs.mkdirSync(stage);
  fs.writeFileSync(path.join(stage, 'a.bin'), Buffer.alloc(3 * MIB + 300000, 7));
  fs.writeFileSync(path.join(stage, 'b.txt'), 'loose');
  const pkg = path.join(root, 'new.tar.gz');
  run('tar', ['-cf', pkg, '-C', stage, 'a.bin', 'b.txt']);
  run('minisign', ['-S', '-s', old.sec, '-m', pkg, '-t', `halvane ${NEW_VERSION} new.tar.gz`]);
  const body = fs.readFileSync(pkg);
  const signature = fs.readFileSync(`${pkg}.minisig`).toString('base64');

  server = await startUpdateServer({ port: old.port, body, signature, pace: { bytes: 256 * 1024, ms: 60 } });

  // Nobody else watches this computer: the only screen is this computer's own.
  backend = await startFakeBackend([
    { method: 'GET', path: '/api/daemon/me', body: JSON.stringify({ id: 5, nickname: 'kim' }) },
    { method: 'GET', path: '/api/daemon/workspaces', body: '[]' },
    { method: 'GET', path: '/api/daemon/ui/clients', body: JSON.stringify({ clients: [{ kind: 'pc' }] }) },
  ]);
  // A tar installation of the older build, with the fake daemon.
  r = installLayout();
  fs.copyFileSync(old.bin, path.join(r, 'bin', 'halvane'));
  fs.writeFileSync(path.join(r, 'lib', 'halvane', 'package-kind'), 'tar\n');
  fs.writeFileSync(path.join(r, 'lib', 'halvane', 'package-files'), '');
  fs.writeFileSync(path.join(r, 'lib', 'halvane', 'package-files'), entries(r).join('\n') + '\n');
  const home = path.join(root, 'home');
  fs.mkdirSync(path.join(home, '.halvane'), { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(home, '.halvane', 'daemon.json'),
    JSON.stringify({ deviceToken: 'tok-1', deviceId: 42, deviceName: 'fake-pc', serverUrl: backend.url }));
  app = await AppSession.start({ binary: path.join(r, 'bin', 'halvane'), home });
  await app.setWindowRect({ width: 1200, height: 800 });
  await app.execute('localStorage.setItem("hvn.lang", "ko"); location.reload();');
  await app.waitFor(() => app.execute('return document.documentElement.dataset.booted === "1" && performance.getEntriesByType("navigation")[0]?.type === "reload"'), 15000);
});

after(async () => {
  if (app) {
    await app.invoke('daemon_unpair').catch(() => {});
    await app.stop().catch(() => {});
  }
  backend?.stop();
  server?.close();
  if (r) fs.rmSync(r, { recursive: true, force: true });
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

const downloads = () => server.requests.filter((u) => u === '/pkg/new.tar.gz').length;

async function clickOn(selector) {
  const at = await app.waitFor(() => app.execute(`const e = document.querySelector(arguments[0]);
    if (!e || !e.getClientRects().length) return null;
    const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`, [selector]), 10000);
  await app.client.click(at.x, at.y);
}

test('the about section offers the update and counts the download in megabytes without a length', async () => {
  server.offered = true;
  await app.execute('window.__HALVANE__.event.emit("hvn-check-update", null)');
  await clickOn('#settingsView .st-update-btn');
  const seen = new Set();
  await app.waitFor(async () => {
    const text = await app.execute('return document.querySelector("#settingsView .st-update-btn").textContent');
    seen.add(text);
    return /^실패: /.test(await app.execute('return document.querySelector("#settingsView .st-update-status").textContent'));
  }, 30000);
  const mb = [...seen].filter((s) => /^\d+\.\d MB$/.test(s));
  assert.ok(mb.length >= 2, [...seen].join(' | '));
  assert.ok(mb.map((s) => parseFloat(s)).every((v) => v <= 3.3), mb.join());
  assert.equal(await app.execute('return document.querySelector("#settingsView .st-update-btn").textContent'), '업데이트');
  if (shots) {
    fs.mkdirSync(shots, { recursive: true });
    fs.writeFileSync(path.join(shots, 'settings-about.png'), Buffer.from(await app.client.session('GET', '/screenshot'), 'base64'));
  }
  assert.equal(downloads(), 1);
  await app.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))');
  await app.waitFor(() => app.execute('return document.getElementById("settingsView").hidden'));
});

test('a staged update is installed at a quiet moment, and a failed install is not downloaded again', async () => {
  // Nobody at the keyboard: the window is not the key window.
  if ((await app.run('return await window.__HALVANE__.window.getCurrent().isFocused();')).value !== false) {
    await app.execute('window.__HALVANE__.event.emit("hvn-focus", false)');
  }
  const staged = await app.run(`const u = await import('/js/settings/update-scheduler.js'); return await u.checkNow();`);
  assert.deepEqual(staged, { value: 'staged' });
  const after = await app.waitFor(async () => {
    const s = (await app.run(`const u = await import('/js/settings/update-scheduler.js'); return u.updateSchedulerState();`)).value;
    return !s.watching && !s.applying && s;
  }, 20000);
  assert.equal(downloads(), 2);
  const log = app.readLog();
  assert.ok(log.includes(`[update] quiet: installing ${NEW_VERSION}`), log.slice(-2000));
  assert.match(log, /\[update\] install failed: the update package/);
  // The watch stopped; the next pass waits for the back-off (one hour, then two).
  assert.deepEqual({ staged: after.stagedVersion, pending: after.checkPending, retryMs: after.retryMs },
    { staged: null, pending: true, retryMs: 2 * 60 * 60 * 1000 });
  assert.deepEqual(await app.invoke('update_staged'), { value: null });
  assert.equal(fs.readlinkSync(`/proc/${app.appPid()}/exe`), path.join(r, 'bin', 'halvane'));
});
