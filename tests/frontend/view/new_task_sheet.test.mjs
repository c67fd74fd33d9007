// The new-task sheet on the scripted bridge: branches of the last repository choice only, the run
// limit on agent chips, the prompt's byte limit, and the operation id kept across an uncertain
// failure and replaced after a refusal.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

let view;
before(async () => {
  view = await ViewHarness.start();
  await view.open('/__test__/blank.html', { debug_log: null, back_api_async: null, ui_state_save: null });
  await view.execute('localStorage.setItem("hvn.lang", "ko");');
  // git.branches of "slow" answers after that of "fast"; task.create answers from window.__creates.
  await view.answerWith('task_local', `({ cmd, args }) => {
    if (cmd === 'git.branches') {
      const branches = { current: args.repo + '-main', branches: [{ name: args.repo + '-main' }], dirtyCount: 0 };
      if (args.repo !== 'slow') return branches;
      return new Promise((r) => setTimeout(() => { window.__slowAnswered = true; r(branches); }, 300));
    }
    if (cmd === 'task.create') {
      const next = window.__creates.shift();
      return next.fail ? Promise.reject(next.fail) : { task: { id: 'new-1' } };
    }
    return {};
  }`);
  await view.answer('agents_local', { agents: ['claude', 'codex', 'gemini'].map((id) => ({ id, name: id, installed: true, models: [] })) });
  await view.run(`
    const { state } = await import('/js/core/store.js');
    Object.assign(state, { paired: true, daemon: { deviceId: 42 }, devices: [{ id: 42, name: 'pc' }], workspaces: [
      { id: 'w-fast', name: 'fast', localPath: 'fast', hostDeviceId: 42 },
      { id: 'w-slow', name: 'slow', localPath: 'slow', hostDeviceId: 42 },
      { id: 'w-task', name: 'task', localPath: '.halvane/worktrees/t/r', hostDeviceId: 42 },
    ] });
    (await import('/js/tasks/new-task-sheet.js')).openNewTaskSheet({ host: 42, wsId: 'w-fast' });
    return true;`);
  await view.waitFor(() => view.execute(`return document.querySelectorAll('.tk-new-task .tk-agent-chip.on').length === 1`), 10000);
});
after(async () => { if (view) await view.stop(); });

const sheet = () => view.execute(`const s = document.querySelector('.tk-new-task');
  const selects = [...s.querySelectorAll('.tk-form select')];
  return {
    repos: [...selects[0].options].map((o) => o.textContent), repo: selects[0].value,
    bases: selects[1] ? [...selects[1].options].map((o) => o.value) : [],
    chips: [...s.querySelectorAll('.tk-agent-chip')].map((c) => c.querySelector('button').textContent),
    plus: [...s.querySelectorAll('.tk-agent-chip button[data-action="plus"]')].map((b) => b.disabled),
    counter: s.querySelector('.tk-counter').textContent,
    start: !s.querySelector('button[data-action="start"]').disabled,
    status: s.querySelector('.tk-sheet-status').textContent,
  };`);
const pickRepo = (id) => view.execute(`const sel = document.querySelector('.tk-new-task .tk-form select');
  sel.value = arguments[0]; sel.dispatchEvent(new Event('change'));`, [id]);
const clickChip = (agent, action) => view.execute(`document.querySelector('.tk-new-task .tk-agent-chip[data-agent="' + arguments[0] + '"] button[data-action="' + arguments[1] + '"]').click();`, [agent, action]);
const typePrompt = (text) => view.execute(`const p = document.querySelector('.tk-new-task .tk-prompt-input');
  p.value = arguments[0]; p.dispatchEvent(new Event('input'));`, [text]);

test('repositories leave out task folders; two quick choices show the last one\'s branches', async () => {
  await view.waitFor(async () => (await sheet()).bases.join() === 'fast-main', 10000);
  assert.deepEqual((await sheet()).repos, ['fast', 'slow']);
  await pickRepo('w-slow');
  await pickRepo('w-fast');
  await view.waitFor(() => view.execute('return window.__slowAnswered === true'), 10000);
  await view.waitFor(async () => (await sheet()).bases.join() === 'fast-main');
  const s = await sheet();
  assert.deepEqual([s.repo, s.bases], ['w-fast', ['fast-main']]);
});

test('the open sheet follows the workspace list: a new repository is offered, the picked one and the prompt stay, a removed pick falls back', async () => {
  const setWorkspaces = (ids) => view.run(`const { state, emit } = await import('/js/core/store.js');
    const all = { 'w-fast': 'fast', 'w-slow': 'slow', 'w-new': 'new', 'w-task': '.halvane/worktrees/t/r' };
    state.workspaces = arguments[0].map((id) => ({ id, name: id.slice(2), localPath: all[id], hostDeviceId: 42 }));
    emit(); return true;`, [ids]);
  await typePrompt('keep me');
  await pickRepo('w-slow');
  await view.waitFor(async () => (await sheet()).bases.join() === 'slow-main', 10000);
  const chips = (await sheet()).chips;
  await setWorkspaces(['w-fast', 'w-slow', 'w-new', 'w-task']);
  await view.waitFor(async () => (await sheet()).repos.length === 3);
  let s = await sheet();
  assert.deepEqual([s.repos, s.repo, s.bases, s.chips], [['fast', 'slow', 'new'], 'w-slow', ['slow-main'], chips]);
  assert.equal(await view.execute(`return document.querySelector('.tk-new-task .tk-prompt-input').value`), 'keep me');
  // The picked repository went away: the first one is picked, with its own branches.
  await setWorkspaces(['w-fast', 'w-new', 'w-task']);
  await view.waitFor(async () => (await sheet()).bases.join() === 'fast-main', 10000);
  s = await sheet();
  assert.deepEqual([s.repos, s.repo, s.chips], [['fast', 'new'], 'w-fast', chips]);
  await setWorkspaces(['w-fast', 'w-slow', 'w-task']);
  await view.waitFor(async () => (await sheet()).repos.join() === 'fast,slow');
  assert.equal((await sheet()).repo, 'w-fast');
});

test('agent chips stay within four runs in all', async () => {
  assert.deepEqual((await sheet()).chips, ['Claude ×1', 'Codex', 'Gemini']);
  await clickChip('claude', 'plus');
  await clickChip('claude', 'plus');
  assert.deepEqual((await sheet()).plus, [false]);
  await clickChip('codex', 'agent');
  let s = await sheet();
  assert.deepEqual([s.chips, s.plus], [['Claude ×3', 'Codex ×1', 'Gemini'], [true, true]]);
  await clickChip('gemini', 'agent');
  assert.deepEqual((await sheet()).chips, ['Claude ×3', 'Codex ×1', 'Gemini'], 'a fifth run does not add');
  await clickChip('codex', 'agent');
  await clickChip('claude', 'minus');
  await clickChip('claude', 'minus');
  s = await sheet();
  assert.deepEqual([s.chips, s.plus], [['Claude ×1', 'Codex', 'Gemini'], [false]]);
});

test('the prompt counts UTF-8 bytes: 30,000 starts, 30,001 does not', async () => {
  const cases = [['', false, '0 / 30,000 바이트'], ['  \n', false, '3 / 30,000 바이트'], ['가'.repeat(10000), true, '30,000 / 30,000 바이트'],
    ['가'.repeat(10000) + 'a', false, '30,001 / 30,000 바이트'], ['a😀', true, '5 / 30,000 바이트']];
  for (const [text, start, counter] of cases) {
    await typePrompt(text);
    const s = await sheet();
    assert.deepEqual([s.start, s.counter], [start, counter], counter);
  }
});

test('an uncertain failure keeps the operation id, a refusal replaces it, and no call is repeated by itself', async () => {
  await view.execute(`window.__creates = [{ fail: 'TIMEOUT: late' }, { fail: 'TASK_LIMIT: too many' }, {}];`);
  await typePrompt('Make it');
  const press = () => view.execute(`document.querySelector('.tk-new-task button[data-action="start"]').click();`);
  const creates = async () => (await view.calls('task_local')).filter((c) => c.args.cmd === 'task.create').map((c) => c.args.args);
  await press();
  await view.waitFor(async () => (await sheet()).status === '응답이 늦어요. 잠시 뒤 상태를 다시 확인하세요', 10000);
  await press();
  await view.waitFor(async () => (await sheet()).status === '동시에 실행할 수 있는 작업 수를 넘었어요', 10000);
  await press();
  await view.waitFor(() => view.execute(`return !document.querySelector('.tk-new-task')`), 10000);
  const sent = await creates();
  assert.equal(sent.length, 3);
  assert.equal(sent[0].opId, sent[1].opId);
  assert.notEqual(sent[2].opId, sent[1].opId);
  assert.deepEqual([sent[2].repo, sent[2].base, sent[2].prompt, sent[2].agents, sent[2].copyEnv, sent[2].fetch, sent[2].workspaceId],
    ['fast', 'fast-main', 'Make it', [{ id: 'claude', count: 1 }], true, false, 'w-fast']);
});

test('after an uncertain failure only the unchanged request goes again under its id; an edited one gets a new id', async () => {
  await view.run(`(await import('/js/tasks/new-task-sheet.js')).openNewTaskSheet({ host: 42, wsId: 'w-fast' }); return true;`);
  await view.waitFor(async () => (await sheet()).bases.join() === 'fast-main' && (await sheet()).chips[0].endsWith('×1'), 10000);
  await view.execute(`window.__creates = [{ fail: 'TIMEOUT: late' }, { fail: 'TIMEOUT: late' }, { fail: 'E2EE_RELAY_FAILED: lost' }, {}];`);
  const creates = async () => (await view.calls('task_local')).filter((c) => c.args.cmd === 'task.create').map((c) => c.args.args);
  const before = (await creates()).length;
  // Each press waits for its answer: the call went out and the sheet is ready again.
  const press = async () => {
    const n = (await creates()).length;
    await view.execute(`document.querySelector('.tk-new-task button[data-action="start"]').click();`);
    await view.waitFor(async () => (await creates()).length === n + 1
      && await view.execute(`const s = document.querySelector('.tk-new-task'); return !s || !s.querySelector('button[data-action="start"]').disabled;`), 10000);
  };
  await typePrompt('First idea');
  await press();
  assert.equal((await sheet()).status, '응답이 늦어요. 잠시 뒤 상태를 다시 확인하세요');
  await press();
  await typePrompt('Second idea');
  await press();
  assert.equal((await sheet()).status, '실패했어요');
  await clickChip('codex', 'agent');
  await press();
  await view.waitFor(() => view.execute(`return !document.querySelector('.tk-new-task')`), 10000);
  const sent = (await creates()).slice(before).map((a) => [a.prompt, a.agents.map((x) => `${x.id}×${x.count}`).join(), a.opId]);
  assert.deepEqual(sent.map(([prompt, agents]) => [prompt, agents]),
    [['First idea', 'claude×1'], ['First idea', 'claude×1'], ['Second idea', 'claude×1'], ['Second idea', 'claude×1,codex×1']]);
  const ids = sent.map((x) => x[2]);
  assert.equal(ids[1], ids[0], 'the same request again: the same id');
  assert.notEqual(ids[2], ids[1], 'an edited prompt is another operation');
  assert.notEqual(ids[3], ids[2], 'another agent is another operation');
  assert.equal(new Set(ids).size, 3);
});
