// The orchestration sheet in the shipped engine, on this PC's daemon behind the scripted relay:
// each worker card shows its agent's logo (the name as its tooltip), or the terminal glyph for a
// worker whose agent is unknown or missing; outside text stays text; a click spans the refresh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ViewHarness } from './harness.mjs';

const CLOCK = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '../support/fake_clock.mjs'), 'utf8');

const NOW = Date.now();
const RUN = {
  id: 'r1', state: 'active', goal: 'Ship it', createdAt: NOW - 60000,
  coordinator: { cwd: 'proj', tid: null },
  workers: [
    { dispatchId: 'd1', agent: 'claude', title: 'Write the API', state: 'ready', uiState: 'working', placement: 'same', createdAt: NOW - 50000 },
    { dispatchId: 'd2', agent: 'codex', title: 'Tests', state: 'ready', uiState: 'working', placement: 'worktree', createdAt: NOW - 40000 },
    { dispatchId: 'd3', agent: 'my-own-cli', title: 'Docs', state: 'ready', uiState: 'working', placement: 'same', createdAt: NOW - 30000 },
    { dispatchId: 'd4', title: '<b>Review</b>', state: 'ready', uiState: 'working', placement: 'same', createdAt: NOW - 20000 },
  ],
  tasks: [],
  gates: [],
};

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

test('worker cards show the agent\'s logo, not its name as text; an unknown agent gets the terminal glyph', async () => {
  await view.open('/__test__/blank.html', { debug_log: null, ui_state_save: null, preview_shield: null });
  await view.answerWith('orch_local', `(a) => (a.cmd === 'orch.list' ? { runs: [${JSON.stringify(RUN)}], notes: [], sessions: [] } : {})`);
  await view.run(`
    await new Promise((resolve) => {
      const link = Object.assign(document.createElement('link'), { rel: 'stylesheet', href: '/styles.css', onload: resolve });
      document.head.appendChild(link);
    });
    localStorage.setItem('hvn.lang', 'ko');
    const store = await import('/js/core/store.js');
    Object.assign(store.state, { paired: true, daemon: { deviceId: 1 }, currentDeviceId: 1,
      devices: [{ id: 1, name: 'pc', isCurrent: true, online: true }] });
    const orch = await import('/js/orch/orch-view.js');
    await orch.refreshOrchHost(1);
    orch.openOrchSheet({ host: 1, runId: 'r1' });
    return true;`);
  const cards = await view.waitFor(() => view.execute(`const cards = [...document.querySelectorAll('.orch-sheet .orch-worker')];
    return cards.length === 4 && cards.map((c) => {
      const a = c.querySelector('.orch-agent');
      const svg = a.querySelector('svg');
      return [c.dataset.dispatch, a.textContent, a.title, svg ? svg.getAttribute('class') : null, c.querySelector('.orch-worker-title').textContent];
    });`));
  const terminalGlyph = 'ic';
  assert.deepEqual(cards, [
    ['d1', '', 'Claude', 'ic ic-brand', 'Write the API'],
    ['d2', '', 'Codex', 'ic ic-brand', 'Tests'],
    ['d3', '', 'my-own-cli', terminalGlyph, 'Docs'],
    ['d4', '', '', terminalGlyph, '<b>Review</b>'],
  ]);
  assert.equal(await view.execute(`return document.querySelectorAll('.orch-sheet .orch-worker-title b').length`), 0);
  await view.screenshot('orch-sheet-workers');
});

// A click pressed before the 30-second refresh and released after it reaches its button: the sheet
// drawn the same keeps its elements. The fake clock runs the refresh between the press and the release.
test('a click on the sheet spans the refresh: an answer button and Close both take it', async () => {
  const asking = { ...RUN, workers: [{ ...RUN.workers[0], uiState: 'asking', question: { id: 'q1', text: 'Which way?', options: ['Left', 'Right'] } }] };
  await view.open('/__test__/blank.html', { debug_log: null, ui_state_save: null, preview_shield: null, toast: null });
  await view.answerWith('orch_local', `(a) => (a.cmd === 'orch.list' ? { runs: [${JSON.stringify(asking)}], notes: [], sessions: [] } : {})`);
  await view.run(`
    await new Promise((resolve) => {
      const link = Object.assign(document.createElement('link'), { rel: 'stylesheet', href: '/styles.css', onload: resolve });
      document.head.appendChild(link);
    });
    const real = window.setTimeout;
    window.setImmediate = (fn) => real(fn, 0);
    const url = URL.createObjectURL(new Blob([args[0]], { type: 'text/javascript' }));
    window.__clock = (await import(url)).installFakeClock();
    const store = await import('/js/core/store.js');
    Object.assign(store.state, { paired: true, daemon: { deviceId: 1 }, currentDeviceId: 1,
      devices: [{ id: 1, name: 'pc', isCurrent: true, online: true }] });
    const orch = await import('/js/orch/orch-view.js');
    orch.startOrchBackground();
    await window.__clock.tick(0);
    orch.openOrchSheet({ host: 1, runId: 'r1' });
    return true;`, [CLOCK]);
  const lists = async () => (await view.calls('orch_local')).filter((c) => c.args.cmd === 'orch.list').length;
  const pointer = (actions) => view.client.session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  async function clickAcrossRefresh(selector) {
    const at = await view.waitFor(() => view.execute(`const e = document.querySelector(arguments[0]);
      if (!e) return null; const r = e.getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, [selector]), 5000);
    const before = await lists();
    await pointer([{ type: 'pointerMove', origin: 'viewport', x: at.x, y: at.y, duration: 0 }, { type: 'pointerDown', button: 0 }]);
    // In two steps: the driver's own time limit of a script runs on the page's timers too.
    for (const ms of [20000, 10000]) await view.run('await window.__clock.tick(args[0]); return true;', [ms]);
    await view.waitFor(async () => (await lists()) > before, 5000);
    await view.run('await window.__clock.tick(0); return true;');
    await pointer([{ type: 'pointerUp', button: 0 }]);
    await view.client.session('DELETE', '/actions');
  }

  await clickAcrossRefresh('.orch-sheet .orch-question button[data-action="option"]:nth-child(2)');
  const reply = await view.waitFor(async () => (await view.calls('orch_local')).find((c) => c.args.cmd === 'orch.reply') || null, 5000);
  assert.deepEqual(reply.args.args, { id: 'q1', body: 'Right' });

  await clickAcrossRefresh('.orch-sheet .tk-sheet-foot button[data-action="close"]');
  await view.waitFor(() => view.execute('return !document.querySelector(".orch-sheet")'), 5000);
});
