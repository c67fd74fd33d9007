// The whole update round trip: an older build of the app, signed for a throwaway key and pointed
// at a local update server, installed as a release's .tar.gz installs, downloads and installs a
// package of this build's install folder and comes back as this build. Before that, the same
// install into a folder that holds a file of the user's is refused, and the file stays.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { AppSession, BUILD_DIR } from './harness.mjs';
import { buildOldApp, run, startUpdateServer, OLD_VERSION, NEW_VERSION } from './update_support.mjs';

const REPLACED = '앱 번들 교체 감지 — 로컬 계정 및 암호화 키 유지';

describe('update install and restart', () => {
  let root;
  let r;
  let home;
  let server;
  let app;
  let restartedPid;

  before(async () => {
    const old = await buildOldApp();
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnup-'));
    // The new package: this build's install folder as a release makes it, signed as a release
    // signs it.
    const stage = path.join(root, 'stage');
    const top = `halvane-${NEW_VERSION}`;
    run('cmake', ['--install', BUILD_DIR, '--prefix', path.join(stage, top)],
      { env: { ...process.env, HVN_PACKAGE_KIND: 'tar' } });
    const pkg = path.join(root, 'new.tar.gz');
    run('tar', ['-czf', pkg, '-C', stage, top]);
    run('minisign', ['-S', '-s', old.sec, '-m', pkg, '-t', `halvane ${NEW_VERSION} new.tar.gz`]);
    const body = fs.readFileSync(pkg);
    const signature = fs.readFileSync(`${pkg}.minisig`).toString('base64');
    // The installed app: the same install folder with the older executable.
    r = path.join(root, 'R');
    fs.cpSync(path.join(stage, top), r, { recursive: true, verbatimSymlinks: true });
    fs.copyFileSync(old.bin, path.join(r, 'bin', 'halvane'));

    server = await startUpdateServer({ port: old.port, body, signature });
    home = path.join(root, 'home');
    fs.mkdirSync(path.join(home, '.halvane'), { recursive: true, mode: 0o700 });
    app = await AppSession.start({ binary: path.join(r, 'bin', 'halvane'), home });
  });

  after(async () => {
    if (restartedPid) {
      try {
        process.kill(restartedPid, 'SIGTERM');
      } catch (_) { /* already gone */ }
    }
    await app?.stop().catch(() => {});
    server?.close();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  test('the installation names its own program in the desktop entry it writes', async () => {
    const entry = path.join(home, '.local', 'share', 'applications', 'com.orbelle.halvane.pc.desktop');
    const text = await app.waitFor(() => fs.existsSync(entry) && fs.readFileSync(entry, 'utf8'), 10000);
    assert.match(text, new RegExp(`^Exec=${path.join(r, 'bin', 'halvane')} %u$`, 'm'));
    assert.match(text, /^MimeType=x-scheme-handler\/halvane-pc;$/m);
  });

  test('an install into a folder that holds a file of the user\'s is refused, and the file stays', async () => {
    assert.deepEqual(await app.invoke('app_version'), { value: OLD_VERSION });
    server.offered = true;  // until then the server has nothing newer, so the boot goes on
    const check = await app.invoke('update_check');
    assert.equal(check.value?.available, true, JSON.stringify(check));
    assert.equal(check.value.version, NEW_VERSION);
    const download = await app.invoke('update_download');
    assert.equal(download.error, undefined, JSON.stringify(download));
    assert.equal(server.requests.filter((u) => u === '/pkg/new.tar.gz').length, 1);

    const notes = path.join(r, 'notes.txt');
    fs.writeFileSync(notes, 'mine');
    const ino = fs.statSync(path.join(r, 'bin', 'halvane')).ino;
    const refused = await app.invoke('update_install');
    assert.match(String(refused.error), /only a folder that holds Halvane alone updates itself.*notes\.txt/, JSON.stringify(refused));
    assert.equal(fs.readFileSync(notes, 'utf8'), 'mine');
    assert.equal(fs.statSync(path.join(r, 'bin', 'halvane')).ino, ino);
    assert.deepEqual(await app.invoke('app_version'), { value: OLD_VERSION });
    fs.rmSync(notes);
  });

  test('installs the package and the same process comes back as the new version', async () => {
    const pid = app.appPid();
    const oldIno = fs.statSync(path.join(r, 'bin', 'halvane')).ino;
    // The answer may not come back: the page goes away with the process image.
    app.invoke('update_install').catch(() => {});
    const bin = path.join(r, 'bin', 'halvane');
    await app.waitFor(() => app.readLog().split('[ui] boot').length - 1 >= 2, 30000);
    restartedPid = pid;
    assert.equal(fs.readlinkSync(`/proc/${pid}/exe`), bin);
    assert.notEqual(fs.statSync(bin).ino, oldIno);
    // The new process recorded itself at start-up, as an authorized update rather than a replacement.
    const st = fs.statSync(bin, { bigint: true });
    const fingerprint = `${st.dev}:${st.ino}:${st.size}:${st.mtimeNs / 1000000000n}`;
    await app.waitFor(() => fs.readFileSync(path.join(home, '.halvane', 'pc-install.json'), 'utf8').includes(fingerprint), 10000);
    assert.equal(fs.readFileSync(path.join(home, '.halvane', 'pc-install.json'), 'utf8'),
      `{"authorizedVersion":null,"fingerprint":"${fingerprint}","version":"${NEW_VERSION}"}`);
    assert.equal(app.readLog().includes(REPLACED), false);
    // The old tree is gone; only the swapped-in R is left beside the package.
    assert.deepEqual(fs.readdirSync(root).sort(), ['R', 'home', 'new.tar.gz', 'new.tar.gz.minisig', 'stage']);
  });

  test('the installed program answers the new version', async () => {
    // The driver's session does not survive the re-execution: end the restarted process and
    // drive the installed program afresh.
    if (restartedPid) {
      process.kill(restartedPid, 'SIGTERM');
      await app.waitFor(() => {
        try {
          return /^State:\s+Z/m.test(fs.readFileSync(`/proc/${restartedPid}/status`, 'utf8'));
        } catch (_) {
          return true;
        }
      }, 10000);
      restartedPid = null;
    }
    await app.stop().catch(() => {});
    app = await AppSession.start({ binary: path.join(r, 'bin', 'halvane'), home });
    assert.deepEqual(await app.invoke('app_version'), { value: NEW_VERSION });
  });
});
