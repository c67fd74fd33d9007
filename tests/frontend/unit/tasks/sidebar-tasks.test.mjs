// The sidebar's task rows per workspace: placement by workspace id or repository path, run groups and
// dots, subtitles, fan-out, and the order (group, most recent, task id by code units).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildSidebarTasks } from '../../../../frontend/js/tasks/sidebar-tasks.js';

const ws = [
  { id: 'w-app', localPath: 'code/app' },
  { id: 'w-sub', localPath: 'code/app/web' },
  { id: 'w-lib', localPath: 'code/lib' },
  { id: 'w-task', localPath: '.halvane/worktrees/t1/r1' },
];
const run = (id, over = {}) => ({ id, idx: 1, agent: 'claude', state: 'running', ...over });
const task = (id, runs, over = {}) => ({ id, title: `task ${id}`, state: 'open', runs, repo: { path: 'code/lib' }, ...over });
const row = (runId, group, over = {}) => ({ kind: 'run', run: { id: runId }, group, reason: null, sortAt: 0, ...over });

test('no computer, no groups; task workspaces get none', () => {
  assert.deepEqual(buildSidebarTasks({ host: 0, workspaces: ws, tasks: [task('a', [run('r')])], rows: [] }), { groups: {} });
  assert.deepEqual(buildSidebarTasks({ host: 'x', workspaces: ws }), { groups: {} });
  assert.deepEqual(Object.keys(buildSidebarTasks({ host: 7, workspaces: ws }).groups), ['w-app', 'w-sub', 'w-lib']);
});

test('placement: workspace id, else the longest matching repository path, else not shown', () => {
  const tasks = [
    task('by-id', [run('r1')], { workspaceId: 'w-app', repo: { path: 'code/lib' } }),
    task('by-sub', [run('r2')], { repo: { path: 'code/app', subdir: 'web' } }),
    task('by-path', [run('r3')], { workspaceId: 'w-unknown' }),
    task('nowhere', [run('r4')], { repo: { path: 'elsewhere' } }),
    task('all-hidden', [run('r5', { state: 'merged' }), run('r6', { state: 'discarded' })]),
    task('closed', [run('r7')], { state: 'closed' }),
  ];
  const { groups } = buildSidebarTasks({ host: 7, workspaces: ws, tasks, rows: [] });
  assert.deepEqual(Object.fromEntries(Object.values(groups).map((g) => [g.wsId, g.tasks.map((t) => t.taskId)])),
    { 'w-app': ['by-id'], 'w-sub': ['by-sub'], 'w-lib': ['by-path'] });
  assert.deepEqual([groups['w-lib'].openCount, groups['w-lib'].needsInput], [1, false]);
});

test('groups, dots and subtitles of a task from its runs', () => {
  const cases = [
    ['failed run raises the dot', [run('a'), run('b', { idx: 2 })], [row('a', 'needs_input', { reason: 'failed' }), row('b', 'working')],
      { group: 'needs_input', dot: 'error', sub: { key: 'groupNeedsInput', diff: null } }],
    ['waiting', [run('a')], [row('a', 'needs_input', { reason: 'permission' })], { group: 'needs_input', dot: 'warn', sub: { key: 'groupNeedsInput', diff: null } }],
    ['creating', [run('a', { state: 'creating' })], [row('a', 'working')], { group: 'working', dot: 'spin', sub: { key: 'stateCreating', diff: null } }],
    ['working', [run('a')], [row('a', 'working')], { group: 'working', dot: 'spin', sub: { key: 'groupWorking', diff: null } }],
    ['review diff of the first ready run', [run('a', { idx: 2, diff: { additions: 9, deletions: 1 } }), run('b', { idx: 1, diff: { additions: 3, deletions: 2 } })],
      [row('a', 'review_ready'), row('b', 'review_ready')], { group: 'review_ready', dot: 'none', sub: { key: 'groupReviewReady', diff: { a: 3, d: 2 } } }],
    ['no row is idle', [run('a')], [], { group: 'idle', dot: 'none', sub: { key: 'groupIdle', diff: null } }],
    ['a done row counts as idle', [run('a')], [row('a', 'done')], { group: 'idle', dot: 'none', sub: { key: 'groupIdle', diff: null } }],
  ];
  for (const [name, runs, rows, want] of cases) {
    const t = buildSidebarTasks({ host: 7, workspaces: ws, tasks: [task('t', runs)], rows }).groups['w-lib'].tasks[0];
    assert.deepEqual({ group: t.group, dot: t.dot, sub: t.sub }, want, name);
  }
});

test('fan-out lists runs by number only when there are two or more; the first row of a run wins', () => {
  const tasks = [task('t', [run('b', { idx: 2, branch: 'x/2', tid: 4 }), run('a', { idx: 1, branch: 'x/1', tid: 3 })])];
  const rows = [row('a', 'working'), row('a', 'needs_input'), row('b', 'idle'), { kind: 'agent', run: { id: 'b' }, group: 'working' }];
  const t = buildSidebarTasks({ host: 7, workspaces: ws, tasks, rows }).groups['w-lib'].tasks[0];
  assert.equal(t.fanout, 2);
  assert.deepEqual(t.runs.map((r) => [r.runId, r.group, r.dot, r.branch, r.tid]), [['a', 'working', 'spin', 'x/1', 3], ['b', 'idle', 'none', 'x/2', 4]]);
  const single = buildSidebarTasks({ host: 7, workspaces: ws, tasks: [task('s', [run('z')])], rows: [] }).groups['w-lib'].tasks[0];
  assert.deepEqual([single.fanout, single.runs], [1, []]);
});

test('order: group, then most recent, then task id by code units', () => {
  const tasks = ['9', '10', 'b', 'B', 'late', 'ask'].map((id) => task(id, [run(`r${id}`)]));
  const rows = [
    row('r9', 'working', { sortAt: 5 }), row('r10', 'working', { sortAt: 5 }), row('rb', 'working', { sortAt: 5 }),
    row('rB', 'working', { sortAt: 5 }), row('rlate', 'working', { sortAt: 8 }), row('rask', 'needs_input', { sortAt: 1 }),
  ];
  const g = buildSidebarTasks({ host: 7, workspaces: ws, tasks, rows }).groups['w-lib'];
  assert.deepEqual(g.tasks.map((t) => t.taskId), ['ask', 'late', '10', '9', 'B', 'b']);
  assert.deepEqual([g.openCount, g.needsInput], [6, true]);
});
