// The task detail's review on the scripted bridge: a list refresh does not redraw the detail
// while a review comment box is open (focus in it or not), the held redraw runs once the box
// closes, a diff notice keeps a review that holds the user's input, and a new selection redraws
// even with the box open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness, openTaskDashboard } from './harness.mjs';

const DIFF = '@@ -1,2 +1,2 @@\n const a = 1;\n-const b = 2;\n+const b = 3;\n';

let view;
before(async () => {
  view = await ViewHarness.start();
  await view.open('/__test__/blank.html', { debug_log: null, ui_state_save: null, back_api_async: null, back_api: null });
  await view.execute('localStorage.setItem("hvn.lang", "ko");');
  await view.answerWith('task_local', `({ cmd, args }) => {
    const run = (id, idx) => ({ id, idx, agent: 'claude', state: 'review_ready', cwd: 'w/' + id, tid: idx, branch: 'b/' + id,
      diff: { files: 1, additions: 1, deletions: 1 }, commits: { ahead: 1 } });
    const task = { id: 't1', title: window.__title || 'Old title', state: 'open', base: 'main', prompt: 'p', repo: { name: 'proj', path: 'proj' },
      runs: [run('r1', 1), run('r2', 2)] };
    if (cmd === 'task.list') return { items: [task], caps: { gh: null } };
    if (cmd === 'task.get') return { task };
    if (cmd === 'task.diff') return { files: [{ path: 'src/a.js', diffText: ${JSON.stringify(DIFF)} }], truncatedTotal: false };
    return {};
  }`);
  await openTaskDashboard(view, 'r1', `const rv = await import('/js/ide/review-view.js');
    tv.configureTasksView({ createReview: (p) => rv.createReview(p, null), mountReview: rv.mountReviewPanel });`);
});
after(async () => { if (view) await view.stop(); });

const detail = () => view.execute(`const d = document.querySelector('.tk-detail');
  return {
    title: d.querySelector('.tk-detail-title')?.textContent ?? null,
    run: d.querySelector('.tk-run.selected')?.dataset.runId ?? null,
    box: d.querySelector('.rv-box textarea'),
    comments: [...d.querySelectorAll('.rv-comment-text')].map((e) => e.textContent),
  };`);
const click = (selector) => view.execute(`document.querySelector(arguments[0]).click();`, [selector]);
// The daemon's task gets a new title and the list is read again (after any read already running).
async function retitle(title) {
  await view.execute(`window.__title = arguments[0];`, [title]);
  await view.run(`const tv = await import('/js/tasks/tasks-view.js'); await tv.refreshHost(42); await tv.refreshHost(42); return true;`);
}
const diffReads = async () => (await view.calls('task_local')).filter((c) => c.args.cmd === 'task.diff').length;

test('an open comment box holds the detail\'s redraw until it closes; a new selection redraws at once', async () => {
  await view.waitFor(async () => (await detail()).title === 'Old title', 10000);
  await click('.tk-run[data-run-id="r1"] button[data-action="review"]');
  await view.waitFor(() => view.execute(`return !!document.querySelector('.tk-detail .rv-add .rv-comment-btn')`), 10000);
  await click('.tk-detail .rv-add .rv-comment-btn');
  await view.execute(`const ta = document.querySelector('.tk-detail .rv-box textarea'); ta.focus(); ta.value = 'draft'; window.__box = ta;`);

  // The list shows the new title; the detail keeps the box and what was typed in it.
  await retitle('New title');
  await view.waitFor(async () => (await view.execute(`return document.querySelector('.tk-list .tk-task-title')?.textContent`)) === 'New title', 10000);
  const kept = () => view.execute(`const ta = document.querySelector('.tk-detail .rv-box textarea');
    return [document.querySelector('.tk-detail-title').textContent, ta === window.__box, ta?.value];`);
  assert.deepEqual(await kept(), ['Old title', true, 'draft']);
  // Focus leaving the detail does not end the hold while the box is open.
  await view.execute(`document.activeElement.blur();`);
  await view.run(`(await import('/js/tasks/tasks-view.js')).invalidate(); return true;`);
  assert.deepEqual(await kept(), ['Old title', true, 'draft']);

  await click('.tk-detail .rv-box .rv-add');
  await view.waitFor(async () => (await detail()).title === 'New title', 10000);
  assert.deepEqual((await detail()).comments, ['draft'], 'the review outlives the redraw');

  // A diff notice drops cached diffs, but not a review holding the user's comments.
  const reads = await diffReads();
  await view.run(`(await import('/js/tasks/task-detail.js')).onTaskChanged(42, 't1', 'diff'); return true;`);
  await retitle('Third title');
  await view.waitFor(async () => (await detail()).title === 'Third title', 10000);
  assert.deepEqual([(await detail()).comments, await diffReads()], [['draft'], reads]);

  await click('.tk-detail .rv-add .rv-comment-btn');
  await view.waitFor(async () => (await detail()).box !== null);
  await view.run(`const tv = await import('/js/tasks/tasks-view.js'); tv.setSelection({ ...tv.selection(), runId: 'r2' }); return true;`);
  await view.waitFor(async () => (await detail()).run === 'r2', 10000);
  assert.equal((await detail()).box, null, 'the other run has no review open');
});

test('going back to a run\'s review with its button keeps the comments and decisions put into it', async () => {
  await click('.tk-run[data-run-id="r2"] button[data-action="review"]');
  await view.waitFor(async () => (await detail()).run === 'r2' && (await view.execute(`return !!document.querySelector('.tk-detail .rv-reject')`)), 10000);
  await click('.tk-run[data-run-id="r1"] button[data-action="review"]');
  await view.waitFor(async () => (await detail()).run === 'r1' && (await view.execute(`return !!document.querySelector('.tk-detail .rv-reject')`)), 10000);
  await click('.tk-detail .rv-reject');
  const reads = await diffReads();
  for (const run of ['r2', 'r1']) {
    await click(`.tk-run[data-run-id="${run}"] button[data-action="review"]`);
    await view.waitFor(async () => (await detail()).run === run && (await view.execute(`return !!document.querySelector('.tk-detail .rv-reject')`)), 10000);
  }
  const shown = await view.execute(`return [[...document.querySelectorAll('.tk-detail .rv-comment-text')].map((e) => e.textContent),
    document.querySelectorAll('.tk-detail .rv-reject.on').length]`);
  assert.deepEqual(shown, [['draft'], 1]);
  assert.equal(await diffReads(), reads + 1, 'only the run without input is read again');
});
