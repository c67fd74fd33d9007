// The one-line instruction sheet on the scripted bridge: catalogues, the plan with its fallback
// reason, a task without a repository keeping "시작" off, and the created task's parameters.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

const PLAN = {
  summary: 'One task', questions: ['Which branch?'], planner: { mode: 'fallback', fallbackReason: 'PLANNER_TIMEOUT' },
  tasks: [{ host: 42, workspaceId: null, repo: 'code/app', base: '', title: 'Add <i>search</i>', prompt: 'Add a search box', why: 'asked',
    agents: [{ id: 'claude', count: 1 }, { id: 'other', count: 2 }] }],
};

let view;
before(async () => {
  view = await ViewHarness.start();
  await view.open('/__test__/blank.html', { debug_log: null, back_api_async: null, ui_state_save: null, task_local: { task: { id: 'made' } } });
  await view.execute('localStorage.setItem("hvn.lang", "ko");');
  await view.answer('agents_local', { agents: [{ id: 'claude', name: 'Claude', installed: true, models: [] }] });
  await view.answerWith('auto_local', `({ cmd }) => {
    if (cmd === 'dispatch.catalog') return { agents: [{ id: 'claude', installed: true }], workspaces: [{ id: 'w1', name: 'app', path: 'code/app', branch: 'main', topDirs: [] }] };
    if (cmd === 'dispatch.plan') return { planId: 'p1', planner: { agent: 'claude' } };
    if (cmd === 'dispatch.get') return window.__plan ? { state: 'done', plan: window.__plan } : { state: 'running' };
    return {};
  }`);
  await view.run(`
    const { state } = await import('/js/core/store.js');
    Object.assign(state, { paired: true, daemon: { deviceId: 42 }, devices: [{ id: 42, name: 'pc' }], workspaces: [] });
    (await import('/js/tasks/dispatch-sheet.js')).openDispatchSheet({ text: 'add search to the app' });
    return true;`);
});
after(async () => { if (view) await view.stop(); });

const sheet = () => view.execute(`const s = document.querySelector('.tk-dispatch');
  return s && {
    plan: s.querySelector('button[data-action="plan"]').textContent,
    start: !s.querySelector('button[data-action="start"]').disabled,
    status: s.querySelector('.tk-sheet-status').textContent,
    fallback: [...s.querySelectorAll('.tk-fallback span')].map((e) => e.textContent),
    titles: [...s.querySelectorAll('.tk-plan-title')].map((e) => [e.textContent, e.children.length]),
    repo: s.querySelector('.tk-plan-task select')?.value ?? null,
  };`);

test('a plan is shown for editing and starts only once every task has a repository', async () => {
  await view.execute(`document.querySelector('.tk-dispatch button[data-action="plan"]').click();`);
  await view.waitFor(async () => (await view.calls('auto_local')).some((c) => c.args.cmd === 'dispatch.get'), 10000);
  assert.equal((await sheet()).status, '계획 중 · Claude');
  const plan = (await view.calls('auto_local')).find((c) => c.args.cmd === 'dispatch.plan').args.args;
  assert.deepEqual([plan.instruction, plan.prefer, plan.catalog.hosts.map((h) => [h.host, h.hostName])],
    ['add search to the app', {}, [[42, 'pc']]]);
  await view.execute('window.__plan = arguments[0];', [PLAN]);
  await view.run(`(await import('/js/tasks/dispatch-sheet.js')).onDispatchChanged({ host: 42, planId: 'p1' }); return true;`);
  await view.waitFor(async () => (await sheet()).titles.length === 1, 10000);
  let s = await sheet();
  assert.deepEqual([s.plan, s.start, s.fallback, s.titles, s.repo],
    ['다시 계획', false, ['간단 매칭', '계획이 늦어져 이름으로 골랐어요'], [['Add <i>search</i>', 0]], '']);
  await view.execute(`const sel = document.querySelector('.tk-plan-task select'); sel.value = 'w1'; sel.dispatchEvent(new Event('change'));`);
  s = await sheet();
  assert.equal(s.start, true);
  await view.execute(`document.querySelector('.tk-dispatch button[data-action="start"]').click();`);
  await view.waitFor(async () => (await sheet()) === null, 10000);
  const created = (await view.calls('task_local')).filter((c) => c.args.cmd === 'task.create').map((c) => c.args.args);
  assert.equal(created.length, 1);
  const { opId, ...rest } = created[0];
  assert.match(opId, /^[0-9a-f-]{36}$/);
  assert.deepEqual(rest, {
    repo: 'code/app', base: 'main', prompt: 'Add a search box', title: 'Add <i>search</i>', agents: [{ id: 'claude', count: 1 }],
    copyEnv: true, fetch: false, workspaceId: 'w1', origin: { kind: 'dispatch', planId: 'p1' },
  });
});

test('a planned task edited after an uncertain failure is created under a new operation id', async () => {
  await view.answerWith('task_local', `({ cmd }) => {
    if (cmd !== 'task.create') return {};
    const next = window.__creates.shift();
    return next.fail ? Promise.reject(next.fail) : { task: { id: 'made' } };
  }`);
  await view.execute(`window.__creates = [{ fail: 'TIMEOUT: late' }, { fail: 'TIMEOUT: late' }, {}];`);
  await view.run(`(await import('/js/tasks/dispatch-sheet.js')).openDispatchSheet({ text: 'add search to the app' }); return true;`);
  await view.waitFor(() => view.execute(`return !!document.querySelector('.tk-dispatch button[data-action="plan"]')`), 10000);
  await view.execute(`document.querySelector('.tk-dispatch button[data-action="plan"]').click();`);
  await view.waitFor(async () => ((await sheet()) || {}).titles?.length === 1, 10000);
  await view.execute(`const sel = document.querySelector('.tk-plan-task select'); sel.value = 'w1'; sel.dispatchEvent(new Event('change'));`);
  const creates = async () => (await view.calls('task_local')).filter((c) => c.args.cmd === 'task.create').map((c) => c.args.args);
  const before = (await creates()).length;
  const start = async () => {
    const n = (await creates()).length;
    await view.execute(`document.querySelector('.tk-dispatch button[data-action="start"]').click();`);
    await view.waitFor(async () => (await creates()).length === n + 1 && ((await sheet()) === null || (await sheet()).start), 10000);
  };
  await start();
  assert.equal((await sheet()).status, '응답이 늦어요. 잠시 뒤 상태를 다시 확인하세요');
  await view.execute(`const a = document.querySelector('.tk-dispatch .tk-prompt textarea');
    a.value = 'Add a search box with filters'; a.dispatchEvent(new Event('input'));`);
  await start();
  await start();
  await view.waitFor(async () => (await sheet()) === null, 10000);
  const sent = (await creates()).slice(before);
  assert.deepEqual(sent.map((a) => a.prompt), ['Add a search box', 'Add a search box with filters', 'Add a search box with filters']);
  assert.notEqual(sent[1].opId, sent[0].opId, 'the edited task is another operation');
  assert.equal(sent[2].opId, sent[1].opId, 'the unchanged task again: the same id');
});

test('a planned task\'s agent chip changes its run count with − and +, the plan\'s total kept at 4', async () => {
  await view.answer('task_local', { task: { id: 'made' } });
  await view.execute('window.__plan = arguments[0];', [{
    summary: 'Two tasks', questions: [], planner: { mode: 'model' },
    tasks: [
      { key: 'a', host: 42, workspaceId: 'w1', repo: 'code/app', base: '', title: 'A', prompt: 'do a', why: '', agents: [{ id: 'claude', count: 1 }] },
      { key: 'b', host: 42, workspaceId: 'w1', repo: 'code/app', base: '', title: 'B', prompt: 'do b', why: '', agents: [{ id: 'claude', count: 1 }] },
    ],
  }]);
  await view.run(`(await import('/js/tasks/dispatch-sheet.js')).openDispatchSheet({ text: 'two things' }); return true;`);
  await view.waitFor(() => view.execute(`return !!document.querySelector('.tk-dispatch button[data-action="plan"]')`), 10000);
  await view.clickOn('.tk-dispatch button[data-action="plan"]');
  await view.waitFor(async () => ((await sheet()) || {}).titles?.length === 2, 10000);
  // Per task: [name button, − enabled, + enabled].
  const chips = () => view.execute(`return [...document.querySelectorAll('.tk-dispatch .tk-plan-task')].map((t) => {
    const c = t.querySelector('.tk-agent-chip[data-agent="claude"]');
    const b = (a) => c.querySelector('button[data-action="' + a + '"]');
    return [b('agent').textContent, b('minus') ? !b('minus').disabled : null, b('plus') ? !b('plus').disabled : null];
  })`);
  const press = async (task, action) => {
    const [x, y] = await view.execute(`const t = document.querySelectorAll('.tk-dispatch .tk-plan-task')[arguments[0]];
      const r = t.querySelector('.tk-agent-chip[data-agent="claude"] button[data-action="' + arguments[1] + '"]').getBoundingClientRect();
      return [r.x + r.width / 2, r.y + r.height / 2];`, [task, action]);
    await view.client.click(x, y);
  };
  assert.deepEqual(await chips(), [['Claude ×1', false, true], ['Claude ×1', false, true]], '− stops at 1');
  await press(0, 'plus');
  await view.waitFor(async () => (await chips())[0][0] === 'Claude ×2');
  await press(0, 'plus');
  await view.waitFor(async () => (await chips())[0][0] === 'Claude ×3');
  assert.deepEqual(await chips(), [['Claude ×3', true, false], ['Claude ×1', false, false]], 'a total of 4 over the plan stops every +');
  await press(0, 'minus');
  await view.waitFor(async () => (await chips())[0][0] === 'Claude ×2');
  await press(1, 'plus');
  await view.waitFor(async () => (await chips())[1][0] === 'Claude ×2');
  assert.deepEqual(await chips(), [['Claude ×2', true, false], ['Claude ×2', true, false]]);
  await view.screenshot('dispatch-plan-counts');
  const before = (await view.calls('task_local')).filter((c) => c.args.cmd === 'task.create').length;
  await view.clickOn('.tk-dispatch button[data-action="start"]');
  await view.waitFor(async () => (await sheet()) === null, 10000);
  const sent = (await view.calls('task_local')).filter((c) => c.args.cmd === 'task.create').slice(before).map((c) => [c.args.args.title, c.args.args.agents]);
  assert.deepEqual(sent, [['A', [{ id: 'claude', count: 2 }]], ['B', [{ id: 'claude', count: 2 }]]]);
});
