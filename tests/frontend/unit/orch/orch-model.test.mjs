// Orchestration rules: visible workers, run summaries, terminal roles, the session tree of a folder,
// titles and elapsed times.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  visibleWorkers, runRollup, runsForCwd, noteFor, terminalRoles, coordinatorTidOf, attentionCount, runTitle, sessionGlyph,
  workerGlyph, workerDot, workerTextKey, worktreeGroups, sessionTree, shortAgo,
} from '../../../../frontend/js/orch/orch-model.js';

const worker = (id, over = {}) => ({
  dispatchId: id, title: `w ${id}`, agent: 'claude', cwd: 'app', tid: null, terminal: 'owned', state: 'ready', uiState: 'working',
  question: null, result: null, placement: 'current', createdAt: 10, updatedAt: 20, ...over,
});
const run = (id, workers, over = {}) => ({
  id, objective: `objective ${id}`, cwd: 'app', state: 'active', createdAt: 1, coordinator: { cwd: 'app', tid: 1, agent: 'claude' },
  workers, gates: [], tasks: [], ...over,
});

test('worker display states: dot, text key and glyph', () => {
  const cases = [
    ['starting', 'spin', 'wStarting', 'working'], ['working', 'spin', 'wWorking', 'working'], ['asking', 'warn', 'wAsking', 'waiting'],
    ['blocked', 'warn', 'wBlocked', 'blocked'], ['needs_input', 'warn', 'wNeedsInput', 'waiting'],
    ['idle_no_report', 'warn', 'wIdleNoReport', 'unverifiable'], ['exited', 'error', 'wExited', 'unverifiable'],
    ['succeeded', 'none', 'wSucceeded', 'done'], ['failed', 'error', 'wFailed', 'failed'], ['stopped', 'off', 'wStopped', 'interrupted'],
    ['abandoned', 'error', 'wAbandoned', 'interrupted'], ['toString', 'none', 'wUnknown', 'unverifiable'], [undefined, 'none', 'wUnknown', 'unverifiable'],
  ];
  for (const [s, d, k, g] of cases) assert.deepEqual([workerDot(s), workerTextKey(s), workerGlyph(s)], [d, k, g], String(s));
  const glyphs = [['working', true, 'working'], ['permission', false, 'waiting'], ['needsInput', true, 'waiting'], ['idle', true, 'done'],
    ['idle', false, 'idle'], ['gone', true, 'idle']];
  for (const [s, has, want] of glyphs) assert.equal(sessionGlyph(s, has), want, `${s}/${has}`);
});

test('visible workers drop finished attempts that handed their terminal on, oldest first', () => {
  const r = run('r', [
    worker('late', { createdAt: 30 }),
    worker('handed-failed', { terminal: 'transferred', state: 'failed' }),
    worker('handed-starting', { terminal: 'transferred', state: 'starting', createdAt: 5 }),
    worker('no-time', { createdAt: undefined }),
  ]);
  assert.deepEqual(visibleWorkers(r).map((w) => w.dispatchId), ['no-time', 'handed-starting', 'late']);
});

test('run summary: counts and the dot a person must look at first', () => {
  const cases = [
    ['asking beats failed', [worker('a', { uiState: 'asking' }), worker('f', { uiState: 'failed' })], [], 'warn'],
    ['failed alone', [worker('f', { uiState: 'failed' })], [], 'error'],
    ['a gate is attention', [worker('s', { uiState: 'succeeded' })], [{ id: 'g' }], 'warn'],
    ['live', [worker('w'), worker('s', { uiState: 'succeeded' })], [], 'spin'],
    ['all done', [worker('s', { uiState: 'succeeded' })], [], 'none'],
    ['empty', [], [], 'none'],
  ];
  for (const [name, workers, gates, dot] of cases) assert.equal(runRollup(run('r', workers, { gates })).dot, dot, name);
  assert.deepEqual(runRollup(run('r', [worker('a', { uiState: 'blocked' }), worker('e', { uiState: 'exited' }), worker('w'),
    worker('s', { uiState: 'succeeded' }), worker('x', { uiState: 'mystery' })], { gates: [{}, {}] })),
  { total: 5, attention: 1, failed: 1, live: 1, ok: 1, gates: 2, dot: 'warn' });
});

test('runs, notes and attention of a folder', () => {
  const snap = {
    runs: [run('b', [worker('q', { uiState: 'asking' })], { createdAt: 9, gates: [{}] }), run('a', [], { createdAt: 2 }),
      run('closed', [], { state: 'closed' }), run('other', [], { cwd: 'lib' })],
    notes: [{ cwd: 'app', comment: '', status: '' }, { cwd: 'app', comment: 'check', status: '' }, { cwd: 'lib', status: 'todo' }],
  };
  assert.deepEqual(runsForCwd(snap, 'app').map((r) => r.id), ['a', 'b']);
  assert.deepEqual([noteFor(snap, 'app'), noteFor(snap, 'lib'), noteFor(snap, 'none')],
    [{ comment: 'check', status: '' }, { comment: '', status: 'todo' }, null]);
  assert.equal(attentionCount(snap, 'app'), 2);
  assert.equal(attentionCount({}, 'app'), 0);
});

test('terminal roles: coordinators, workers, and a worker that coordinates a sub-run stays a worker', () => {
  const a = run('A', [worker('w1', { tid: 5 }), worker('gone', { tid: 6, terminal: 'released' })], { coordinator: { cwd: 'app', tid: 1 } });
  const b = run('B', [worker('w2', { tid: 7, uiState: 'asking' })], { coordinator: { cwd: 'app', tid: 5 } });
  const roles = terminalRoles({ runs: [a, b] });
  assert.equal(roles.get('app\n1').role, 'coordinator');
  assert.deepEqual({ ...roles.get('app\n5') }, { role: 'worker', runId: 'A', dispatchId: 'w1', uiState: 'working', title: 'w w1', dot: 'spin' });
  assert.equal(roles.get('app\n7').dot, 'warn');
  assert.equal(roles.has('app\n6'), false, 'a released terminal has no role');
  assert.equal(coordinatorTidOf({ runs: [a, b] }, 'app', 7), 5);
  assert.equal(coordinatorTidOf({ runs: [a, b] }, 'app', 6), null);
  assert.equal(coordinatorTidOf({ runs: [a, b] }, 'lib', 5), null);
});

test('session tree: sessions by terminal, chats by id, runs with their workers, a gone coordinator', () => {
  const snap = {
    runs: [
      run('R1', [worker('d1', { tid: 4, question: { id: 'q', text: 'which db?\nmore' }, uiState: 'asking' })], { coordinator: { cwd: 'app', tid: 2 } }),
      run('R2', [worker('d2', { state: 'succeeded', uiState: 'succeeded', result: { summary: 'done it\nx' }, placement: 'worktree', branch: 'b1', updatedAt: 99 })],
        { coordinator: { cwd: 'elsewhere', tid: 3 }, createdAt: 50, objective: '\n  build it  \nrest' }),
    ],
    sessions: [
      { cwd: 'app', tid: 10, agent: 'codex', state: 'idle', detail: 'finished' },
      { cwd: 'app', tid: 2, agent: 'claude', state: 'idle' },
      { cwd: 'app', tid: 4, agent: 'claude', state: 'working' },
      { cwd: 'app', chat: true, threadId: 'b', state: 'working', title: 'chat b' },
      { cwd: 'app', chat: true, threadId: 'B', state: 'idle', title: 'chat B' },
      { cwd: 'lib', tid: 1, state: 'idle' },
    ],
  };
  const rows = sessionTree(snap, 'app');
  assert.deepEqual(rows.map((r) => r.key), ['s:2', 's:10', 'c:B', 'c:b', 'r:R2'], 'worker terminal left out; chats by code units');
  const coord = rows[0];
  assert.deepEqual([coord.runIds, coord.lead, coord.glyph, coord.rollup.attention], [['R1'], 'objective R1', 'waiting', 1]);
  assert.deepEqual(coord.children.map((c) => [c.key, c.trail, c.needsReply, c.placement]), [['d:d1', 'which db?', true, 'current']]);
  assert.equal(rows[1].glyph, 'done');
  const gone = rows[4];
  assert.deepEqual([gone.gone, gone.lead, gone.at, gone.glyph], [true, 'build it', 50, 'idle']);
  assert.deepEqual(gone.children.map((c) => [c.trail, c.at, c.branch]), [['done it', 99, 'b1']]);
  assert.deepEqual(worktreeGroups([...gone.children, { placement: 'worktree', dispatchId: 'x' }, { placement: 'current', dispatchId: 'y' }])
    .map((g) => [g.key, g.workers.length]), [['b:b1', 1], ['d:x', 1]]);
});

test('titles and elapsed times', () => {
  const seventy = 'a'.repeat(70);
  assert.equal(runTitle({ objective: seventy }), 'a'.repeat(59) + '…');
  assert.equal(runTitle({ objective: 'b'.repeat(60) }), 'b'.repeat(60));
  assert.equal(runTitle({ objective: '\n\n  first  \nsecond' }), 'first');
  assert.equal(runTitle({}), '');
  const now = 10_000_000_000;
  const cases = [[null, ''], [now + 1, ''], [now - 59_000, '<1m'], [now - 59 * 60_000, '59m'], [now - 60 * 60_000, '1h'],
    [now - 25 * 3_600_000, '1d'], [now - 23 * 3_600_000, '23h']];
  for (const [at, want] of cases) assert.equal(shortAgo(at, now), want, String(at));
});
