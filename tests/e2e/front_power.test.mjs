// The per-computer settings sheet in the real app: the task dashboard's computer button and the
// sidebar's computer menu open it for this computer, whose keep-awake card talks to the fake daemon's
// keep-awake layer even though the server's capability list leaves that layer out; clicks at
// on-screen positions, the daemon's change notice refreshes the card, Escape, the close button and
// a click outside close the sheet.
// HVN_SHOTS=<dir> keeps a screenshot of the sheet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { daemonControl, daemonLog } from './harness.mjs';
import { press, sendKeys, startWorkspaceApp } from './front_terminal_support.mjs';

let s;
before(async () => {
  s = await startWorkspaceApp({
    script: { tasks: { items: [], power: { active: false, reasons: [], keepAwake: false, lidClosed: false, setup: 'none', setupReads: 2 } } },
    routes: [{ method: 'GET', path: '/api/daemon/devices', body: JSON.stringify({
      devices: [{ id: 42, name: 'fake-pc', online: true }], currentDeviceId: 42,
    }) }, {
      // The server's capability list of this computer lags behind its application: no keep-awake.
      method: 'GET', path: '/api/daemon/status', body: JSON.stringify({
        success: true, data: { runners: [{ deviceId: 42, caps: ['task.v1'] }], serverCaps: ['task.v1'] },
      }),
    }],
  });
  await s.app.setWindowRect({ width: 1280, height: 860 });
  await s.app.execute(`localStorage.setItem('hvn.lang', 'ko'); window.__before = 1; setTimeout(() => location.reload(), 0); return true;`);
  await s.app.waitFor(() => s.app.execute('return window.__before === undefined && document.documentElement.dataset.booted === "1"'), 30000);
});
after(async () => { await s?.stop(); });

const app = () => s.app;
const requests = (cmd) => daemonLog(app().home, 'request').filter((e) => e.cmd === cmd)
  .map((e) => JSON.parse(Buffer.from(e.raw, 'base64').toString('utf8')).args);

async function click(selector, text = null) {
  const [x, y] = await app().waitFor(() => app().execute(`
    const hit = [...document.querySelectorAll(arguments[0])]
      .find((e) => e.getClientRects().length && (arguments[1] === null || e.textContent === arguments[1]));
    if (!hit) return null;
    const r = hit.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];`, [selector, text]), 15000);
  await app().client.click(x, y);
}

const card = () => app().execute(`const s = document.querySelector('.pw-sheet');
  if (!s) return null;
  const box = (a) => { const b = s.querySelector('[data-action="' + a + '"]'); return b && [b.checked, b.disabled]; };
  return { title: s.querySelector('.tk-sheet-title').textContent, keep: box('keep-awake'), lid: box('lid-closed'),
    lidBtn: s.querySelector('.pw-setup')?.textContent ?? null, lines: [...s.querySelectorAll('.pw-line')].map((e) => e.textContent),
    asked: !!document.querySelector('.tk-confirm') };`);

test('the dashboard\'s computer button opens the sheet; the toggles reach the daemon', async () => {
  await app().run(`(await import('/js/tasks/tasks-view.js')).openTasksDashboard({}); return true;`);
  await click('.tk-topbar .tk-pc');
  await app().waitFor(async () => (await card())?.keep !== null, 15000);
  assert.deepEqual(await app().run(`return (await import('/js/tasks/automations-api.js')).hostHasPower(42);`),
    { value: false }, 'the server\'s list was read and lacks keep-awake');
  assert.deepEqual(await card(), {
    title: 'PC 설정 · fake-pc', keep: [false, false], lid: [false, false], lidBtn: '설정하기', lines: ['지금: 잠자기 허용'], asked: false,
  });
  await click('.pw-sheet [data-action="keep-awake"]');
  await app().waitFor(async () => (await card()).keep.join() === 'true,false', 15000);
  assert.deepEqual(requests('power.set'), [{ keepAwake: true }]);

  // This computer's set-up needs no question: the password prompt is on this screen.
  await click('.pw-sheet [data-action="lid-closed"]');
  await app().waitFor(() => requests('power.setup').length === 1, 15000);
  assert.equal((await card()).asked, false);
  await app().waitFor(async () => (await card()).lid.join() === 'true,false', 20000);
  assert.deepEqual(requests('power.set'), [{ keepAwake: true }, { lidClosed: true }]);
  assert.equal((await card()).lidBtn, '해제');
  const daemon = await daemonControl(app().home, { op: 'tasks' });
  assert.deepEqual([daemon.power.setup, daemon.power.lidClosed], ['done', true]);
  if (process.env.HVN_SHOTS) {
    fs.mkdirSync(process.env.HVN_SHOTS, { recursive: true });
    const png = await app().client.session('GET', '/screenshot');
    fs.writeFileSync(path.join(process.env.HVN_SHOTS, 'power-sheet.png'), Buffer.from(png, 'base64'));
  }
});

test('the daemon\'s change notice refreshes the card; Escape closes the sheet', async () => {
  await daemonControl(app().home, { op: 'tasks', power: { active: true, reasons: ['task:a', 'task:b'] } });
  await daemonControl(app().home, { op: 'uiCommand', cmd: 'power.changed', params: { host: null } });
  await app().waitFor(async () => (await card()).lines[0] === '지금: 깨어 있음 · 작업 2개', 10000);
  await sendKeys(app(), press('\uE00C'));
  await app().waitFor(async () => (await card()) === null, 10000);
});

// A real right click at the centre of the first shown match.
async function rightClick(selector) {
  const [x, y] = await app().waitFor(() => app().execute(`
    const hit = [...document.querySelectorAll(arguments[0])].find((e) => e.getClientRects().length);
    if (!hit) return null;
    const r = hit.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];`, [selector]), 15000);
  const actions = [{ type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y), duration: 0 },
    { type: 'pointerDown', button: 2 }, { type: 'pointerUp', button: 2 }];
  await app().client.session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await app().client.session('DELETE', '/actions');
}

test('the sidebar\'s computer menu opens the sheet with its controls; the close button and a click outside close it', async () => {
  await app().run(`(await import('/js/tasks/tasks-view.js')).closeTasksDashboard(); return true;`);
  await app().waitFor(async () => (await app().run(`return (await import('/js/tasks/automations-api.js')).hostHasPower(42);`)).value === false, 15000);
  for (const closeBy of ['button', 'outside']) {
    await rightClick('.sb-pc[data-pc="42"]');
    await click('.sb-menu button', 'PC 설정');
    await app().waitFor(async () => (await card())?.keep !== null, 15000);
    const shown = await card();
    assert.deepEqual([shown.title, shown.keep, shown.lines], ['PC 설정 · fake-pc', [true, false], ['지금: 깨어 있음 · 작업 2개']]);
    if (closeBy === 'button') {
      if (process.env.HVN_SHOTS) {
        const png = await app().client.session('GET', '/screenshot');
        fs.writeFileSync(path.join(process.env.HVN_SHOTS, 'power-sheet-sidebar.png'), Buffer.from(png, 'base64'));
      }
      await click('.pw-sheet [data-action="close"]');
    } else {
      const r = await app().execute(`const r = document.querySelector('.pw-sheet .tk-sheet').getBoundingClientRect();
        return [r.left / 2, r.bottom + 40];`);
      await app().client.click(r[0], r[1]);
    }
    await app().waitFor(async () => (await card()) === null, 10000);
  }
});
