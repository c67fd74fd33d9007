// The app's lifetime against what happens around it: memory over many large events, closing the
// main window with and without a tray host, a lost display, a crashed web process.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { describe, test } from 'node:test';
import { AppSession, childProcesses, emitMemorySeries, installLayout, startFakeTrayHost } from './harness.mjs';

const alive = (pid) => {
  try { return !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z '); } catch (_) { return false; }
};

// Starts collecting an event's payloads in the page; seen() answers them.
async function collect(app, name) {
  await app.run(`
    window.__seen = window.__seen || {};
    window.__seen[args[0]] = [];
    await window.__HALVANE__.event.listen(args[0], (e) => window.__seen[args[0]].push(e.payload));
    return true;`, [name]);
  return async () => app.execute('return window.__seen[arguments[0]]', [name]);
}

const count = (text, part) => text.split(part).length - 1;
const closeMain = (app) => app.run('await window.__HALVANE__.window.getCurrent().close(); return true;');
const isVisible = async (app) => (await app.run('return await window.__HALVANE__.window.getCurrent().isVisible();')).value;

test('the app\'s memory levels off over repeated 1 MiB events', async () => {
  const app = await AppSession.start();
  try {
    // 10 rounds of 25 events; the first three rounds warm up, the rest must not grow.
    const series = await emitMemorySeries(app, 10, 25);
    const plateau = series[3];
    const end = series[series.length - 1];
    const ratio = end / plateau;
    console.log(`resident memory (MiB): ${series.map((x) => x.toFixed(0)).join(' ')}; end / plateau ${ratio.toFixed(2)}`);
    assert.ok(ratio < 1.25, `end / plateau ${ratio.toFixed(2)} (${series.map((x) => x.toFixed(0)).join(' ')})`);
  } finally {
    await app.stop();
  }
});

describe('closing the main window', () => {
  test('without a tray host asks to exit: held while the editor is dirty, then the app quits', async () => {
    const app = await AppSession.start({ perUserDir: true });
    try {
      const pid = app.appPid();
      await app.waitFor(() => app.readLog().includes('[tray] 트레이 호스트 없음'));
      const guards = await collect(app, 'hvn-quit-guard');
      assert.deepEqual(await app.invoke('set_ide_dirty', { dirty: true }), { value: null });
      await closeMain(app);
      await app.waitFor(async () => (await guards()).length === 1);
      assert.deepEqual(await guards(), ['exit-request']);
      assert.match(app.readLog(), /\[quit\] 종료 요청 보류 — 미저장 IDE 변경\(확인 창\)\n/);
      assert.equal(await isVisible(app), true);
      assert.ok(alive(pid));

      assert.deepEqual(await app.invoke('set_ide_dirty', { dirty: false }), { value: null });
      await closeMain(app).catch(() => {});
      await app.waitFor(() => !alive(pid), 5000);
      assert.match(app.readLog(), /\[quit\] 종료 요청 code=None\n[\s\S]*\[quit\] 정리 시작\n[\s\S]*\[quit\] 정리 끝\n/);
    } finally {
      await app.stop();
    }
  });

  test('with a tray host hides the app; once the host is gone a close quits', async () => {
    const app = await AppSession.start({ perUserDir: true });
    const host = await startFakeTrayHost(app.env);
    try {
      const pid = app.appPid();
      await app.waitFor(() => app.readLog().includes('[tray] 트레이 호스트 있음'));
      await closeMain(app);
      await app.waitFor(async () => (await isVisible(app)) === false);
      await sleep(300);
      assert.ok(alive(pid));
      assert.ok(!app.readLog().includes('[quit]'), app.readLog());

      // The watcher stays but reports no host: the icon shows nowhere.
      await app.run('await window.__HALVANE__.window.getCurrent().show(); return true;');
      await host.send('host off');
      await app.waitFor(() => count(app.readLog(), '[tray] 트레이 호스트 없음') === 2);
      await host.send('host on');
      await app.waitFor(() => count(app.readLog(), '[tray] 트레이 호스트 있음') === 2);
      await host.stop();
      await app.waitFor(() => count(app.readLog(), '[tray] 트레이 호스트 없음') === 3);
      await closeMain(app).catch(() => {});
      await app.waitFor(() => !alive(pid), 5000);
      assert.match(app.readLog(), /\[quit\] 종료 요청 code=None\n[\s\S]*\[quit\] 정리 끝\n/);
    } finally {
      await host.stop();
      await app.stop();
    }
  });
});

test('losing the display runs the exit clean-up and stops the daemon', async () => {
  const layout = installLayout();
  const app = await AppSession.start({ binary: path.join(layout, 'bin', 'halvane'), perUserDir: true });
  try {
    const pid = app.appPid();
    const paired = await app.invoke('daemon_pair', { code: 'ABC-123', server: 'http://127.0.0.1:9' });
    assert.ok(!paired.error, paired.error);
    const daemon = await app.waitFor(() => childProcesses(pid).find((c) => c.cmd.includes('@halvane/daemon')), 10000);
    app.xvfb.proc.kill('SIGKILL');
    await app.waitFor(() => !alive(pid), 8000);
    await app.waitFor(() => !alive(daemon.pid), 2000);
    assert.match(app.readLog(), /\[quit\] 정리 시작\n[\s\S]*\[quit\] 정리 끝\n/);
    assert.ok(!app.readLog().includes('강제 종료'), app.readLog());
  } finally {
    await app.stop();
    fs.rmSync(layout, { recursive: true, force: true });
  }
});

describe('a crashed web process', () => {
  const webProcess = (pid) => childProcesses(pid).find((c) => c.cmd.includes('WebKitWebProcess'));

  test('reloads the app page, whose boot reaches the bridge again; a fourth crash within a minute stays', async () => {
    const app = await AppSession.start({ perUserDir: true });
    try {
      const pid = app.appPid();
      // The page's boot calls the bridge (debug_log "[ui] boot"); the driver's session ends with
      // the web process, so the reloaded page is watched through the log.
      const boots = () => count(app.readLog(), '[ui] boot');
      assert.equal(boots(), 1);
      for (let i = 1; i <= 3; i++) {
        const before = webProcess(pid);
        assert.ok(before, 'web process found');
        process.kill(before.pid, 'SIGKILL');
        await app.waitFor(() => count(app.readLog(), '앱 페이지 다시 불러옴') === i, 5000);
        await app.waitFor(() => boots() === i + 1, 10000);
        assert.notEqual(webProcess(pid).pid, before.pid);
      }
      process.kill(webProcess(pid).pid, 'SIGKILL');
      await app.waitFor(() => app.readLog().includes('다시 불러오지 않음'), 5000);
      await sleep(1000);
      assert.equal(boots(), 4);
      assert.ok(alive(pid));
    } finally {
      await app.stop();
    }
  });
});
