// The dashboard's groups, reasons, keys and order, and the review-ready action table.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildDashboard, DONE_KEEP_MS, GROUPS, groupOf, needsInputByHost, needsInputReason, normHost, primaryAction,
  rowKey, runLocked, scopeToHost, isTaskWorkspace,
} from '../../../../frontend/js/tasks/tasks-model.js';

const NOW = 1_700_000_000_000;
const run = (id, over = {}) => ({ id, idx: 1, agent: 'claude', state: 'running', cwd: `wt/${id}`, tid: 1, updatedAt: 10, ...over });
const task = (id, runs, over = {}) => ({ id, state: 'open', runs, ...over });
const keysOf = (result) => Object.fromEntries(GROUPS.map((g) => [g, result.groups[g].map((r) => r.k)]));
const rowsOf = (result) => GROUPS.flatMap((g) => result.groups[g]);

test('host ids and row keys', () => {
  assert.deepEqual([normHost(7), normHost('7'), normHost(null), normHost(''), normHost('x'), normHost(undefined)], [7, 7, 0, 0, 0, 0]);
  assert.deepEqual([rowKey('7', 'a/b', '3'), rowKey(null, null, null), rowKey(2, 'x', ''), rowKey(2, 'x', 0)],
    ['7|a/b|3', '0||-', '2|x|-', '2|x|0']);
  assert.deepEqual([isTaskWorkspace({ localPath: '.halvane/worktrees/t1/r1' }), isTaskWorkspace({ localPath: 'src/.halvane/worktrees/x' }),
    isTaskWorkspace(null)], [true, false, false]);
});

test('the reason a row needs input: the first rule that applies', () => {
  const live = (state) => ({ state, agent: 'claude', at: 0, since: null });
  const failingCi = { ci: { status: 'failing', detectedAt: 5 } };
  const cases = [
    ['failed run', { run: run('r', { state: 'failed', trustPending: true }) }, 'failed'],
    ['prompt not delivered', { run: run('r', { error: { code: 'PROMPT_NOT_DELIVERED' }, trustPending: true }) }, 'promptNotDelivered'],
    ['interrupted', { run: run('r', { error: { code: 'OP_INTERRUPTED' } }) }, 'interrupted'],
    ['trust', { run: run('r', { trustPending: true, agentGone: true }) }, 'trust'],
    ['terminal gone', { run: run('r', { terminalAlive: false, agentGone: true }) }, 'terminalGone'],
    ['terminal gone only while running', { run: run('r', { state: 'review_ready', terminalAlive: false }) }, null],
    ['agent gone', { run: run('r', { agentGone: true }), live: live('permission') }, 'agentGone'],
    ['permission', { run: run('r', { state: 'review_ready' }), live: live('permission') }, 'permission'],
    ['needsInput of a finished run is no reason', { run: run('r', { state: 'review_ready' }), live: live('needsInput') }, null],
    ['needsInput of a running run', { run: run('r'), live: live('needsInput') }, 'needsInput'],
    ['needsInput of a bare agent', { live: live('needsInput') }, 'needsInput'],
    ['approval', { approvals: ['a1'], live: live('working') }, 'approval'],
    ['kept dirty', { run: run('r', { state: 'review_ready' }), task: task('t', [], { state: 'merged', winnerRunId: 'w' }) }, 'keptDirty'],
    ['the winner is not kept dirty', { run: run('w'), task: task('t', [], { state: 'merged', winnerRunId: 'w' }) }, null],
    ['ci failed', { run: run('r', { followup: failingCi, lastOp: { ok: false } }) }, 'ciFailed'],
    ['ci failed waits while the agent works', { run: run('r', { followup: failingCi }), live: live('working') }, null],
    ['dismissed ci falls to reviews', { run: run('r', { followup: { ci: { status: 'failing', dismissedAt: 1 }, reviews: { pending: [{}] } } }) },
      'reviewComments'],
    ['dismissed reviews', { run: run('r', { followup: { reviews: { pending: [{}], dismissedAt: 1 } } }) }, null],
    ['failed operation', { run: run('r', { lastOp: { opId: 'o', ok: false } }) }, 'opFailed'],
    ['nothing', { run: run('r', { lastOp: { ok: true } }), live: live('idle') }, null],
  ];
  for (const [name, row, want] of cases) assert.equal(needsInputReason(row), want, name);
});

test('groups, and the lock of a run', () => {
  const cases = [
    ['done', { kind: 'task', run: run('r', { state: 'failed' }) }, 'done'],
    ['needs input', { kind: 'run', run: run('r', { state: 'failed' }) }, 'needs_input'],
    ['working agent', { kind: 'agent', live: { state: 'working' } }, 'working'],
    ['busy run', { kind: 'run', run: run('r', { state: 'merging' }) }, 'working'],
    ['run with an operation', { kind: 'run', run: run('r', { state: 'review_ready', op: { opId: 'o' } }) }, 'working'],
    ['review ready', { kind: 'run', run: run('r', { state: 'review_ready' }) }, 'review_ready'],
    ['idle', { kind: 'run', run: run('r') }, 'idle'],
  ];
  for (const [name, row, want] of cases) assert.equal(groupOf(row), want, name);
  assert.equal(runLocked({ live: { state: 'working' } }), true);
  assert.equal(runLocked({ run: run('r', { op: { opId: 'o' } }) }), true);
  assert.equal(runLocked({ run: run('r', { op: null }), live: { state: 'idle' } }), false);
});

test('rows: one per terminal, snapshots of unknown hosts attach, offline hosts give none', () => {
  const result = buildDashboard({
    now: NOW,
    hosts: [{ id: 7, online: true }, { id: 8, online: false }, { id: 9, online: false }],
    tasks: [
      { host: 7, items: [task('t1', [run('a', { cwd: 'wt/x', tid: 2 }), run('b', { cwd: 'wt/x', tid: '2', agent: 'codex' }),
        run('c', { state: 'merged' }), run('d', { state: 'discarded' })])] },
      { host: 8, items: [task('t8', [run('e')])] },
      { host: 9, items: [] },
    ],
    agentSnaps: [
      { host: 0, cwd: 'wt/x', win: 2, agent: 'claude', state: 'working', at: 50 },
      { host: 7, cwd: 'proj', win: 1, state: 'bogus', at: 5 },
      { host: 0, cwd: 'proj', win: 1, state: 'idle', at: 6 },
      { host: 8, cwd: 'proj', win: 1, state: 'idle', at: 6 },
      { host: 7, cwd: 'proj', win: null, state: 'idle' },
    ],
    workspaces: [{ id: 'w0', host: 0, localPath: 'proj', name: 'Any' }, { id: 'w7', host: 7, localPath: 'proj', name: 'Seven' }],
  });
  const rows = rowsOf(result);
  assert.deepEqual(rows.map((r) => [r.k, r.kind, r.source, r.agent, r.live && r.live.state, r.wsId, r.wsName]), [
    ['7|wt/x|2', 'run', 'task', 'claude', 'working', null, null],
    ['0|proj|1', 'agent', 'snap', null, 'idle', 'w0', 'Any'],
    ['7|proj|1', 'agent', 'snap', null, 'idle', 'w7', 'Seven'],
  ]);
  assert.equal(rows[0].run.id, 'a', 'the first run to claim the terminal wins');
  assert.deepEqual(result.offline, [8], 'an offline host is listed only when it had tasks');
  assert.deepEqual(result.counts, { needs_input: 0, working: 1, review_ready: 0, idle: 2, done: 0 });
});

test('approvals and unread counts: host 0 attaches to known hosts, never the other way', () => {
  const result = buildDashboard({
    now: NOW,
    tasks: [{ host: 7, items: [task('t1', [run('a', { cwd: 'p', tid: 1 })])] }, { host: 0, items: [task('t0', [run('z', { cwd: 'q', tid: 1 })])] }],
    approvals: [
      { id: 11, host: 0, cwd: 'p', win: 1, createdAt: 300 },
      { id: 12, host: 7, cwd: 'p', win: 1, createdAt: 200 },
      { id: 13, host: 7, cwd: 'q', win: 1, createdAt: 100 },
      { id: 14, host: 0, cwd: 'p', win: null, createdAt: 1 },
    ],
    unread: [{ host: 7, cwd: 'p', win: 1, count: 2 }, { host: 0, cwd: 'p', win: 1, count: 3 }, { host: 7, cwd: 'q', win: 1, count: 9 }],
  });
  const byKey = Object.fromEntries(rowsOf(result).map((r) => [r.k, r]));
  assert.deepEqual(byKey['7|p|1'].approvals, ['12', '11']);
  assert.equal(byKey['7|p|1'].unread, 5);
  assert.equal(byKey['7|p|1'].reason, 'approval');
  assert.equal(byKey['7|p|1'].waitSince, 200, 'the oldest approval');
  assert.deepEqual([byKey['0|q|1'].approvals, byKey['0|q|1'].unread], [[], 0]);
});

test('finished tasks stay for exactly seven days', () => {
  const result = buildDashboard({
    now: NOW,
    tasks: [{ host: 7, items: [
      task('old', [], { state: 'closed', closedAt: NOW - DONE_KEEP_MS - 1 }),
      task('edge', [], { state: 'merged', closedAt: NOW - DONE_KEEP_MS, updatedAt: NOW }),
      task('upd', [run('r', { state: 'failed' })], { state: 'failed', updatedAt: NOW - 5 }),
      task('open', [], { state: 'open', closedAt: NOW }),
    ] }],
  });
  assert.deepEqual(keysOf(result).done, ['7|task:upd', '7|task:edge']);
  assert.deepEqual(keysOf(result).needs_input, ['7|wt/r|1'], 'a failed task keeps the row of its failed run');
  assert.equal(result.groups.done[1].sortAt, NOW - DONE_KEEP_MS);
});

test('order: the longest wait first, then the latest activity, ties by key in code units', () => {
  const result = buildDashboard({
    now: NOW,
    tasks: [
      { host: 9, items: [task('t9', [run('a', { state: 'failed', updatedAt: 100 }), run('b', { tid: 2, lastActivityAt: 500, updatedAt: 900 })])] },
      { host: 10, items: [task('t10', [run('a', { state: 'failed', updatedAt: 100 }), run('c', { tid: 3, updatedAt: 500 })])] },
      { host: 7, items: [task('t7', [
        run('ci', { state: 'review_ready', updatedAt: 50, followup: { ci: { status: 'failing', detectedAt: 150 } } }),
        run('rv', { state: 'review_ready', tid: 2, updatedAt: 20, followup: { reviews: { pending: [{}] } } }),
        run('rr', { state: 'review_ready', tid: 3, updatedAt: 1 }),
      ])] },
    ],
    agentSnaps: [
      { host: 10, cwd: 'wt/c', win: 3, state: 'idle', at: 700 },
      { host: 7, cwd: 'solo', win: 1, state: 'permission', at: 70, since: 60 },
    ],
  });
  assert.deepEqual(keysOf(result), {
    needs_input: ['7|wt/rv|2', '7|solo|1', '10|wt/a|1', '9|wt/a|1', '7|wt/ci|1'],
    working: [],
    review_ready: ['7|wt/rr|3'],
    idle: ['10|wt/c|3', '9|wt/b|2'],
    done: [],
  });
  const idle = result.groups.idle;
  assert.deepEqual(idle.map((r) => r.sortAt), [700, 500], 'the larger of the run activity and the live time');
  assert.deepEqual(result.groups.needs_input.map((r) => r.waitSince), [20, 60, 100, 100, 150]);
});

test('one computer in scope, and waiting rows per computer', () => {
  const result = buildDashboard({
    now: NOW,
    hosts: [{ id: 8, online: false }],
    tasks: [
      { host: 7, items: [task('a', [run('a', { state: 'failed' }), run('b', { tid: 2 })])] },
      { host: 9, items: [task('c', [run('c', { state: 'failed' })])] },
      { host: 0, items: [task('d', [run('d', { state: 'failed' })])] },
      { host: 8, items: [task('e', [run('e')])] },
    ],
  });
  const scoped = scopeToHost(result, '7');
  assert.deepEqual(keysOf(scoped).needs_input, ['0|wt/d|1', '7|wt/a|1']);
  assert.deepEqual(scoped.counts, { needs_input: 2, working: 0, review_ready: 0, idle: 1, done: 0 });
  assert.deepEqual([scoped.offline, scopeToHost(result, 8).offline], [[], [8]]);
  assert.deepEqual(needsInputByHost(result), { 7: 1, 9: 1 });
});

test('the action bar of a review-ready run', () => {
  const gh = { github: { owner: 'o' } };
  const t = (repo) => ({ repo });
  const pr = (over) => ({ pr: { number: 1, state: 'open', mergeable: 'MERGEABLE', ...over } });
  const ok = { ghInstalled: true, ghAuthed: true };
  const cases = [
    ['no GitHub remote', { task: t({ github: null }), run: {}, gh: ok }, ['mergeLocal', null, ['commit', 'discard'], false]],
    ['gh missing', { task: t(gh), run: {}, gh: { ghInstalled: false, ghAuthed: false } }, ['mergeLocal', 'ghMissing', ['commit', 'push', 'discard'], false]],
    ['gh not logged in', { task: t(gh), run: {}, gh: { ghInstalled: true, ghAuthed: false } },
      ['ghLogin', null, ['mergeLocal', 'commit', 'push', 'discard'], false]],
    ['gh unknown, no PR', { task: t(gh), run: {}, gh: null }, ['createPr', null, ['mergeLocal', 'commit', 'push', 'discard'], false]],
    ['merged PR', { task: t(gh), run: pr({ state: 'merged' }), gh: ok }, ['none', null, [], false]],
    ['closed PR', { task: t(gh), run: pr({ state: 'closed' }), gh: ok }, ['createPr', 'prClosed', ['mergeLocal', 'discard'], false]],
    ['open PR', { task: t(gh), run: pr({}), gh: ok }, ['mergePr', null, ['openPr', 'push', 'discard'], false]],
    ['conflicting PR', { task: t(gh), run: pr({ mergeable: 'CONFLICTING' }), gh: ok }, ['mergePr', null, ['openPr', 'push', 'discard'], true]],
  ];
  for (const [name, input, [primary, hint, secondary, mergeDisabled]] of cases) {
    assert.deepEqual(primaryAction(input), { primary, hint, secondary, mergeDisabled }, name);
  }
});

test('failure texts are chosen by code alone, in the current language', async () => {
  const { errText, ERROR_KEY, TASKS_TEXT } = await import('../../../../frontend/js/text/tasks.js');
  const { setLangRuntime } = await import('../../../../frontend/js/i18n/index.js');
  for (const [code, key] of Object.entries(ERROR_KEY)) assert.equal(typeof TASKS_TEXT.ko[key], 'string', code);
  try {
    setLangRuntime('en');
    assert.equal(errText('BASE_MOVED', { base: 'main' }), 'main changed during the merge. Try again');
    assert.equal(errText('MERGE_CONFLICT'), 'There are conflicts');
    for (const code of ['TASK_NOT_FOUND', 'E2EE_REQUIRED', 'SERVER_NEEDS_UPDATE', '', undefined, 'toString']) {
      assert.equal(errText(code), 'Something went wrong', String(code));
    }
    setLangRuntime('ko');
    assert.equal(errText('TIMEOUT'), '응답이 늦어요. 잠시 뒤 상태를 다시 확인하세요');
  } finally {
    setLangRuntime('ko');
  }
});

test('uncertain failures: one rule for the dashboard, the detail and the sheets', async () => {
  const { isUncertain } = await import('../../../../frontend/js/tasks/tasks-model.js');
  const cases = [['', true], [null, true], [undefined, true], ['TIMEOUT', true], ['E2EE_RELAY_FAILED', true], ['DAEMON_OFFLINE', true],
    ['TASK_LIMIT', false], ['BAD_PARAMS', false], ['E2EE_REQUIRED', false], ['timeout', false]];
  for (const [code, want] of cases) assert.equal(isUncertain(code), want, String(code));
  const sheet = await import('../../../../frontend/js/tasks/new-task-sheet.js').catch(() => null);
  if (sheet) assert.equal(sheet.isUncertain, isUncertain, 'the sheet exports the same rule');
});

test('an operation id goes again only with the very request that failed uncertainly', async () => {
  const { opIdFor, sameRequest } = await import('../../../../frontend/js/tasks/tasks-model.js');
  const agents = [{ id: 'claude', count: 1 }];
  const params = { repo: 'proj', base: 'main', prompt: 'Add a form', agents, copyEnv: true, fetch: false, workspaceId: 'w1' };
  const failed = { host: 42, params };
  const cases = [
    ['the same request', { host: 42, params: { ...params } }, true],
    ['the same request, keys in another order', { params: { workspaceId: 'w1', fetch: false, copyEnv: true, agents, prompt: 'Add a form', base: 'main', repo: 'proj' }, host: 42 }, true],
    ['an unset choice is an absent one', { host: 42, params: { ...params, subdir: undefined } }, true],
    ['an edited prompt', { host: 42, params: { ...params, prompt: 'Add a form with a captcha' } }, false],
    ['a trailing blank in the prompt', { host: 42, params: { ...params, prompt: 'Add a form ' } }, false],
    ['another computer', { host: 7, params }, false],
    ['the computer as text', { host: '42', params }, false],
    ['another base', { host: 42, params: { ...params, base: 'dev' } }, false],
    ['one more run', { host: 42, params: { ...params, agents: [{ id: 'claude', count: 2 }] } }, false],
    ['another agent added', { host: 42, params: { ...params, agents: [...agents, { id: 'codex', count: 1 }] } }, false],
    ['agents in another order', { host: 42, params: { ...params, agents: [{ id: 'codex', count: 1 }, { id: 'claude', count: 1 }] } }, false],
    ['a model chosen', { host: 42, params: { ...params, agents: [{ id: 'claude', count: 1, model: 'opus' }] } }, false],
    ['a sub-folder set', { host: 42, params: { ...params, subdir: 'web' } }, false],
    ['copyEnv turned off', { host: 42, params: { ...params, copyEnv: false } }, false],
    ['an empty object for a list', { host: 42, params: { ...params, agents: {} } }, false],
  ];
  let made = 0;
  const makeId = () => `new-${++made}`;
  for (const [name, request, same] of cases) {
    assert.equal(sameRequest(failed, request), same, name);
    const before = made;
    assert.equal(opIdFor({ request: failed, opId: 'op-1' }, request, makeId), same ? 'op-1' : `new-${before + 1}`, name);
  }
  assert.equal(opIdFor(null, failed, makeId), `new-${made}`, 'nothing failed uncertainly: a new id');
  assert.equal(opIdFor(undefined, failed, makeId), `new-${made}`);
});
