// The task dashboard and detail on the scripted bridge: what a card's status line and a run
// column say for runs in each state, read from the screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness, openTaskDashboard } from './harness.mjs';

const PR = { number: 5, state: 'open', isDraft: false, checks: { status: 'passing' }, url: 'https://example.invalid/pr/5' };

let view;
before(async () => {
  view = await ViewHarness.start();
  await view.open('/__test__/blank.html', { debug_log: null, ui_state_save: null, back_api_async: null, back_api: null });
  await view.execute('localStorage.setItem("hvn.lang", "ko");');
  await view.answerWith('task_local', `({ cmd }) => {
    const run = (id, idx, state, extra = {}) => ({ id, idx, agent: 'claude', state, cwd: 'w/' + id, tid: idx, branch: 'b/' + id,
      diff: { files: 1, additions: 2, deletions: 1 }, commits: { ahead: 1 }, ...extra });
    const task = { id: 't1', title: 'Task one', state: 'open', base: 'main', prompt: 'p', repo: { name: 'proj', path: 'proj' },
      runs: [
        run('r1', 1, 'running'),                         // its agent waits: an idle row
        run('r2', 2, 'review_ready', { pr: ${JSON.stringify(PR)} }),
        run('r3', 3, 'running', { pr: ${JSON.stringify(PR)} }),
        run('r4', 4, 'merged'),
      ] };
    if (cmd === 'task.list') return { items: [task], caps: { gh: null } };
    if (cmd === 'task.get') return { task };
    return {};
  }`);
  await openTaskDashboard(view, 'r2');
});
after(async () => { if (view) await view.stop(); });

test('an idle run\'s card reads as idle under its group, with or without a pull request', async () => {
  await view.waitFor(() => view.execute(`return !!document.querySelector('.tk-group[data-group="idle"] .tk-group-head')`), 10000);
  if (!(await view.execute(`return !!document.querySelector('.tk-group[data-group="idle"] .tk-card')`))) {
    await view.clickOn('.tk-group[data-group="idle"] .tk-group-head');
  }
  const cards = await view.waitFor(() => view.execute(`const cards = [...document.querySelectorAll('.tk-group[data-group="idle"] .tk-card')];
    return cards.length > 0 && cards.map((c) => [c.dataset.runId, c.querySelector('.tk-status-text').textContent]);`), 5000);
  const head = await view.execute(`return document.querySelector('.tk-group[data-group="idle"] .tk-group-label').textContent`);
  assert.equal(head, '대기 중');
  assert.deepEqual(Object.fromEntries(cards), { r1: '대기 중', r3: '대기 중' });
});

test('a run column names its pull request once, in the review line or on its own line', async () => {
  const cols = await view.waitFor(() => view.execute(`const cols = [...document.querySelectorAll('.tk-detail .tk-run')];
    return cols.length === 4 && Object.fromEntries(cols.map((c) => [c.dataset.runId, [...c.querySelectorAll('.tk-run-line')].map((l) => l.textContent)]));`), 10000);
  const prCount = (lines) => lines.join('\n').split('PR #5').length - 1;
  assert.equal(prCount(cols.r2), 1, JSON.stringify(cols.r2));
  assert.match(cols.r2[0], /^리뷰 준비 · .* · PR #5 · 검사 통과$/);
  assert.equal(prCount(cols.r3), 1, JSON.stringify(cols.r3));
  assert.equal(prCount(cols.r1), 0);
  await view.screenshot('tasks-dashboard');
});
