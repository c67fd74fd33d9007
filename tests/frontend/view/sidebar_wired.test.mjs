// The sidebar on the booted page with its seams wired as at start: the chosen PC's issues row shows
// the marks of the connected outside providers and, once the issues were loaded, the open count;
// in an agent VM's scope the workspaces "⋯" offers the VM import instead of adding a workspace.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

const BOOT = {
  consume_install_onboarding_reset: false,
  ui_state_load: null,
  ui_state_save: null,
  daemon_status: { paired: true, running: true, deviceId: 42 },
  update_check: { available: false },
  fetch_workspaces: [
    { id: 1, name: 'app', localPath: 'work/app', compute: 'local', hostDeviceId: 42 },
    { id: 2, name: 'seat', localPath: '.halvane/vm/linux/ws/seat', compute: 'local', hostDeviceId: 42 },
  ],
  fetch_me: { id: 7, nickname: 'kim' },
  fetch_devices: { devices: [{ id: 42, name: 'pc', isCurrent: true, online: true }], currentDeviceId: 42 },
  notif_list: { notifications: [] },
  back_api: { approvals: [] },
  notification_permission_state: 'granted',
  debug_log: null,
  preview_shield: null,
  path_exists: true,
  ports_local: { ports: [] },
  emulator_local: { phase: 'running' },
};

// The daemon's issue list, in the page; `window.__issueList` is what it answers.
const DAEMON = `(args) => {
  if (args.cmd === 'orch.issueList') return window.__issueList;
  return {};
}`;

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

async function boot() {
  await view.open('/__test__/blank.html');
  await view.execute('localStorage.clear(); localStorage.setItem("hvn.lang", "ko"); localStorage.setItem("hvn.setupDone.7", "1");');
  await view.open('/index.html', BOOT);
  await view.answerWith('orch_local', DAEMON);
  await view.waitFor(() => view.execute('return document.documentElement.dataset.booted === "1"'), 30000);
  await view.waitFor(() => view.execute('return !!document.querySelector(".sb-issues-row")'));
}

const issuesRow = () => view.execute(`const r = document.querySelector('.sb-issues-row');
  return r && { label: r.querySelector('.sb-issues-label').textContent,
    marks: [...r.querySelectorAll('.sb-issues-provider')].map((m) => m.dataset.provider + ':' + !!m.querySelector('svg')),
    count: r.querySelector('.sb-issues-count')?.textContent ?? null };`);

test('the issues row: provider marks of working outside sources, and the open count only once loaded', async () => {
  await boot();
  assert.deepEqual(await issuesRow(), { label: 'Tasks', marks: [], count: null }, 'nothing loaded yet: no count');
  await view.execute(`window.__issueList = { issues: [
      { id: 'a', status: 'todo', source: { provider: 'halvane' } }, { id: 'b', status: 'in_progress', source: { provider: 'github' } },
      { id: 'c', status: 'done', source: { provider: 'github' } }, { id: 'd', status: 'in_review', source: { provider: 'linear' } } ],
    sources: [{ provider: 'halvane', ok: true, cwd: 'work/app' }, { provider: 'github', ok: true, cwd: 'work/app' },
      { provider: 'linear', ok: false, cwd: 'work/app', error: 'AUTH' }, { provider: 'github', ok: true, cwd: 'work/other' },
      { provider: 'jira', ok: true, cwd: 'work/app' }] };`);
  await view.run('await (await import("/js/issues/issues-view.js")).refreshIssues(); return true;');
  await view.waitFor(async () => (await issuesRow())?.count !== null);
  assert.deepEqual(await issuesRow(), { label: 'Tasks', marks: ['github:true', 'jira:true'], count: '3' },
    'own issues carry no mark, a failing source none, a provider once; done issues are not counted');
  await view.screenshot('sidebar-issues-row');
  // A later load follows: all done, no outside source.
  await view.execute(`window.__issueList = { issues: [{ id: 'a', status: 'done', source: { provider: 'halvane' } }], sources: [] };`);
  await view.run('await (await import("/js/issues/issues-view.js")).refreshIssues(); return true;');
  await view.waitFor(async () => (await issuesRow())?.count === '0');
  assert.deepEqual((await issuesRow()).marks, []);
  // The row opens the issues place.
  await view.clickOn('.sb-issues-row');
  await view.waitFor(() => view.run(`return (await import('/js/core/store.js')).state.view === 'issues';`));
});

const menuLabels = () => view.execute(`return [...document.querySelectorAll('.sb-menu > *')].map((e) => e.textContent)`);

test('the workspaces "⋯": adding outside a VM, importing this PC\'s workspaces inside an agent VM\'s scope', async () => {
  await boot();
  await view.clickOn('.sb-section[data-section="workspaces"] .sb-more');
  await view.waitFor(async () => (await menuLabels()).length > 0);
  assert.deepEqual(await menuLabels(), ['워크스페이스 추가']);
  await view.keys('\uE00C');
  await view.waitFor(async () => (await menuLabels()).length === 0);
  await view.clickOn('.sb-vm[data-vm="linux"]');
  await view.waitFor(() => view.execute(`return [...document.querySelectorAll('.sb-ws-name')].map((e) => e.textContent).join() === 'seat'`));
  await view.clickOn('.sb-section[data-section="workspaces"] .sb-more');
  await view.waitFor(async () => (await menuLabels()).length > 0);
  assert.deepEqual(await menuLabels(), ['워크스페이스 가져오기']);
  await view.clickOn('.sb-menu > *');
  const rows = await view.waitFor(() => view.execute(`const m = document.querySelector('.vm-import-menu');
    return m && [...m.querySelectorAll('.vm-import-row')].map((b) => b.textContent);`));
  assert.deepEqual(rows, ['app'], 'this PC\'s workspaces outside any VM');
  const at = await view.execute(`const m = document.querySelector('.vm-import-menu').getBoundingClientRect();
    const b = document.querySelector('.sb-section[data-section="workspaces"] .sb-more').getBoundingClientRect();
    return [Math.round(m.left - b.left), Math.round(m.top - b.bottom)];`);
  assert.deepEqual(at, [0, 4], 'the menu opens under the "⋯"');
  await view.screenshot('sidebar-vm-import');
  assert.equal((await view.calls('back_api')).some((c) => /workspace/.test(JSON.stringify(c.args)) && c.args.method === 'POST'), false);
});

test('the open import menu follows the workspace list: a new workspace is offered, the row with the keyboard stays that row', async () => {
  await boot();
  await view.clickOn('.sb-vm[data-vm="linux"]');
  await view.waitFor(() => view.execute(`return [...document.querySelectorAll('.sb-ws-name')].map((e) => e.textContent).join() === 'seat'`));
  await view.clickOn('.sb-section[data-section="workspaces"] .sb-more');
  await view.waitFor(async () => (await menuLabels()).length > 0);
  await view.clickOn('.sb-menu > *');
  const importRows = () => view.execute(`const m = document.querySelector('.vm-import-menu');
    return m && [...m.querySelectorAll('.vm-import-row')].map((b) => b.textContent);`);
  await view.waitFor(async () => (await importRows())?.join() === 'app');
  await view.execute(`window.__appRow = document.querySelector('.vm-import-row');`);
  assert.equal(await view.execute('return document.activeElement === window.__appRow'), true);
  await view.answer('fetch_workspaces', [...BOOT.fetch_workspaces,
    { id: 3, name: 'lib', localPath: 'work/lib', compute: 'local', hostDeviceId: 42 }]);
  await view.run('await (await import("/js/workspace/workspaces.js")).loadWorkspaces(); return true;');
  await view.waitFor(async () => (await importRows())?.join() === 'app,lib');
  assert.deepEqual(await view.execute(`const row = document.querySelector('.vm-import-row');
    return [row === window.__appRow, document.activeElement === row];`), [true, true], 'the row drawn the same is the same element, with the keyboard');
  // The new row acts on its own folder.
  await view.clickOn('.vm-import-row:last-child');
  const sent = await view.waitFor(async () => (await view.calls('emulator_local')).find((c) => c.args.cmd === 'desktop.agent.ws.add'));
  assert.deepEqual(sent.args.args, { os: 'linux', path: 'work/lib' });
  await view.waitFor(() => view.execute('return !document.querySelector(".vm-import-menu")'));
});
