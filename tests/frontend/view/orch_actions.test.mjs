// The orchestration run sheet's actions besides replying, on this computer's daemon behind the
// scripted bridge (`window.__run` is the run it lists): a gate's option resolves the gate; a live
// worker can be stopped, a settled one that still owns its terminal released (merged first only
// for a successful worktree worker); a failure toasts its code's text; one action at a time; the
// close button asks twice while workers are live and then forces the close; the sheet closes
// itself when its run is gone, leaving nothing behind.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

const W = (dispatchId, over) => ({
  dispatchId, title: dispatchId, agent: 'claude', state: 'ready', uiState: 'working', placement: 'current', terminal: 'owned', tid: null,
  createdAt: Number(dispatchId.slice(1)), ...over,
});
const RUN = {
  id: 'r1', objective: 'Ship it', cwd: 'proj', state: 'active', createdAt: 1, coordinator: { cwd: 'proj', tid: null },
  gates: [{ id: 'g1', question: 'Which database?', options: ['Postgres', 'SQLite'] }],
  tasks: [],
  workers: [
    W('d1', { title: 'Live' }),
    W('d2', { title: 'Merged later', state: 'succeeded', uiState: 'succeeded', placement: 'worktree' }),
    W('d3', { title: 'Same folder done', state: 'succeeded', uiState: 'succeeded' }),
    W('d4', { title: 'Worktree failed', state: 'failed', uiState: 'failed', placement: 'worktree' }),
    W('d5', { title: 'Released', state: 'succeeded', uiState: 'succeeded', placement: 'worktree', terminal: 'released' }),
  ],
};

let view;
before(async () => {
  view = await ViewHarness.start();
  await view.open('/__test__/blank.html', { debug_log: null, ui_state_save: null, preview_shield: null });
  await view.execute('localStorage.setItem("hvn.lang", "ko");');
  // `window.__fail` fails the next action with that text; `window.__hold` keeps actions waiting
  // until `window.__let()`.
  await view.answerWith('orch_local', `({ cmd, args }) => {
    if (cmd === 'orch.list') return { runs: window.__run ? [window.__run] : [], notes: [], sessions: [] };
    if (window.__fail) { const f = window.__fail; window.__fail = null; throw new Error(f); }
    if (window.__hold) return new Promise((r) => { window.__let = () => r({}); });
    return {};
  }`);
  await view.execute('window.__run = arguments[0];', [RUN]);
  await view.run(`
    const store = await import('/js/core/store.js');
    Object.assign(store.state, { paired: true, daemon: { deviceId: 1 }, currentDeviceId: 1,
      devices: [{ id: 1, name: 'pc', isCurrent: true, online: true }] });
    window.__orch = await import('/js/orch/orch-view.js');
    await window.__orch.refreshOrchHost(1);
    return true;`);
  await view.trackListeners();
});
after(async () => { if (view) await view.stop(); });

const actions = async () => (await view.calls('orch_local')).map((c) => c.args).filter((a) => a.cmd !== 'orch.list');
const lists = async () => (await view.calls('orch_local')).filter((c) => c.args.cmd === 'orch.list').length;
const toast = () => view.execute('return document.querySelector(".tk-toast.shown")?.textContent ?? null;');
const buttons = () => view.execute(`return Object.fromEntries([...document.querySelectorAll('.orch-sheet .orch-worker')].map((w) =>
  [w.dataset.dispatch, [...w.querySelectorAll('.tk-actions button')].map((b) => b.dataset.action)]));`);
const press = (sel) => view.execute('document.querySelector(arguments[0]).click();', [sel]);
const pressIn = (dispatch, action) => press(`.orch-sheet .orch-worker[data-dispatch="${dispatch}"] button[data-action="${action}"]`);

// Presses, waits for the action's call and the refresh after it; answers the call and the toast.
async function act(click) {
  const [n, l] = [(await actions()).length, await lists()];
  await view.execute('document.querySelector(".tk-toast")?.classList.remove("shown");');
  await click();
  await view.waitFor(async () => (await actions()).length === n + 1 && (await lists()) > l && (await toast()) !== null, 5000);
  return [(await actions()).at(-1), await toast()];
}

test('a gate\'s option resolves it; stop and release offer themselves by the worker\'s state and send what they do', async () => {
  await view.markListeners();
  await view.run(`window.__orch.openOrchSheet({ host: 1, runId: 'r1' }); return true;`);
  await view.waitFor(() => view.execute('return document.querySelectorAll(".orch-sheet .orch-worker").length === 5;'), 5000);
  assert.deepEqual(await buttons(), {
    d1: ['stop'], d2: ['merge-release', 'release'], d3: ['release'], d4: ['release'], d5: [],
  });
  assert.deepEqual(await act(() => press('.orch-sheet .orch-gate button[data-action="gate"]:nth-child(2)')),
    [{ cmd: 'orch.gateResolve', args: { id: 'g1', resolution: 'SQLite' } }, '보냈어요']);
  assert.deepEqual(await act(() => pressIn('d1', 'stop')), [{ cmd: 'orch.workerStop', args: { dispatch: 'd1' } }, '멈췄어요']);
  assert.deepEqual(await act(() => pressIn('d2', 'merge-release')),
    [{ cmd: 'orch.workerRelease', args: { dispatch: 'd2', merge: true } }, '정리했어요']);
  assert.deepEqual(await act(() => pressIn('d4', 'release')), [{ cmd: 'orch.workerRelease', args: { dispatch: 'd4' } }, '정리했어요']);
});

test('a failed action toasts its code\'s text; a second press while one runs is ignored', async () => {
  const cases = [
    ['MERGE_FAILED: conflict', '머지하지 못했어요. 충돌이 있는지 확인해 주세요'],
    ['DISPATCH_ACTIVE: busy', '아직 일하는 워커예요'],
    ['DAEMON_OFFLINE: gone', 'PC 가 연결되어 있지 않아요'],
    ['socket closed', '문제가 생겼어요. 다시 시도해 주세요'],
  ];
  for (const [fail, text] of cases) {
    await view.execute('window.__fail = arguments[0];', [fail]);
    assert.deepEqual((await act(() => pressIn('d2', 'merge-release')))[1], text, fail);
  }
  await view.execute('window.__hold = true;');
  const n = (await actions()).length;
  await pressIn('d1', 'stop');
  await view.waitFor(async () => (await actions()).length === n + 1, 5000);
  await pressIn('d3', 'release');
  await press('.orch-sheet .orch-gate button[data-action="gate"]');
  await view.execute('window.__hold = false; window.__let();');
  await view.waitFor(async () => (await toast()) === '멈췄어요', 5000);
  assert.deepEqual((await actions()).slice(n).map((a) => a.cmd), ['orch.workerStop']);
});

test('closing the run asks twice while a worker is live, then forces it; the sheet goes when its run does', async () => {
  const closeBtn = () => view.execute(`const b = document.querySelector('.orch-sheet button[data-action="close-run"]');
    return b && [b.textContent, b.title];`);
  assert.deepEqual(await closeBtn(), ['묶음 닫기', '']);
  const n = (await actions()).length;
  await press('.orch-sheet button[data-action="close-run"]');
  assert.deepEqual(await closeBtn(), ['워커를 멈추고 닫기', '아직 일하는 워커가 1개 있어요. 멈추고 닫을까요?']);
  assert.equal((await actions()).length, n, 'the first press only arms it');
  // The run is closed on the computer: the list after the action no longer has it.
  await view.answerWith('orch_local', `({ cmd }) => {
    if (cmd === 'orch.runClose') { window.__run = null; return {}; }
    if (cmd === 'orch.list') return { runs: window.__run ? [window.__run] : [], notes: [], sessions: [] };
    return {};
  }`);
  await press('.orch-sheet button[data-action="close-run"]');
  await view.waitFor(() => view.execute('return !document.querySelector(".orch-sheet");'), 5000);
  assert.deepEqual((await actions()).slice(n), [{ cmd: 'orch.runClose', args: { run: 'r1', force: true } }]);
  await view.waitFor(async () => (await toast()) === '묶음을 닫았어요', 5000);
  assert.deepEqual((await view.leftovers()).listeners, []);

  // With no live worker one press closes, without force.
  const open = async (id) => {
    await view.execute('window.__run = arguments[0];', [{ ...RUN, id, workers: RUN.workers.slice(1) }]);
    await view.run(`await window.__orch.refreshOrchHost(1); window.__orch.openOrchSheet({ host: 1, runId: args[0] }); return true;`, [id]);
    await view.waitFor(() => view.execute('return !!document.querySelector(".orch-sheet");'), 5000);
  };
  await open('r2');
  await press('.orch-sheet button[data-action="close-run"]');
  await view.waitFor(() => view.execute('return !document.querySelector(".orch-sheet");'), 5000);
  assert.deepEqual((await actions()).at(-1), { cmd: 'orch.runClose', args: { run: 'r2', force: false } });
  // A run gone from the computer's list closes its sheet.
  await open('r3');
  await view.run(`window.__run = null; await window.__orch.refreshOrchHost(1); return true;`);
  await view.waitFor(() => view.execute('return !document.querySelector(".orch-sheet");'), 5000);
  const left = await view.leftovers();
  assert.deepEqual([left.listeners, left.bodyChildren.filter((c) => !c.startsWith('div.tk-toast'))], [[], []]);
});
