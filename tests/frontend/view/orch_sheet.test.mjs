// The orchestration sheet in the shipped engine, on this PC's daemon behind the scripted relay:
// each worker card shows its agent's logo (the name as its tooltip), or the terminal glyph for a
// worker whose agent is unknown or missing; outside text stays text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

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
