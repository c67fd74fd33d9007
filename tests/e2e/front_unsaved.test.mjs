// Editor text whose save fails, in the real app: the file tab's × asks (Escape keeps it, "Save
// again" asks again while the disk still refuses, "Close without saving" lets it go), choosing another
// PC and coming back shows the text still unsaved, every road to quit (the window's close, Ctrl+Shift+Q,
// the desktop menu's Quit, the tray's quit) is held by the guard, an update's restart and a language
// change ask first, and the guard, once the last file is written, closes and lets the quit go on.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { runProgram, startFakeTrayHost } from './harness.mjs';
import { press, sendKeys, startWorkspaceApp, typed } from './front_terminal_support.mjs';

// Another PC without workspaces: choosing it leaves no workspace view, so this one's editor goes.
const DEVICES = { devices: [{ id: 42, name: 'fake-pc', online: true }, { id: 77, name: 'desk', online: true }], currentDeviceId: 42 };
const LIST = [{ id: 'w1', name: 'proj', localPath: 'proj', hostDeviceId: 42, compute: 'local' }];
const ESCAPE = '\uE00C';
const END = '\uE010';

let session;
let app;
let proj;
let trayHost;
before(async () => {
  session = await startWorkspaceApp();
  app = session.app;
  proj = path.join(app.home, 'proj');
  fs.writeFileSync(path.join(proj, 'a.txt'), 'alpha\n');
  fs.writeFileSync(path.join(proj, 'b.txt'), 'beta\n');
});
after(async () => {
  await trayHost?.stop();
  await session?.stop();
});

const alive = (pid) => {
  try { return !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z '); } catch (_) { return false; }
};
// A folder in the file's place: every write fails, whoever runs the test (root included).
function breakFile(name) {
  const file = path.join(proj, name);
  fs.rmSync(file);
  fs.mkdirSync(file);
}
const read = (name) => { try { return fs.readFileSync(path.join(proj, name), 'utf8'); } catch (_) { return null; } };

// The file pane whose tab is labelled `name`.
const paneQuery = `const pane = [...document.querySelectorAll('#wsView .pane')].find((p) =>
  [...p.querySelectorAll('.pane-tab-label')].some((l) => l.textContent === args[0]));`;
async function clickIn(name, selector) {
  const at = await app.waitFor(async () => (await app.run(`${paneQuery}
    const e = pane && pane.querySelector(args[1]);
    if (!e || !e.getClientRects().length) return null;
    const r = e.getBoundingClientRect(); return [r.left + Math.min(20, r.width / 2), r.top + r.height / 2];`, [name, selector])).value, 10000);
  await app.client.click(Math.round(at[0]), Math.round(at[1]));
}
async function clickAt(selector) {
  const at = await app.waitFor(() => app.execute(`const e = document.querySelector(arguments[0]);
    if (!e || !e.getClientRects().length) return null;
    const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`, [selector]), 10000);
  await app.client.click(Math.round(at[0]), Math.round(at[1]));
}
const editorOf = (name) => app.run(`${paneQuery}
  const cm = pane && pane.querySelector('.ide-editor .CodeMirror');
  return cm ? { text: cm.CodeMirror.getValue(), unsaved: !!pane.querySelector('.pane-tab-unsaved') } : null;`, [name]).then((r) => r.value);
const dialog = (kind) => app.execute(`const d = document.querySelector('.' + arguments[0] + '-backdrop');
  return d && { text: d.querySelector('.modal-text').textContent, files: [...d.querySelectorAll('.quit-guard-files li')].map((li) => li.textContent),
    buttons: [...d.querySelectorAll('button')].map((b) => b.textContent) };`, [kind]);
async function choose(kind, act) {
  const at = await app.waitFor(() => app.execute(`const b = document.querySelector('.' + arguments[0] + '-backdrop [data-act="' + arguments[1] + '"]');
    if (!b) return null; const r = b.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`, [kind, act]), 10000);
  await app.client.click(Math.round(at[0]), Math.round(at[1]));
}
async function openFile(name) {
  const r = await app.run(`const { runUiCommandLocal } = await import('/js/channels/ui-channel.js');
    return await runUiCommandLocal('layoutSplit', { ws: 'proj', type: 'ide', path: args[0] });`, [name]);
  assert.equal(r.value?.ok, true, JSON.stringify(r));
  await app.waitFor(async () => (await editorOf(name))?.text === read(name), 15000);
}
// Types at the end of the file's first line; its save fails, so the tab keeps its unsaved mark.
async function typeUnsaved(name, text) {
  await clickIn(name, '.ide-editor .CodeMirror-line');
  await sendKeys(app, [...press(END), ...typed(text)]);
  await app.waitFor(async () => (await editorOf(name))?.unsaved === true, 5000);
  await app.waitFor(() => app.execute('const t = document.querySelector(".wv-toast:not([hidden])"); return !!t && t.textContent === "Save failed"'), 5000);
}
const CLOSE_TEXT = '1 file could not be saved. If you close it without saving, the changes will be lost.';
const GUARD = { text: '1 file has not been saved yet. If you quit now, the changes will be lost.', files: ['a.txt'], buttons: ['Cancel', 'Quit without saving'] };

test('a file whose save fails is never let go: the tab asks, another PC keeps it, every quit road is held, an update or a language change asks', async () => {
  await app.waitFor(() => app.execute('return document.documentElement.dataset.booted === "1"'), 30000);
  await session.backend.route({ method: 'GET', path: '/api/daemon/workspaces', body: JSON.stringify(LIST) });
  await session.backend.route({ method: 'GET', path: '/api/daemon/devices', body: JSON.stringify(DEVICES) });
  await app.run(`const { loadWorkspaces, loadDevices } = await import('/js/workspace/workspaces.js'); await loadWorkspaces(); await loadDevices();`);
  await app.waitFor(async () => (await app.run(`const { state } = await import('/js/core/store.js');
    return !!(state.ws.w1 && state.ws.w1.layout);`)).value, 20000);
  await app.waitFor(() => app.execute('return !!document.querySelector(\'.sb-pc[data-pc="77"]\')'), 10000);

  await openFile('a.txt');
  breakFile('a.txt');
  await typeUnsaved('a.txt', 'x');

  // The tab's ×: the save is tried again, then the dialog asks; Escape keeps the editor.
  await clickIn('a.txt', '.pane-tab-close');
  assert.deepEqual(await app.waitFor(() => dialog('unsaved-close'), 10000),
    { text: CLOSE_TEXT, files: ['a.txt'], buttons: ['Cancel', 'Close without saving', 'Save again'] });
  await sendKeys(app, press(ESCAPE));
  await app.waitFor(async () => (await dialog('unsaved-close')) === null, 5000);
  assert.deepEqual(await editorOf('a.txt'), { text: 'alphax\n', unsaved: true });
  // "Save again" while the disk still refuses asks again; Cancel keeps the editor.
  await clickIn('a.txt', '.pane-tab-close');
  await app.waitFor(() => dialog('unsaved-close'), 10000);
  await choose('unsaved-close', 'save');
  await app.waitFor(() => dialog('unsaved-close'), 10000);
  await choose('unsaved-close', 'cancel');
  await app.waitFor(async () => (await dialog('unsaved-close')) === null, 5000);
  assert.deepEqual(await editorOf('a.txt'), { text: 'alphax\n', unsaved: true });

  // "Close without saving" lets the text of another failing file go, and only it.
  await openFile('b.txt');
  breakFile('b.txt');
  await typeUnsaved('b.txt', 'y');
  await clickIn('b.txt', '.pane-tab-close');
  await app.waitFor(() => dialog('unsaved-close'), 10000);
  await choose('unsaved-close', 'discard');
  await app.waitFor(async () => (await editorOf('b.txt')) === null, 5000);
  assert.deepEqual((await app.run('return (await import("/js/ide/index.js")).ideDirtyPaths();')).value, ['proj/a.txt']);

  // Another PC and back: the workspace's editor shows the unsaved text again, still unsaved.
  await app.client.click(...(await app.execute(`const r = document.querySelector('.sb-pc[data-pc="77"]').getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`)));
  await app.waitFor(async () => (await app.run(`const { state } = await import('/js/core/store.js'); return state.activeDeviceId === 77;`)).value, 10000);
  // The workspace's view is gone with its editor (the other PC has no workspace to show).
  await app.waitFor(async () => (await editorOf('a.txt')) === null, 10000);
  assert.deepEqual((await app.run('return (await import("/js/ide/index.js")).ideDirtyPaths();')).value, ['proj/a.txt']);
  await app.client.click(...(await app.execute(`const r = document.querySelector('.sb-pc[data-pc="42"]').getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`)));
  assert.deepEqual(await app.waitFor(() => editorOf('a.txt'), 15000), { text: 'alphax\n', unsaved: true });

  // Every road to quit is held while the text is unsaved: the guard lists it and Cancel keeps the app.
  const pid = app.appPid();
  const found = await runProgram('xdotool', ['search', '--onlyvisible', '--name', '^Halvane$'], app.env);
  const win = found.stdout.trim().split('\n')[0];
  assert.ok(win, found.stderr);
  const roads = [
    ['the window\'s close (no tray)', () => app.run('await window.__HALVANE__.window.getCurrent().close(); return true;')],
    // Keys go in through the X server: WebDriver's key actions pass by the window's accelerators.
    ['Ctrl+Shift+Q', async () => {
      assert.equal((await runProgram('xdotool', ['windowfocus', '--sync', win], app.env)).code, 0);
      assert.equal((await runProgram('xdotool', ['key', 'ctrl+shift+q'], app.env)).code, 0);
    }],
    // A desktop shell that shows the application menu activates its entry over the bus.
    ['the desktop menu\'s Quit', async () => {
      const r = await runProgram('gdbus', ['call', '--session', '--dest', 'com.orbelle.halvane.pc',
        '--object-path', '/com/orbelle/halvane/pc', '--method', 'org.gtk.Actions.Activate', 'quit', '[]', '{}'], app.env);
      assert.equal(r.code, 0, r.stderr);
    }],
    ['the tray\'s quit', async () => {
      trayHost = await startFakeTrayHost(app.env);
      await app.waitFor(() => app.readLog().includes('[tray] 트레이 호스트 있음'), 10000);
      const menu = '/org/ayatana/NotificationItem/main/Menu';
      const gdbus = (args) => runProgram('gdbus', ['call', '--session', '--dest', 'com.orbelle.halvane.pc', '--object-path', menu, ...args], app.env);
      const layout = await gdbus(['--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]']);
      const id = [...layout.stdout.matchAll(/<\((\d+), \{'label': <'([^']*)'>/g)].find((m) => m[2] === '종료')?.[1];
      assert.ok(id, layout.stdout);
      assert.equal((await gdbus(['--method', 'com.canonical.dbusmenu.Event', '--', id, 'clicked', '<"">', '0'])).code, 0);
    }],
  ];
  const menuQuit = roads[2][1];
  for (const [name, quit] of roads) {
    await quit();
    assert.deepEqual(await app.waitFor(() => dialog('quit-guard'), 10000), GUARD, name);
    await choose('quit-guard', 'cancel');
    await app.waitFor(async () => (await dialog('quit-guard')) === null, 5000);
    assert.ok(alive(pid), name);
    assert.doesNotMatch(app.readLog(), /\[quit\] 정리 시작/, name);
  }

  // An update's restart and a language change (a reload) ask first, as closing the file does;
  // Cancel leaves the offer, the language, the page and the text as they were.
  await app.run('window.samePage = true; return true;');
  await app.run(`const { renderUpdateBanner } = await import('/js/boot/update-banner.js');
    const { applyNow } = await import('/js/settings/update-scheduler.js');
    renderUpdateBanner({ version: '9.9.9', apply: applyNow, defer: () => {}, staged: () => true }); return true;`);
  const applyButton = () => app.execute(`const b = document.querySelector('#updateBanner .btn.primary');
    return b && { text: b.textContent, disabled: b.disabled };`);
  const offered = await app.waitFor(applyButton, 5000);
  await clickAt('#updateBanner .btn.primary');
  assert.deepEqual(await app.waitFor(() => dialog('unsaved-close'), 10000),
    { text: CLOSE_TEXT, files: ['a.txt'], buttons: ['Cancel', 'Close without saving', 'Save again'] });
  await choose('unsaved-close', 'cancel');
  await app.waitFor(async () => (await dialog('unsaved-close')) === null, 5000);
  assert.deepEqual(await app.waitFor(async () => {
    const b = await applyButton();
    return b && !b.disabled && b;
  }, 5000), offered);
  assert.doesNotMatch(app.readLog(), /\[update\] install/);
  await app.run('(await import("/js/boot/update-banner.js")).renderUpdateBanner(null); return true;');

  await app.execute('window.__HALVANE__.event.emit("hvn-open-settings", null)');
  await clickAt('#settingsView .st-nav-row[data-key="appearance"]');
  const langShown = () => app.execute('return document.querySelector("#settingsView .st-lang .st-dd-btn")?.textContent ?? null');
  const lang = await app.waitFor(langShown, 5000);
  const stored = await app.execute('return localStorage.getItem("hvn.lang")');
  await clickAt('#settingsView .st-lang .st-dd-btn');
  await clickAt('#settingsView .st-lang.open .st-dd-item[data-value="ja"]');
  assert.deepEqual(await app.waitFor(() => dialog('unsaved-close'), 10000),
    { text: CLOSE_TEXT, files: ['a.txt'], buttons: ['Cancel', 'Close without saving', 'Save again'] });
  await choose('unsaved-close', 'cancel');
  await app.waitFor(async () => (await dialog('unsaved-close')) === null, 5000);
  assert.deepEqual(await app.execute('return [window.samePage, localStorage.getItem("hvn.lang")]'), [true, stored]);
  assert.equal(await app.waitFor(async () => ((await langShown()) === lang ? lang : null), 5000), lang);
  await app.execute('window.__HALVANE__.event.emit("hvn-open-settings", null)');
  assert.deepEqual((await app.run('return (await import("/js/ide/index.js")).ideDirtyPaths();')).value, ['proj/a.txt']);

  // The guard open while the last file gets written closes and lets the held quit go on.
  await menuQuit();
  await app.waitFor(() => dialog('quit-guard'), 10000);
  fs.rmdirSync(path.join(proj, 'a.txt'));
  fs.writeFileSync(path.join(proj, 'a.txt'), 'alpha\n');
  // (The editor's own save, as its autosave would make it while the dialog is open.)
  await app.run('for (const v of (await import("/js/ide/index.js")).liveViews()) await v.saveAll(); return true;').catch(() => {});
  await app.waitFor(() => !alive(pid), 10000);
  assert.equal(read('a.txt'), 'alphax\n');
});
