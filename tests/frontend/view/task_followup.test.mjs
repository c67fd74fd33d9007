// A run's pull-request follow-ups in the task detail, on the scripted bridge: failed checks and
// pending review comments are listed as text (a row with an address opens it); "고치기" sends the
// fix once (a second press while it is delivered sends nothing), waits for its end and says how
// it went; "무시" dismisses; both only on a computer known to have the automation layer, "PR 열기"
// whenever the pull request has an address. What the follow-up is about comes from the run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness, openTaskDashboard } from './harness.mjs';

const RUN = {
  id: 'r1', idx: 1, agent: 'claude', state: 'review_ready', cwd: 'w/r1', tid: 1, branch: 'b/r1', pushed: true,
  diff: { files: 1, additions: 1, deletions: 1 }, commits: { ahead: 1 },
  pr: { number: 12, url: 'https://gh.example/pr/12', state: 'open', isDraft: false, mergeable: 'MERGEABLE', checks: { status: 'failing', items: [] } },
  followup: {
    ci: { status: 'failing', failed: [{ name: 'lint <b>', url: 'https://ci.example/1' }, { name: 'unit' }] },
    reviews: { pending: [{ author: 'kim', path: 'src/a.js', line: 3, bodyHead: 'rename <i>this</i>', url: 'https://gh.example/c/1' },
      { author: 'lee', state: 'CHANGES_REQUESTED', bodyHead: 'see above' }], overflow: 2 },
  },
};

let view;
before(async () => {
  view = await ViewHarness.start();
  await view.open('/__test__/blank.html', { debug_log: null, ui_state_save: null, back_api: null, open_external: null });
  await view.execute('localStorage.setItem("hvn.lang", "ko");');
  // The server's capability list: `window.__caps` of computer 42. A fix ends when the task is read
  // after `window.__fixEnd` is set: its last operation then carries the fix's id.
  await view.answerWith('back_api_async', `({ path }) => (path === '/api/daemon/status'
    ? { success: true, data: { runners: [{ deviceId: 42, caps: window.__caps }], serverCaps: ['task.v1'] } } : {})`);
  await view.answerWith('task_local', `({ cmd, args }) => {
    const run = { ...${JSON.stringify(RUN)} };
    if (window.__fixOp && window.__fixEnd) run.lastOp = { opId: window.__fixOp, ...window.__fixEnd };
    const task = { id: 't1', title: 'Add search', state: 'open', base: 'main', prompt: 'p', repo: { name: 'proj', path: 'proj', github: { owner: 'me', name: 'proj' } }, runs: [run] };
    if (cmd === 'task.list') return { items: [task], caps: { gh: { installed: true, loggedIn: true } } };
    if (cmd === 'task.get') return { task };
    if (cmd === 'task.run.fix') { window.__fixOp = args.opId; return {}; }
    if (cmd === 'task.diff') return { files: [], truncatedTotal: false };
    return {};
  }`);
  await view.execute('window.__caps = ["task.v1", "dispatch.v1"];');
  await openTaskDashboard(view, 'r1');
});
after(async () => { if (view) await view.stop(); });

const block = () => view.execute(`const b = document.querySelector('.tk-detail .tk-followup');
  return b && {
    rows: [...b.querySelectorAll('.tk-fu-row')].map((r) => [...r.children].map((c) => c.textContent).filter(Boolean).join('|')),
    actions: [...b.querySelectorAll('.tk-actions button')].map((x) => [x.dataset.action, x.textContent, x.disabled]),
  };`);
const calls = async (cmd) => (await view.calls('task_local')).filter((c) => c.args.cmd === cmd).map((c) => c.args.args);
const toast = () => view.execute('return document.querySelector(".tk-toast.shown")?.textContent ?? null;');
const press = (action) => view.execute(`document.querySelector('.tk-detail .tk-followup button[data-action="' + arguments[0] + '"]').click();`, [action]);

test('what a follow-up is about comes from the run', async () => {
  const cases = [
    [RUN.followup, 'both'],
    [{ ci: RUN.followup.ci }, 'ci'],
    [{ reviews: RUN.followup.reviews }, 'reviews'],
    [{ ci: { ...RUN.followup.ci, dismissedAt: 5 }, reviews: RUN.followup.reviews }, 'reviews'],
    [{ ci: { status: 'passing' }, reviews: { pending: [], overflow: 3 } }, null],
    [{ reviews: { ...RUN.followup.reviews, dismissedAt: 5 } }, null],
    [null, null],
  ];
  const got = await view.run(`const tv = await import('/js/tasks/tasks-view.js');
    return args[0].map((f) => [tv.followupWhat({ followup: f }), tv.ciFailedCount({ followup: f }), tv.reviewCount({ followup: f })]);`,
  [cases.map((c) => c[0])]);
  assert.deepEqual(got.map((g) => g[0]), cases.map((c) => c[1]));
  assert.deepEqual([got[0][1], got[0][2], got[6][1], got[6][2]], [2, 4, 1, 0]);
});

test('the block lists checks and comments as text; a row with an address opens it', async () => {
  await view.waitFor(async () => (await block())?.actions.length === 3, 10000);
  assert.deepEqual(await block(), {
    rows: ['lint <b>', 'unit', 'kim|src/a.js:3|rename <i>this</i>', 'lee|CHANGES_REQUESTED|see above'],
    actions: [['fix', '고치기', false], ['dismiss', '무시', false], ['open-pr', 'PR 열기', false]],
  });
  assert.equal(await view.execute('return document.querySelectorAll(".tk-followup b b, .tk-followup i").length;'), 0);
  await view.execute(`document.querySelectorAll('.tk-followup .tk-fu-row')[2].click();
    document.querySelectorAll('.tk-followup .tk-fu-row')[1].click();`);
  await press('open-pr');
  await view.waitFor(async () => (await view.calls('open_external')).length === 2, 5000);
  assert.deepEqual((await view.calls('open_external')).map((c) => c.args.url), ['https://gh.example/c/1', 'https://gh.example/pr/12']);
});

test('"고치기" is sent once while it is delivered, then says how it ended; "무시" dismisses', async () => {
  for (const [end, text] of [[{ ok: true }, '에이전트에게 보냈어요'], [{ ok: false, code: 'AGENT_GONE' }, null]]) {
    await view.execute('window.__fixOp = null; window.__fixEnd = null; document.querySelector(".tk-toast")?.classList.remove("shown");');
    const before = (await calls('task.run.fix')).length;
    await press('fix');
    await view.waitFor(async () => (await block())?.actions[0][1] === '에이전트에게 보내는 중…', 5000,
      async () => ({ block: await block(), fix: await calls('task.run.fix'), all: (await view.calls()).map((c) => c.cmd + ':' + (c.args && c.args.cmd)).slice(-8) }));
    assert.deepEqual((await block()).actions[0], ['fix', '에이전트에게 보내는 중…', true]);
    await press('fix');
    const sent = (await calls('task.run.fix')).slice(before);
    assert.equal(sent.length, 1);
    assert.deepEqual({ ...sent[0], opId: typeof sent[0].opId }, { opId: 'string', taskId: 't1', runId: 'r1', what: 'both' });
    // Until its end is read, the fix is still being delivered.
    await view.waitFor(async () => (await calls('task.get')).length > 0, 5000);
    assert.equal(await toast(), null);
    await view.execute('window.__fixEnd = arguments[0];', [end]);
    const want = text ?? await view.run(`return (await import('/js/text/tasks.js')).errText('AGENT_GONE');`);
    await view.waitFor(async () => (await toast()) === want, 10000);
    await view.waitFor(async () => (await block())?.actions[0][1] === '고치기', 5000);
  }
  await press('dismiss');
  await view.waitFor(async () => (await calls('task.run.followup.dismiss')).length === 1, 5000);
  assert.deepEqual(await calls('task.run.followup.dismiss'), [{ taskId: 't1', runId: 'r1', what: 'both' }]);
});

test('a computer without the automation layer offers only the pull request', async () => {
  await view.execute('window.__caps = ["task.v1"];');
  await view.run(`const tv = await import('/js/tasks/tasks-view.js');
    await (await import('/js/tasks/tasks-api.js')).refreshHostCaps(); await tv.refreshHost(42); tv.invalidate(); return true;`);
  await view.waitFor(async () => (await block())?.actions.length === 1, 5000);
  assert.deepEqual((await block()).actions, [['open-pr', 'PR 열기', false]]);
});
