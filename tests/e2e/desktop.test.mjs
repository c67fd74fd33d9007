// The running app on the desktop (with a tray host): close and reopen, later launches and
// pairing links, the tray's quit guard, sleep and wake from the login manager, the URL opener,
// launch at login, the application menu, and keys that must reach the page.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import {
  APP_BIN, AppSession, BUILD_DIR, runProgram as run, startFakeTrayHost, startScriptedPeer, stopChild,
} from './harness.mjs';

const SOURCE_DIR = path.resolve(new URL('../..', import.meta.url).pathname);

// A private bus standing in for the system bus.
async function startPrivateBus(dir) {
  const conf = path.join(dir, 'system-bus.conf');
  fs.writeFileSync(conf, '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n' +
    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
    `<busconfig><type>session</type><listen>unix:dir=${dir}</listen><auth>EXTERNAL</auth>` +
    '<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/>' +
    '</policy></busconfig>\n');
  const proc = spawn('dbus-daemon', [`--config-file=${conf}`, '--nofork', '--nopidfile', '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    proc.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.split('\n')[0]);
    });
    proc.on('exit', (code) => reject(new Error('dbus-daemon exited with ' + code)));
  });
  return { proc, address };
}

// The fake login manager on that bus; send('sleep' | 'wake') resolves once the signal is out.
const startFakeLogind = (address) => startScriptedPeer('fake_logind', ['--address', address], { ack: 'sent ' });

const alive = (pid) => {
  try { return !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z '); } catch (_) { return false; }
};

describe('the app on the desktop', () => {
  let app;
  let root;
  let bus;
  let logind;
  let launched;
  let trayHost;

  // Starts collecting an event's payloads in the page.
  const collect = (name) => app.run(`
    window.__seen = window.__seen || {};
    if (!window.__seen[args[0]]) {
      window.__seen[args[0]] = [];
      await window.__HALVANE__.event.listen(args[0], (e) => window.__seen[args[0]].push(e.payload));
    }
    return true;`, [name]);
  const seen = async (name) => (await app.execute('return (window.__seen || {})[arguments[0]] || []', [name]));
  const bridge = (body, args = []) => app.run(body, args);
  const isVisible = async () => (await bridge('return await window.__HALVANE__.window.getCurrent().isVisible();')).value;
  const gdbus = (args) => run('gdbus', ['call', '--session', '--dest', 'com.orbelle.halvane.pc', ...args], app.env);
  const menuAction = (name) => gdbus(['--object-path', '/com/orbelle/halvane/pc', '--method', 'org.gtk.Actions.Activate',
    '--', name, '[]', '{}']);

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnd-'));
    const home = path.join(root, 'home');
    // The desktop's handlers: a fake browser for web links and the built app for its own links.
    const apps = path.join(home, '.local', 'share', 'applications');
    fs.mkdirSync(apps, { recursive: true });
    fs.writeFileSync(path.join(apps, 'fake-browser.desktop'), '[Desktop Entry]\nType=Application\nName=Fake Browser\n' +
      `Exec=${path.join(SOURCE_DIR, 'tests', 'support', 'fake_launcher.sh')} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n');
    fs.copyFileSync(path.join(BUILD_DIR, 'share', 'applications', 'com.orbelle.halvane.pc.desktop'),
      path.join(apps, 'com.orbelle.halvane.pc.desktop'));
    fs.mkdirSync(path.join(home, '.config'), { recursive: true });
    fs.writeFileSync(path.join(home, '.config', 'mimeapps.list'), '[Default Applications]\n' +
      'x-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/https=fake-browser.desktop\n' +
      'x-scheme-handler/halvane-pc=com.orbelle.halvane.pc.desktop\n');
    launched = path.join(root, 'launched.txt');
    const busDir = path.join(root, 'sysbus');
    fs.mkdirSync(busDir);
    bus = await startPrivateBus(busDir);
    logind = await startFakeLogind(bus.address);
    app = await AppSession.start({
      home,
      perUserDir: true,
      env: { DBUS_SYSTEM_BUS_ADDRESS: bus.address, HVN_FAKE_LAUNCHER_OUT: launched },
    });
    // A tray host on the app's session bus: closing the main window then hides the app.
    trayHost = await startFakeTrayHost(app.env);
    await app.waitFor(() => app.readLog().includes('[tray] 트레이 호스트 있음'));
  });

  after(async () => {
    if (app) await app.stop();
    if (trayHost) await trayHost.stop();
    if (logind) await stopChild(logind.proc);
    if (bus) await stopChild(bus.proc);
    fs.rmSync(root, { recursive: true, force: true });
  });

  test('closing the main window hides it; a later launch shows it again and exits 0', async () => {
    const pid = app.appPid();
    assert.equal(await isVisible(), true);
    await bridge('await window.__HALVANE__.window.getCurrent().close(); return true;');
    await app.waitFor(async () => (await isVisible()) === false);
    assert.ok(alive(pid));
    const second = await run(APP_BIN, [], app.env);
    assert.equal(second.code, 0, second.stderr);
    await app.waitFor(isVisible);
    assert.ok(alive(pid));
  });

  test('a later launch with a pairing link delivers exactly one deep-link-pair', async () => {
    await collect('deep-link-pair');
    const link = 'halvane-pc://pair?code=a%2Fb&code=x+y&server=https%3A%2F%2Fh.example%2F';
    const second = await run(APP_BIN, [link], app.env);
    assert.equal(second.code, 0, second.stderr);
    await app.waitFor(async () => (await seen('deep-link-pair')).length >= 1);
    await sleep(500);
    assert.deepEqual(await seen('deep-link-pair'), [{ code: 'x y', server: 'https://h.example/' }]);
    assert.deepEqual(await bridge('return await window.__HALVANE__.deepLink.getCurrent();'), { value: [link] });
  });

  test('the desktop opens halvane-pc links with the app', async () => {
    await collect('deep-link-pair');
    const before = (await seen('deep-link-pair')).length;
    const opened = await run('gio', ['open', 'halvane-pc://pair?code=via-gio'], app.env);
    assert.equal(opened.code, 0, opened.stderr);
    await app.waitFor(async () => (await seen('deep-link-pair')).length > before, 10000);
    assert.deepEqual((await seen('deep-link-pair')).slice(before), [{ code: 'via-gio', server: null }]);
  });

  test('the tray quit is held while the editor is dirty', async () => {
    await collect('hvn-quit-guard');
    assert.deepEqual(await app.invoke('set_ide_dirty', { dirty: true }), { value: null });
    const menuPath = '/org/ayatana/NotificationItem/main/Menu';
    const layout = await gdbus(['--object-path', menuPath, '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]']);
    assert.equal(layout.code, 0, layout.stderr);
    const labels = [...layout.stdout.matchAll(/<\((\d+), \{'label': <'([^']*)'>/g)].map((m) => [m[2], Number(m[1])]);
    assert.deepEqual(labels.map((l) => l[0]), ['Halvane 열기', '설정…', '업데이트 확인…', '종료']);
    const quitId = labels.find((l) => l[0] === '종료')[1];
    const click = () => gdbus(['--object-path', menuPath, '--method', 'com.canonical.dbusmenu.Event', '--',
      String(quitId), 'clicked', '<"">', '0']);
    for (let i = 1; i <= 2; i++) {
      assert.equal((await click()).code, 0);
      await app.waitFor(async () => (await seen('hvn-quit-guard')).length === i);
    }
    assert.deepEqual(await seen('hvn-quit-guard'), ['tray', 'tray']);
    await sleep(300);
    assert.ok(alive(app.appPid()));
    assert.ok(!app.readLog().includes('[quit] 정리 시작'));
    assert.deepEqual(await app.invoke('set_ide_dirty', { dirty: false }), { value: null });
  });

  test('the login manager\'s sleep and wake reach the page and standard error in order', async () => {
    await collect('hvn-power');
    await logind.send('sleep');
    await logind.send('wake');
    await app.waitFor(async () => (await seen('hvn-power')).length >= 2);
    await sleep(300);
    assert.deepEqual(await seen('hvn-power'), [{ kind: 'willSleep' }, { kind: 'didWake' }]);
    await app.waitFor(() => app.driverLog.includes('[power] didWake\n'));
    assert.match(app.driverLog, /\[power\] willSleep\n[\s\S]*\[power\] didWake\n/);
  });

  test('the opener refuses file URLs and opens web links with the default browser', async () => {
    const refused = await bridge('return await window.__HALVANE__.opener.openUrl("file:///etc/passwd");');
    assert.ok(refused.error, JSON.stringify(refused));
    assert.deepEqual(await bridge('return await window.__HALVANE__.opener.openUrl("https://example.test/a?b=1");'), { value: null });
    await app.waitFor(() => fs.existsSync(launched) && fs.readFileSync(launched, 'utf8').includes('\n'), 5000);
    assert.equal(fs.readFileSync(launched, 'utf8'), 'https://example.test/a?b=1\n');

    // Link clicks: a new-window link goes to the browser, a plain one stays (and goes nowhere).
    await app.execute(`
      for (const [id, target] of [['plain', ''], ['blank', '_blank']]) {
        const a = document.createElement('a');
        a.id = id; a.href = 'https://example.test/' + id; a.textContent = id;
        if (target) a.target = target;
        // Above the page's own overlays (the login gate covers an unpaired app).
        a.style.cssText = 'display:block;position:relative;z-index:2147483647;font-size:30px;padding:10px';
        document.body.prepend(a);
      }
      return true;`);
    const href = await app.execute('return location.href');
    for (const id of ['plain', 'blank']) {
      const el = await fetch(`${app.base}/session/${app.sessionId}/element`, {
        method: 'POST', headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ using: 'css selector', value: '#' + id }),
      }).then((r) => r.json());
      const ref = Object.values(el.value)[0];
      const clicked = await fetch(`${app.base}/session/${app.sessionId}/element/${ref}/click`, {
        method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}',
      }).then((r) => r.json());
      assert.equal(clicked.value, null, JSON.stringify(clicked));
    }
    await app.waitFor(() => fs.readFileSync(launched, 'utf8').includes('blank'), 5000);
    await sleep(300);
    assert.equal(fs.readFileSync(launched, 'utf8'), 'https://example.test/a?b=1\nhttps://example.test/blank\n');
    assert.equal(await app.execute('return location.href'), href);
  });

  test('launch at login writes and removes the autostart entry', async () => {
    const file = path.join(app.home, '.config', 'autostart', 'com.orbelle.halvane.pc.desktop');
    const call = (name) => bridge(`return await window.__HALVANE__.autostart.${name}();`);
    assert.deepEqual(await call('isEnabled'), { value: false });
    assert.deepEqual(await call('enable'), { value: null });
    assert.match(fs.readFileSync(file, 'utf8'), new RegExp(`\\nExec="${APP_BIN}"\\n`));
    assert.deepEqual(await call('isEnabled'), { value: true });
    assert.deepEqual(await call('disable'), { value: null });
    assert.equal(fs.existsSync(file), false);
    assert.deepEqual(await call('isEnabled'), { value: false });
  });

  test('Ctrl+Q, Ctrl+H, Ctrl+M and Ctrl+C reach the page', async () => {
    await app.execute(`
      window.__keys = [];
      window.addEventListener('keydown', (e) => { if (e.ctrlKey && e.key !== 'Control') window.__keys.push(e.key.toLowerCase()); }, true);
      return true;`);
    const found = await run('xdotool', ['search', '--onlyvisible', '--name', '^Halvane$'], app.env);
    const win = found.stdout.trim().split('\n')[0];
    assert.ok(win, found.stderr);
    assert.equal((await run('xdotool', ['windowfocus', '--sync', win], app.env)).code, 0);
    assert.equal((await run('xdotool', ['mousemove', '--window', win, '600', '700', 'click', '1'], app.env)).code, 0);
    const typed = await run('xdotool', ['key', '--delay', '50', 'ctrl+q', 'ctrl+h', 'ctrl+m', 'ctrl+c'], app.env);
    assert.equal(typed.code, 0, typed.stderr);
    await app.waitFor(async () => (await app.execute('return window.__keys.length')) >= 4);
    assert.deepEqual(await app.execute('return window.__keys'), ['q', 'h', 'm', 'c']);
    assert.ok(alive(app.appPid()));
    assert.equal(await isVisible(), true);
  });

  test('files dragged over the main window arrive as hvn-drag, a drop with its staged paths', async () => {
    await collect('hvn-drag');
    const file = path.join(app.home, 'dropped file.txt');
    fs.writeFileSync(file, 'hello');
    const source = spawn(path.join(BUILD_DIR, 'tests', 'support', 'drag_source'), [file],
      { env: app.env, stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      await new Promise((resolve) => source.stdout.once('data', resolve));
      const xdo = (...args) => run('xdotool', args, app.env);
      // Presses on the source (top-left of the screen), moves over the main window, then either
      // drops there or comes back and lets go over the source.
      const drag = async (drop) => {
        const before = (await seen('hvn-drag')).length;
        await xdo('mousemove', '45', '45');
        await xdo('mousedown', '1');
        const route = [[55, 55], [80, 80], [300, 250], [500, 350], [600, 400]];
        for (const [x, y] of drop ? route : [...route, [300, 250], [45, 45]]) {
          await xdo('mousemove', String(x), String(y));
          await sleep(80);
        }
        await xdo('mouseup', '1');
        const last = drop ? 'drop' : 'leave';
        await app.waitFor(async () => (await seen('hvn-drag')).slice(before).some((e) => e.kind === last), 5000);
        await sleep(300);
        return (await seen('hvn-drag')).slice(before);
      };

      const dropped = await drag(true);
      const kinds = dropped.map((e) => e.kind);
      assert.equal(kinds[0], 'enter');
      assert.equal(kinds.at(-1), 'drop');
      assert.ok(kinds.slice(1, -1).every((k) => k === 'over') && kinds.length >= 3, kinds.join());
      assert.deepEqual(Object.keys(dropped[0]).sort(), ['kind', 'paths', 'x', 'y']);
      assert.deepEqual(dropped[0].paths, [file]);
      assert.deepEqual(Object.keys(dropped[1]).sort(), ['kind', 'x', 'y']);
      const drop = dropped.at(-1);
      // The pointer (600, 400) on screen is inside the view, whose window stands at (100, 100).
      assert.deepEqual([drop.x, drop.y], [500, 300]);
      assert.equal(drop.paths.length, 1);
      // HOME lies in the temporary area here, so the file was staged into the per-user directory.
      assert.ok(drop.paths[0].endsWith('/dropped file.txt'), drop.paths[0]);
      assert.equal(fs.readFileSync(drop.paths[0], 'utf8'), 'hello');

      const left = await drag(false);
      assert.deepEqual([left[0].kind, left.at(-1).kind], ['enter', 'leave']);
      assert.deepEqual(left.at(-1), { kind: 'leave' });
      assert.ok(!left.some((e) => e.kind === 'drop'));
    } finally {
      await stopChild(source);
    }
  });

  test('the page\'s alert, confirm and prompt are native dialogs; only confirm and prompt wait', async () => {
    // xdotool matches names without case: GTK's own 1x1 helper windows ("halvane") count too, so
    // a dialog is the window that was not there before it opened.
    const windows = async () => (await run('xdotool', ['search', '--onlyvisible', '--name', '^Halvane$'], app.env))
      .stdout.trim().split('\n').filter(Boolean);
    // Waits for the dialog that opened since `before` and answers it with keys.
    const answer = async (before, ...keys) => {
      const dialog = await app.waitFor(async () => (await windows()).find((w) => !before.includes(w)));
      assert.equal((await run('xdotool', ['windowfocus', '--sync', dialog], app.env)).code, 0);
      for (const k of keys) {
        const typed = await run('xdotool', k.startsWith('type:') ? ['type', k.slice(5)] : ['key', k], app.env);
        assert.equal(typed.code, 0, typed.stderr);
      }
      await app.waitFor(async () => !(await windows()).includes(dialog));
    };
    const ask = async (script, ...keys) => {
      const before = await windows();
      await app.execute(`window.__r = 'pending'; setTimeout(() => { window.__r = ${script}; }, 10); return true;`);
      await answer(before, ...keys);
      return app.waitFor(async () => {
        const r = await app.execute('return window.__r');
        return r === 'pending' ? undefined : { r };
      });
    };
    assert.deepEqual(await ask('confirm("삭제할까요?")', 'Return'), { r: true });
    assert.deepEqual(await ask('confirm("삭제할까요?")', 'Escape'), { r: false });
    assert.deepEqual(await ask('prompt("이름", "")', 'type:abc', 'Return'), { r: 'abc' });
    assert.deepEqual(await ask('prompt("이름", "x")', 'Escape'), { r: null });

    // alert lets the page go on while its message is still up.
    const before = await windows();
    await app.execute('window.__a = "before"; setTimeout(() => { alert("알림"); window.__a = "after"; }, 10); return true;');
    await app.waitFor(async () => (await app.execute('return window.__a')) === 'after');
    assert.equal((await windows()).length, before.length + 1);
    await answer(before, 'Return');
  });

  // Held while the editor has unsaved text like every road to quit (the shell tests show that).
  test('the application menu hides and shows the app, and its Quit ends it through the clean-up', async () => {
    assert.equal((await menuAction('hide')).code, 0);
    await app.waitFor(async () => (await isVisible()) === false);
    assert.equal((await menuAction('show-all')).code, 0);
    await app.waitFor(isVisible);

    const pid = app.appPid();
    await menuAction('quit');
    await app.waitFor(() => !alive(pid), 30_000);
    assert.match(app.readLog(), /\[quit\] 정리 시작\n[\s\S]*\[quit\] 정리 끝\n/);
  });
});
