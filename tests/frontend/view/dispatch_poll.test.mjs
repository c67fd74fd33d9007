// The one-line instruction sheet while it waits for its plan, on the scripted bridge and the fake
// clock: a plan read every 2 s, a failed read with another code than TIMEOUT or a failed plan ends
// the wait with its text, the 120 s deadline ends it with TIMEOUT's, closing the sheet stops the
// reads; a computer whose catalogue fails is named above the plan.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ViewHarness } from './harness.mjs';

const CLOCK = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '../support/fake_clock.mjs'), 'utf8');
const PLAN = { tasks: [{ host: 42, workspaceId: 'w1', repo: 'code/app', title: 'Add search', prompt: 'Add a search box', agents: [{ id: 'claude' }] }] };

let view;
before(async () => {
  view = await ViewHarness.start();
  await view.open('/__test__/blank.html', { debug_log: null, back_api_async: null, ui_state_save: null });
  await view.execute('localStorage.setItem("hvn.lang", "ko");');
  await view.answer('agents_local', { agents: [{ id: 'claude', name: 'Claude', installed: true, models: [] }] });
  // `window.__gets` scripts the answers of the plan reads in turn (`{fail}` fails the read with
  // that text; the last one repeats); computer 8's catalogue fails.
  await view.answerWith('auto_local', `({ cmd, args }) => {
    if (cmd === 'dispatch.catalog') return { agents: [{ id: 'claude', installed: true }], workspaces: [{ id: 'w1', name: 'app', path: 'code/app', branch: 'main', topDirs: [] }] };
    if (cmd === 'dispatch.plan') return { planId: 'p' + (window.__plans = (window.__plans || 0) + 1), planner: { agent: 'claude' } };
    if (cmd === 'dispatch.get') {
      const next = window.__gets.length > 1 ? window.__gets.shift() : window.__gets[0];
      if (next.fail) throw new Error(next.fail);
      return next;
    }
    return {};
  }`);
  await view.answerWith('back_api_async', `({ path, body }) => {
    if (path === '/api/daemon/auto' && body.hostDeviceId === 8) return { success: false, message: 'offline', detail: { code: 'DAEMON_OFFLINE' } };
    return {};
  }`);
  await view.run(`
    const { state } = await import('/js/core/store.js');
    Object.assign(state, { paired: true, daemon: { deviceId: 42 }, workspaces: [],
      devices: [{ id: 42, name: 'pc', online: true }, { id: 8, name: 'Laptop <b>', online: true }] });
    (await import('/js/tasks/tasks-api.js')).setE2eeSource({
      e2eeReady: () => false, policyRequired: () => false, sealedRpc: async () => { throw new Error('unsealed'); } });
    window.__sheet = await import('/js/tasks/dispatch-sheet.js');
    // The fake clock runs the page's timers and Date.now from here on.
    const real = window.setTimeout;
    window.setImmediate = (fn) => real(fn, 0);
    const url = URL.createObjectURL(new Blob([args[0]], { type: 'text/javascript' }));
    window.__clock = (await import(url)).installFakeClock();
    return true;`, [CLOCK]);
  await view.trackListeners();
});
after(async () => { if (view) await view.stop(); });

const sheet = () => view.execute(`const s = document.querySelector('.tk-dispatch');
  return s && {
    status: s.querySelector('.tk-sheet-status').textContent,
    plan: [s.querySelector('button[data-action="plan"]').textContent, s.querySelector('button[data-action="plan"]').disabled],
    warn: [...s.querySelectorAll('.tk-warn')].map((e) => e.textContent),
    titles: [...s.querySelectorAll('.tk-plan-title')].map((e) => e.textContent),
  };`);
const gets = async () => (await view.calls('auto_local')).filter((c) => c.args.cmd === 'dispatch.get').length;
// In steps of at most 20 s: the driver's own time limit of a script runs on the page's timers too.
async function tick(ms) {
  for (let left = ms; ;) {
    const step = Math.min(left, 20000);
    await view.run('await window.__clock.tick(args[0]); return true;', [step]);
    left -= step;
    if (left <= 0) return;
  }
}

// Opens the sheet, plans, and waits for the first plan read.
async function planning(getAnswers) {
  const before = await gets();
  await view.execute('window.__gets = arguments[0];', [getAnswers]);
  await view.run(`window.__sheet.openDispatchSheet({ text: 'add search' }); return true;`);
  await view.execute(`document.querySelector('.tk-dispatch button[data-action="plan"]').click();`);
  await tick(0);
  await view.waitFor(async () => (await gets()) === before + 1, 5000);
}

test('the plan is read every 2 s until it is done; a failed computer is named', async () => {
  const before = await gets();
  await planning([{ state: 'running' }, { fail: 'TIMEOUT: slow' }, { fail: 'socket closed' }, { state: 'running' }, { state: 'done', plan: PLAN }]);
  assert.deepEqual(await sheet(), { status: '계획 중 · Claude', plan: ['계획', true], warn: ['Laptop <b> 정보를 가져오지 못했어요'], titles: [] });
  await tick(1999);
  assert.equal(await gets(), before + 1, 'not before 2 s');
  // Reads that fail with TIMEOUT or without a code are simply repeated.
  for (let n = 2; n <= 5; n += 1) {
    await tick(2000);
    assert.equal(await gets(), before + n);
  }
  const s = await sheet();
  assert.deepEqual([s.status, s.plan, s.titles], ['', ['다시 계획', false], ['Add search']]);
  await tick(10000);
  assert.equal(await gets(), before + 5, 'a shown plan is not read again');
  await view.execute(`document.querySelector('.tk-dispatch').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));`);
  await view.waitFor(async () => (await sheet()) === null, 5000);
});

test('a failed plan, a read failing with its own code and the 120 s deadline each end the wait with their text', async () => {
  const cases = [
    ['a failed plan', [{ state: 'running' }, { state: 'failed', error: { code: 'PLANNER_UNAVAILABLE' } }], 2000],
    ['a read failing with its own code', [{ state: 'running' }, { fail: 'BAD_PARAMS: no such plan' }], 2000],
    ['the deadline', [{ state: 'running' }], 120000],
  ];
  const texts = await view.run(`const { errText } = await import('/js/text/tasks.js');
    return ['PLANNER_UNAVAILABLE', 'BAD_PARAMS', 'TIMEOUT'].map((c) => errText(c));`);
  for (const [i, [name, answers, ends]] of cases.entries()) {
    await planning(answers);
    // One step short of the end, it still plans.
    await tick(ends - 2000);
    assert.equal((await sheet()).status, '계획 중 · Claude', name);
    await tick(2000);
    const s = await sheet();
    assert.deepEqual([s.status, s.plan], [texts[i], ['계획', false]], name);
    const n = await gets();
    await tick(10000);
    assert.equal(await gets(), n, `${name}: no read after the end`);
    await view.execute(`document.querySelector('.tk-dispatch').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));`);
    await view.waitFor(async () => (await sheet()) === null, 5000);
  }
});

test('closing the sheet while planning stops the reads and leaves nothing behind', async () => {
  await view.markListeners();
  await planning([{ state: 'running' }]);
  await tick(2000);
  const n = await gets();
  await view.keys(['\uE00C']);
  await view.waitFor(async () => (await sheet()) === null, 5000);
  await view.execute('window.__gets = [{ state: "done", plan: arguments[0] }];', [PLAN]);
  await tick(20000);
  await view.run(`window.__sheet.onDispatchChanged({ host: 42, planId: null }); return true;`);
  await tick(2000);
  assert.equal(await gets(), n, 'no read after closing');
  assert.deepEqual(await view.leftovers(), { listeners: [], bodyChildren: [] });
});
