// The running app, driven through its main view: window, bridge, dispatcher texts, UI state,
// the quit guard and shutdown.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { AppSession, childProcesses, runProgram } from './harness.mjs';

describe('the main window and the bridge', () => {
  let app;
  before(async () => { app = await AppSession.start(); });
  after(async () => { await app.stop(); });

  test('is titled Halvane and cannot be made smaller than 720 x 480', async () => {
    assert.equal(await app.title(), 'Halvane');
    await app.setWindowRect({ width: 300, height: 200 });
    const size = await app.waitFor(async () => {
      const r = await app.execute('return [window.innerWidth, window.innerHeight]');
      return r[0] < 1200 ? r : null;
    });
    assert.ok(size[0] >= 720 && size[1] >= 480, `inner size ${size}`);
  });

  test('answers app_version through the bridge', async () => {
    assert.deepEqual(await app.invoke('app_version'), { value: '0.1.422' });
  });

  test('answers unknown names and argument errors with the exact texts', async () => {
    const cases = [
      ['app_version ', {}, 'Command app_version  not found'],
      ['APP_VERSION', {}, 'Command APP_VERSION not found'],
      ['debug_log', {}, 'invalid args `msg` for command `debug_log`: command debug_log missing required key msg'],
      ['set_ide_dirty', { dirty: 'yes' },
        'invalid args `dirty` for command `set_ide_dirty`: invalid type: string "yes", expected a boolean'],
      ['set_ide_dirty', { dirty: 'a\0b\u200b\n' },
        'invalid args `dirty` for command `set_ide_dirty`: invalid type: string "a\\0b\\u{200b}\\n", expected a boolean'],
      ['set_ide_dirty', { dirty: 1 },
        'invalid args `dirty` for command `set_ide_dirty`: invalid type: integer `1`, expected a boolean'],
      ['ui_state_save', { State: 1 },
        'invalid args `state` for command `ui_state_save`: command ui_state_save missing required key state'],
    ];
    for (const [cmd, args, text] of cases) {
      assert.deepEqual(await app.invoke(cmd, args), { error: text }, cmd);
    }
  });

  test('saves and loads the UI state with the exact bytes', async () => {
    const file = path.join(app.home, '.halvane', 'pc-ui.json');
    await app.uiStateSettled();
    assert.deepEqual(await app.invoke('ui_state_save', { state: { b: 1, a: [] } }), { value: null });
    assert.equal(fs.readFileSync(file, 'utf8'), '{\n  "a": [],\n  "b": 1\n}');
    assert.equal(fs.statSync(path.dirname(file)).mode & 0o777, 0o700);
    assert.deepEqual(await app.invoke('ui_state_load'), { value: { a: [], b: 1 } });
  });

  test('events emitted by a page come back to it in order', async () => {
    const got = await app.run(`
      const seen = [];
      const off = await window.__HALVANE__.event.listen('probe', (e) => seen.push(e.payload));
      for (let i = 0; i < 20; i++) await window.__HALVANE__.event.emit('probe', { i });
      const end = Date.now() + 3000;
      while (seen.length < 20 && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
      off();
      return seen.map((p) => p.i);`);
    assert.deepEqual(got.value, Array.from({ length: 20 }, (_, i) => i));
  });

  test('a foreign frame cannot reach the bridge', async () => {
    const got = await app.run(`
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts';
      frame.srcdoc = '<script>' +
        'const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.hvn;' +
        'const hasGlobal = !!window.__HALVANE__;' +
        'const p = h ? h.postMessage(JSON.stringify({t: "guess", k: "cmd", n: "app_version", a: {}})) : Promise.resolve(null);' +
        'p.then((r) => parent.postMessage({hasGlobal, reply: r}, "*"), (e) => parent.postMessage({hasGlobal, reply: String(e)}, "*"));' +
        '<' + '/script>';
      const answer = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data), { once: true }));
      document.body.appendChild(frame);
      return await answer;`);
    assert.equal(got.value.hasGlobal, false);
    assert.notEqual(got.value.reply, null);
    assert.ok(!String(got.value.reply).includes('0.1.422'), JSON.stringify(got.value));
  });

  test('the main view does not leave the app pages', async () => {
    const before = await app.execute('return location.href');
    await app.execute('location.href = "http://127.0.0.1:9/"; return true');
    await new Promise((r) => setTimeout(r, 500));
    const afterHref = await app.waitFor(() => app.execute('return document.readyState === "complete" && location.href'));
    assert.equal(afterHref, before);
    assert.ok(afterHref.startsWith('halvane://app/'));
  });
});

describe('the web inspector', () => {
  test('toggleDevtools docks the calling view\'s inspector in its window and closes it again', async () => {
    const app = await AppSession.start();
    try {
      const toggle = () => app.run('return await window.__HALVANE__.webview.toggleDevtools();');
      const height = () => app.execute('return window.innerHeight');
      // The inspector's page runs in a web process of its own.
      const pages = () => childProcesses(app.appPid()).filter((c) => c.cmd.includes('WebKitWebProcess')).length;
      const before = { height: await height(), pages: pages() };
      assert.deepEqual(await toggle(), { value: null });
      await app.waitFor(async () => pages() === before.pages + 1 && (await height()) < before.height);
      assert.deepEqual(await toggle(), { value: null });
      await app.waitFor(async () => pages() === before.pages && (await height()) === before.height);
    } finally {
      await app.stop();
    }
  });
});

describe('quitting', () => {
  const alive = (pid) => {
    try { return !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z '); } catch (_) { return false; }
  };

  test('a quit without code is held while the editor is dirty', async () => {
    const app = await AppSession.start({ perUserDir: true });
    try {
      assert.deepEqual(await app.invoke('set_ide_dirty', { dirty: true }), { value: null });
      // Closing the last window asks to exit without a code. (The driver then ends its browser.)
      await app.closeWindow().catch(() => {});
      await app.waitFor(() => app.readLog().includes('[quit] 종료 요청 보류 — 미저장 IDE 변경(확인 창)'), 5000);
      assert.ok(!app.readLog().includes('[quit] 정리 시작'), app.readLog());
    } finally {
      await app.stop();
    }
  });

  // Keys go in through the X server (xdotool): WebDriver's key actions reach the page directly and
  // pass by the window's accelerators.
  test('Ctrl+Shift+Q quits, held while the editor is dirty; Ctrl+Q stays with the page', async () => {
    const app = await AppSession.start({ perUserDir: true });
    try {
      const pid = app.appPid();
      await app.execute(`window.__keys = [];
        window.addEventListener('keydown', (e) => {
          if (e.ctrlKey && e.key !== 'Control' && e.key !== 'Shift') window.__keys.push((e.shiftKey ? 'shift+' : '') + e.key.toLowerCase());
        }, true);
        return true;`);
      const found = await runProgram('xdotool', ['search', '--onlyvisible', '--name', '^Halvane$'], app.env);
      const win = found.stdout.trim().split('\n')[0];
      assert.ok(win, found.stderr);
      assert.equal((await runProgram('xdotool', ['windowfocus', '--sync', win], app.env)).code, 0);
      const key = async (combo) => assert.equal((await runProgram('xdotool', ['key', combo], app.env)).code, 0);
      const pageKeys = () => app.execute('return window.__keys');
      const guardShown = () => app.execute('return !!document.querySelector(".quit-guard-backdrop")');

      // Ctrl+Q belongs to the terminals: the page gets it and the app stays.
      await key('ctrl+q');
      await app.waitFor(async () => (await pageKeys()).length === 1);
      assert.deepEqual(await pageKeys(), ['q']);

      // With unsaved editor changes the key shows the guard instead of quitting, and the page never
      // sees the key itself (the Ctrl+Q behind it shows when every earlier key has arrived).
      assert.deepEqual(await app.invoke('set_ide_dirty', { dirty: true }), { value: null });
      await key('ctrl+shift+q');
      await app.waitFor(guardShown, 5000);
      await key('ctrl+q');
      await app.waitFor(async () => (await pageKeys()).length >= 2);
      assert.deepEqual(await pageKeys(), ['q', 'q']);
      const held = app.readLog();
      assert.match(held, /\[quit\] 종료 요청 보류 — 미저장 IDE 변경\(확인 창\)\n/);
      assert.doesNotMatch(held, /\[quit\] 정리 시작/);
      assert.ok(alive(pid));

      // Nothing unsaved: the same key ends the app through the clean-up.
      assert.deepEqual(await app.invoke('set_ide_dirty', { dirty: false }), { value: null });
      await key('ctrl+shift+q');
      await app.waitFor(() => !alive(pid), 5000);
      assert.match(app.readLog(), /\[quit\] 종료 요청 code=None\n[\s\S]*\[quit\] 정리 시작\n[\s\S]*\[quit\] 정리 끝\n/);
    } finally {
      await app.stop();
    }
  });

  test('the menu\'s Quit, chosen in the desktop\'s menu, is held like its key while the editor is dirty', async () => {
    const app = await AppSession.start({ perUserDir: true });
    try {
      const pid = app.appPid();
      // A desktop shell that shows the menu activates the entry's action over the bus.
      const choose = async () => {
        const chosen = await runProgram('gdbus', ['call', '--session', '--dest', 'com.orbelle.halvane.pc',
          '--object-path', '/com/orbelle/halvane/pc', '--method', 'org.gtk.Actions.Activate', 'quit', '[]', '{}'], app.env);
        assert.equal(chosen.code, 0, chosen.stderr);
      };
      assert.deepEqual(await app.invoke('set_ide_dirty', { dirty: true }), { value: null });
      await choose();
      await app.waitFor(() => app.execute('return !!document.querySelector(".quit-guard-backdrop")'), 5000);
      const held = app.readLog();
      assert.match(held, /\[quit\] 종료 요청 보류 — 미저장 IDE 변경\(확인 창\)\n/);
      assert.doesNotMatch(held, /\[quit\] 정리 시작/);
      assert.ok(alive(pid));

      // Nothing unsaved: the same entry ends the app through the clean-up.
      assert.deepEqual(await app.invoke('set_ide_dirty', { dirty: false }), { value: null });
      await choose();
      await app.waitFor(() => !alive(pid), 5000);
      assert.match(app.readLog(), /\[quit\] 종료 요청 code=None\n[\s\S]*\[quit\] 정리 시작\n[\s\S]*\[quit\] 정리 끝\n/);
    } finally {
      await app.stop();
    }
  });

  test('SIGTERM runs the clean-up and ends the process', async () => {
    const app = await AppSession.start({ perUserDir: true });
    try {
      const pid = app.appPid();
      assert.ok(pid, 'app process found');
      process.kill(pid, 'SIGTERM');
      await app.waitFor(() => !alive(pid), 5000);
      const log = app.readLog();
      assert.match(log, /\[quit\] 정리 시작\n[\s\S]*\[quit\] 정리 끝\n/);
    } finally {
      await app.stop();
    }
  });
});
