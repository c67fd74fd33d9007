// A new workspace on the scripted bridge, with real clicks: the PC chooser lists this PC first and
// the other online PCs (not the offline one, nor a cloud runner); a target PC no longer listed
// falls back to it. The column browser of another PC lists only folders (a folder that cannot be
// listed shows none), follows the clicked folder, creates a new folder in the home column and
// reloads it, opens a folder already registered without asking the backend, registers another,
// and keeps the sheet with its button back when that fails. Each leaves nothing behind.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

const DEVICES = { devices: [
  { id: 1, name: 'pc', online: true, platform: 'linux' },
  { id: 2, name: 'Mac <b>', online: true, platform: 'macos' },
  { id: 3, name: 'Old', online: false },
  { id: 4, name: 'Cloud', online: true, runnerKind: 'cloud' },
  { id: 5, name: 'Phone', online: true, role: 'viewer' },
] };

// Another PC's home: `code` holds `app`; `code/app` cannot be listed; files are no folders.
const FS = `({ path }) => {
  const home = [{ name: 'code', path: 'code', dir: true }, { name: 'notes.txt', path: 'notes.txt', dir: false },
    ...(window.__made || []).map((n) => ({ name: n, path: n, dir: true }))];
  if (path === '') return { items: home };
  if (path === 'code') return { items: [{ name: 'app', path: 'code/app', dir: true }] };
  throw new Error('EACCES: no');
}`;

let view;
before(async () => {
  view = await ViewHarness.start();
  await view.open('/__test__/blank.html', { debug_log: null, ui_state_save: null, preview_shield: null, fetch_devices: DEVICES });
  await view.answerWith('remote_fs_list', FS);
  await view.answerWith('remote_fs_mkdir', `({ path }) => { (window.__made ||= []).push(path); return { ok: true }; }`);
  await view.answerWith('fetch_workspaces', `() => window.__list`);
  await view.run(`
    await new Promise((resolve) => {
      const link = Object.assign(document.createElement('link'), { rel: 'stylesheet', href: '/styles.css', onload: resolve });
      document.head.appendChild(link);
    });
    localStorage.setItem('hvn.lang', 'ko');
    const { state } = await import('/js/core/store.js');
    window.__list = [{ id: 'w-app', name: 'app', compute: 'local', localPath: 'code/app/', hostDeviceId: 2 }];
    Object.assign(state, { paired: true, daemon: { deviceId: 1 }, currentDeviceId: 1, wsStale: null, workspaces: [...window.__list] });
    window.__nw = await import('/js/workspace/new-workspace.js');
    return true;`);
  await view.trackListeners();
});
after(async () => { if (view) await view.stop(); });

const shown = () => view.execute(`const c = document.querySelector('.nw-card');
  if (!c) return null;
  const texts = (sel) => [...c.querySelectorAll(sel)].map((e) => e.textContent);
  return c.classList.contains('nw-browser')
    ? { path: c.querySelector('.nw-path').textContent,
      cols: [...c.querySelectorAll('.nw-col')].map((col) => [...col.children].map((e) => e.textContent + (e.classList.contains('selected') ? '*' : ''))) }
    : { title: c.querySelector('.nw-title').textContent, rows: texts('.nw-row').map((t, i) => t) };`);
async function clickText(selector, text) {
  const at = await view.waitFor(() => view.execute(`const e = [...document.querySelectorAll(arguments[0])].find((x) => x.textContent === arguments[1]);
    if (!e) return null; const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];`, [selector, text]), 5000);
  await view.client.click(at[0], at[1]);
}
const state = () => view.run(`const { state } = await import('/js/core/store.js');
  return { active: state.activeWsId, view: state.view, ids: state.workspaces.map((w) => w.id) };`);
const created = async () => (await view.calls('remote_ws_create')).map((c) => c.args);

test('the PC chooser lists this PC first and the other online PCs; a target no longer listed falls back to it', async () => {
  await view.markListeners();
  await view.run(`await window.__nw.openNewWorkspace(9); return true;`);
  assert.deepEqual(await shown(), { title: '어느 PC에 만들까요?', rows: ['pc (이 PC)linux', 'Mac <b>macos'] });
  await view.keys(['\uE00C']);
  await view.waitFor(async () => (await shown()) === null, 5000);
  assert.deepEqual(await view.leftovers(), { listeners: [], bodyChildren: [] });
  // This PC's row opens the native folder chooser (here cancelled).
  await view.answer('dialog.open', null);
  await view.run(`await window.__nw.openNewWorkspace(); return true;`);
  await clickText('.nw-row .nw-row-name', 'pc (이 PC)');
  await view.waitFor(async () => (await view.calls('dialog.open')).length === 1, 5000);
  assert.equal(await shown(), null);
});

test('the column browser lists folders, follows a click, and makes a new folder in the home column', async () => {
  await view.run(`await window.__nw.openNewWorkspace(); return true;`);
  await clickText('.nw-row .nw-row-name', 'Mac <b>');
  await view.waitFor(async () => (await shown())?.cols?.[0]?.length === 1, 5000);
  assert.deepEqual(await shown(), { path: 'Mac <b> / 홈', cols: [['code']] });
  assert.deepEqual((await view.calls('remote_fs_list')).map((c) => c.args), [{ path: '', hostDeviceId: 2 }]);
  await clickText('.nw-item', 'code');
  await view.waitFor(async () => (await shown()).cols.length === 2 && (await shown()).cols[1][0] === 'app', 5000);
  await clickText('.nw-item', 'app');
  await view.waitFor(async () => (await shown()).cols[2]?.[0] === '하위 폴더 없음', 5000);
  assert.deepEqual(await shown(), { path: 'Mac <b> / code / app', cols: [['code*'], ['app✓*'], ['하위 폴더 없음']] });
  await view.screenshot('new-workspace-columns');
  // Back in the home column: the columns after it go, and a new folder goes at the home level.
  await clickText('.nw-item', 'code');
  await view.waitFor(async () => (await shown()).cols.length === 2 && (await shown()).cols[1][0] === 'app', 5000);
  await view.run(`await window.__nw.closeNewWorkspace(); await window.__nw.openNewWorkspace(2); return true;`);
  await view.waitFor(async () => (await shown())?.cols?.[0]?.[0] === 'code', 5000);
  await clickText('.nw-btn', '+ 새 폴더');
  await view.waitFor(() => view.execute('return document.activeElement === document.querySelector(".nw-col .nw-field");'), 5000);
  await view.keys('site', ['\uE007']);
  await view.waitFor(async () => (await shown()).cols[0].join() === 'code,site', 5000);
  assert.deepEqual((await view.calls('remote_fs_mkdir')).map((c) => c.args), [{ path: 'site', hostDeviceId: 2 }]);
  // Escape in the field leaves the folder unmade and the sheet open.
  await clickText('.nw-btn', '+ 새 폴더');
  await view.waitFor(() => view.execute('return document.activeElement === document.querySelector(".nw-col .nw-field");'), 5000);
  await view.keys('x', ['\uE00C']);
  await view.waitFor(() => view.execute('return !document.querySelector(".nw-field");'), 5000);
  assert.equal((await view.calls('remote_fs_mkdir')).length, 1);
  assert.notEqual(await shown(), null);
});

test('designating a folder: one already registered opens without the backend, another is registered, a failure keeps the sheet', async () => {
  await view.markListeners();
  await view.run(`window.__nw.closeNewWorkspace(); await window.__nw.openNewWorkspace(2); return true;`);
  await clickText('.nw-item', 'code');
  await clickText('.nw-item', 'app');
  await view.waitFor(async () => (await shown()).path === 'Mac <b> / code / app', 5000);
  await clickText('.nw-btn', '이 폴더로 지정');
  await view.waitFor(async () => (await shown()) === null, 5000);
  assert.deepEqual([await state(), await created()], [{ active: 'w-app', view: 'workspace', ids: ['w-app'] }, []]);

  await view.answerWith('remote_ws_create', `() => { throw new Error('HTTP 500: boom'); }`);
  await view.run(`await window.__nw.openNewWorkspace(2); return true;`);
  await clickText('.nw-item', 'code');
  await view.waitFor(async () => (await shown()).path === 'Mac <b> / code', 5000);
  await clickText('.nw-btn', '이 폴더로 지정');
  await view.waitFor(async () => (await created()).length === 1, 5000);
  await view.waitFor(() => view.execute(`const b = [...document.querySelectorAll('.nw-btn')].at(-1); return !b.disabled && b.textContent === '이 폴더로 지정';`), 5000);
  assert.notEqual(await shown(), null);

  await view.answerWith('remote_ws_create', `({ path, hostDeviceId }) => {
    const w = { id: 'w-code', name: 'code', compute: 'local', localPath: path };
    window.__list = [...window.__list, { ...w, hostDeviceId }];
    return w;
  }`);
  await clickText('.nw-btn', '이 폴더로 지정');
  await view.waitFor(async () => (await shown()) === null, 5000);
  assert.deepEqual((await created()).at(-1), { path: 'code', hostDeviceId: 2 });
  assert.deepEqual(await state(), { active: 'w-code', view: 'workspace', ids: ['w-app', 'w-code'] });
  assert.equal(await view.run(`const { state } = await import('/js/core/store.js'); return state.workspaces.find((w) => w.id === 'w-code').hostDeviceId;`), 2);
  const left = await view.leftovers();
  assert.deepEqual(left.bodyChildren, []);
});
