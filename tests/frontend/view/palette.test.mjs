// The command palette, the key dispatch, the ⌃B prefix and the shortcut screen on the whole page
// over the scripted bridge, driven with real keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

const BOOT = {
  consume_install_onboarding_reset: false,
  ui_state_load: null,
  ui_state_save: null,
  daemon_status: { paired: true, running: true, deviceId: 42 },
  update_check: { available: false },
  fetch_workspaces: [],
  fetch_me: { id: 7, nickname: 'kim' },
  fetch_devices: { devices: [], currentDeviceId: 42 },
  notif_list: { notifications: [] },
  back_api: { approvals: [] },
  notification_permission_state: 'granted',
  debug_log: null,
  preview_shield: null,
  update_appearance: null,
};

const CTRL = '\uE009';
const SHIFT = '\uE008';
const ENTER = '\uE007';
const ESC = '\uE00C';

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

async function boot({ clear = true } = {}) {
  await view.open('/__test__/blank.html');
  if (clear) await view.execute('localStorage.clear(); localStorage.setItem("hvn.lang", "ko"); localStorage.setItem("hvn.setupDone.7", "1");');
  await view.open('/index.html', BOOT);
  await view.waitFor(() => view.execute('return document.documentElement.dataset.booted === "1"'), 30000);
}


const collapsed = () => view.execute('return document.querySelector(".shell")?.classList.contains("sb-collapsed")');


test('Ctrl+Shift+P opens the palette; a fuzzy command term finds the command and Enter runs it', async () => {
  await boot();
  await view.keys([CTRL, SHIFT, 'p']);
  await view.waitFor(() => view.execute('return document.activeElement?.classList.contains("palette-input")'));
  assert.equal(await view.execute('return document.querySelector(".palette-empty")?.textContent'), '워크스페이스를 먼저 열어 주세요');
  await view.keys('> sdbr');
  await view.waitFor(() => view.execute('return document.querySelector(".palette-row.selected")?.dataset.key === "cmd:sidebar.toggle"'));
  const rows = await view.execute('return [...document.querySelectorAll(".palette-row")].map((r) => r.dataset.key)');
  assert.equal(rows[0], 'cmd:sidebar.toggle');
  assert.equal(await view.execute('return document.querySelector(".palette-row.selected .palette-hint").textContent'), 'Ctrl+Shift+B');
  await view.screenshot('palette');
  assert.equal(await collapsed(), false);
  await view.keys(ENTER);
  await view.waitFor(async () => (await collapsed()) === true);
  assert.equal(await view.execute('return !!document.querySelector(".palette-backdrop")'), false, 'the palette closed before running');

  // A command that is not usable here is listed dimmed and Enter on it does nothing.
  await view.keys([CTRL, SHIFT, 'p'], '> ws.addTerminal');
  await view.waitFor(() => view.execute('return document.querySelector(".palette-row")?.dataset.key === "cmd:ws.addTerminal"'));
  assert.equal(await view.execute('return document.querySelector(".palette-row").classList.contains("disabled")'), true);
  await view.keys(ENTER);
  assert.equal(await view.execute('return !!document.querySelector(".palette-backdrop")'), true);
  await view.keys(ESC);
  await view.waitFor(() => view.execute('return !document.querySelector(".palette-backdrop")'));
});

test('⌃B then ? shows every prefix key; ⌃B then b runs the sidebar command', async () => {
  await boot();
  await view.keys([CTRL, 'b']);
  await view.waitFor(() => view.execute('return !!document.querySelector(".prefix-hint")'));
  await view.keys('?');
  await view.waitFor(() => view.execute('return !!document.querySelector(".prefix-help")'));
  const help = await view.execute('return [...document.querySelectorAll(".prefix-help-list kbd")].map((k) => k.textContent)');
  assert.deepEqual(help.slice(-2), ['1–8', 'Ctrl+B'], 'the prefix is written as this platform writes keys');
  assert.equal(help.length, 20);
  assert.deepEqual(await view.execute(`const c = document.querySelector('.prefix-help');
    return [c.querySelector('.prefix-help-head kbd').textContent, c.querySelector('.prefix-help-list span:last-child').textContent];`),
  ['Ctrl+B', '터미널로 Ctrl+B 보내기']);
  await view.keys('x');
  await view.waitFor(() => view.execute('return !document.querySelector(".prefix-help")'));
  await view.keys([CTRL, 'b'], 'b');
  await view.waitFor(async () => (await collapsed()) === true);
});

test('a shortcut recorded on the shortcut screen is uploaded, and still works after a restart', async () => {
  await boot();
  await view.run(`
    const host = document.createElement('div');
    host.id = 'scHost';
    host.style.cssText = 'position:fixed;left:20px;top:20px;width:600px;height:600px;overflow:auto;z-index:3000;background:var(--elevated);padding:12px';
    document.body.append(host);
    const { renderShortcutsInto } = await import('/js/palette/shortcuts-view.js');
    window.__stopShortcuts = renderShortcutsInto(host);`);
  const row = await view.execute(`const label = document.querySelector('#scHost .sc-row[data-id="sidebar.toggle"] .sc-label');
    label.scrollIntoView({ block: 'center' });
    const r = label.getBoundingClientRect();
    return [r.x + 4, r.y + r.height / 2];`);
  await view.client.click(row[0], row[1]);
  await view.waitFor(() => view.execute('return !!document.querySelector("#scHost .sc-row.recording")'));
  await view.keys([CTRL, SHIFT, 'k']);
  await view.waitFor(() => view.execute('return document.querySelector(\'#scHost .sc-row[data-id="sidebar.toggle"] .sc-keys\').textContent === "CtrlShiftK"'));
  assert.equal(await collapsed(), false, 'the recorded key ran nothing');
  assert.equal(await view.execute('return localStorage.getItem("hvn.shortcuts")'), '{"sidebar.toggle":"Mod+Shift+K"}');
  await view.waitFor(async () => (await view.calls('update_appearance')).length === 1);
  assert.deepEqual((await view.calls('update_appearance'))[0].args, { appearance: { shortcuts: { 'sidebar.toggle': 'Mod+Shift+K' } } });
  await view.screenshot('shortcuts');
  await view.execute('window.__stopShortcuts();');

  await boot({ clear: false });
  await view.keys([CTRL, SHIFT, 'b']);
  await view.keys([CTRL, SHIFT, 'k']);
  await view.waitFor(async () => (await collapsed()) === true);
  await view.keys([CTRL, SHIFT, 'k']);
  await view.waitFor(async () => (await collapsed()) === false);
});

test('the open palette follows the store: an agent that starts waiting is listed, and the selected row and the rows drawn the same stay', async () => {
  await view.open('/__test__/blank.html');
  await view.execute('localStorage.clear(); localStorage.setItem("hvn.lang", "ko"); localStorage.setItem("hvn.setupDone.7", "1");');
  await view.open('/index.html', {
    ...BOOT,
    fetch_workspaces: [{ id: 1, name: 'app', localPath: 'work/app', compute: 'local', hostDeviceId: 42 }],
    fetch_devices: { devices: [{ id: 42, name: 'pc', isCurrent: true, online: true }], currentDeviceId: 42 },
    fs_tree: [{ name: 'a.js', path: 'work/app/a.js' }, { name: 'b.js', path: 'work/app/b.js' }, { name: 'c.js', path: 'work/app/c.js' }],
    path_exists: true,
  });
  await view.waitFor(() => view.execute('return document.documentElement.dataset.booted === "1"'), 30000);
  await view.run('(await import("/js/workspace/workspaces.js")).setActive(1); return true;');
  await view.waitFor(() => view.run('return (await import("/js/core/store.js")).activeWs()?.id === 1;'));
  await view.keys([CTRL, SHIFT, 'p']);
  const keys = () => view.execute('return [...document.querySelectorAll(".palette-row")].map((r) => r.dataset.key)');
  const selected = () => view.execute('return [...document.querySelectorAll(".palette-row.selected")].map((r) => r.dataset.key)');
  await view.waitFor(async () => (await keys()).includes('file:c.js'));
  // The user moves down to b.js.
  for (let i = 0; i < 10 && (await selected())[0] !== 'file:b.js'; i += 1) await view.keys('\uE015');
  assert.deepEqual(await selected(), ['file:b.js']);
  await view.execute(`window.__drawn = new Map([...document.querySelectorAll('.palette-list > *')].map((r) => [r.dataset.key, r]));`);
  const agent = (ev) => view.run('(await import("/js/core/store.js")).setAgentState(arguments[0]); return true;',
    [{ cwd: 'work/app', win: 3, agent: 'claude', hostDeviceId: 42, ...ev }]);
  const drawnSame = () => view.execute(`return [...document.querySelectorAll('.palette-list > [data-key]')]
    .filter((r) => window.__drawn.has(r.dataset.key)).every((r) => window.__drawn.get(r.dataset.key) === r);`);

  await agent({ state: 'permission', at: 1 });
  await view.waitFor(async () => (await keys())[0] === 'agent:work/app|3');
  assert.equal(await view.execute('return document.querySelector(".palette-row .palette-hint").textContent'), '승인 대기');
  assert.deepEqual(await selected(), ['file:b.js'], 'the selection stays with its row');
  assert.equal(await drawnSame(), true, 'rows drawn the same are the same elements');
  assert.deepEqual((await keys()).filter((k) => k.startsWith('file:')), ['file:a.js', 'file:b.js', 'file:c.js']);
  await view.screenshot('palette-agent-listed');

  await agent({ state: 'working', at: 2 });
  await view.waitFor(() => view.execute('return document.querySelector(".palette-row .palette-hint")?.textContent === "작업 중"'));
  assert.deepEqual(await selected(), ['file:b.js']);
  assert.equal(await drawnSame(), true);
  await agent({ state: 'gone' });
  await view.waitFor(async () => !(await keys()).includes('agent:work/app|3'));
  assert.deepEqual(await selected(), ['file:b.js']);
  // Enter runs the row that stayed selected.
  await view.keys(ENTER);
  await view.waitFor(() => view.execute('return !document.querySelector(".palette-backdrop")'));
  await view.waitFor(async () => (await view.calls('fs_read')).some((c) => c.args.rel === 'work/app/b.js'));
  // Closed, it no longer follows: a later change draws nothing.
  await agent({ state: 'permission', at: 3 });
  await view.run('await new Promise((r) => setTimeout(r, 50)); return true;');
  assert.equal(await view.execute('return document.querySelectorAll(".palette-row").length'), 0);
});
