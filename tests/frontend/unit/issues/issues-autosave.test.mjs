// The issue sheet's autosaver under a fake clock, the shown title and the workspace choices.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeClock } from '../../support/fake_clock.mjs';
import {
  createAutosaver, normFields, displayTitle, workspaceOptions, isSeatOrWorktree, vmOsOfCwd, SAVE_DELAY_MS,
} from '../../../../frontend/js/issues/issues-autosave.js';

// A daemon whose answers the test releases one by one.
function fakeDaemon() {
  const calls = [];
  const waiting = [];
  let rev = 100;
  let failNext = 0;
  const answer = (kind, args) => new Promise((resolve, reject) => {
    calls.push({ kind, ...args });
    waiting.push(() => {
      if (failNext > 0) { failNext -= 1; reject(new Error('DAEMON_OFFLINE')); return; }
      rev += 1;
      resolve(kind === 'create' ? { id: 'iss-1', rev } : { rev });
    });
  });
  return {
    calls, waiting,
    failTimes(n) { failNext = n; },
    release() { const w = waiting.shift(); assert.ok(w, 'a request is waiting'); w(); },
    create: (fields) => answer('create', { fields }),
    update: (id, patch) => answer('update', { id, patch }),
  };
}

function withClock(fn) {
  return async () => {
    const clock = installFakeClock();
    try { await fn(clock); } finally { clock.uninstall(); }
  };
}

test('a new blank issue creates nothing; typing creates it once after the delay', withClock(async (clock) => {
  const d = fakeDaemon();
  const statuses = [];
  const created = [];
  const s = createAutosaver({ create: d.create, update: d.update, onStatus: (x) => statuses.push(x), onCreated: (id) => created.push(id) });
  assert.equal(s.status, 'idle');
  s.set({ title: '  ' });
  await clock.tick(5000);
  assert.equal(d.calls.length, 0);
  s.set({ title: 'Fix login' });
  await clock.tick(SAVE_DELAY_MS - 1);
  assert.equal(d.calls.length, 0);
  s.set({ body: 'steps' });
  await clock.tick(SAVE_DELAY_MS);
  assert.equal(d.calls.length, 1, 'one create for both changes');
  assert.equal(d.calls[0].fields.title, 'Fix login');
  assert.equal(d.calls[0].fields.body, 'steps');
  d.release();
  await clock.tick(0);
  assert.deepEqual(created, ['iss-1']);
  assert.equal(s.id, 'iss-1');
  assert.deepEqual(statuses, ['idle', 'dirty', 'saving', 'saved']);
  s.set({ title: 'Fix login' });
  await clock.tick(5000);
  assert.equal(d.calls.length, 1, 'an unchanged value sends nothing');
}));

test('typing during a save is sent right after the answer, never overwritten by it', withClock(async (clock) => {
  const d = fakeDaemon();
  const s = createAutosaver({ id: 'iss-1', fields: { title: 'A', body: 'one' }, rev: 50, create: d.create, update: d.update });
  s.set({ body: 'one two' });
  await clock.tick(SAVE_DELAY_MS);
  assert.deepEqual(d.calls[0].patch, { body: 'one two' });
  s.set({ body: 'one two three' });
  assert.equal(s.status, 'saving');
  d.release();
  await clock.tick(0);
  assert.equal(s.status, 'dirty');
  assert.equal(s.fields.body, 'one two three');
  await clock.tick(SAVE_DELAY_MS);
  assert.deepEqual(d.calls[1].patch, { body: 'one two three' });
  d.release();
  await clock.tick(0);
  assert.equal(s.status, 'saved');
  assert.equal(s.rev, 102);
}));

test('failures retry after 2, 5, 15 and again 15 seconds; flush sends until clean', withClock(async (clock) => {
  const d = fakeDaemon();
  const s = createAutosaver({ id: 'iss-1', fields: { status: 'todo' }, create: d.create, update: d.update });
  d.failTimes(4);
  s.set({ status: 'done' });
  await clock.tick(SAVE_DELAY_MS);
  const at = [];
  for (const gap of [2000, 5000, 15000, 15000]) {
    d.release();
    await clock.tick(gap - 1);
    at.push(d.calls.length);
    await clock.tick(1);
    assert.equal(s.status, 'saving');
  }
  assert.deepEqual(at, [1, 2, 3, 4]);
  d.release();
  await clock.tick(0);
  assert.equal(s.status, 'saved');
  assert.equal(d.calls.length, 5);

  s.set({ priority: 'high' });
  const flushed = s.flush();
  await clock.tick(0);
  d.release();
  assert.deepEqual(await flushed, { id: 'iss-1', ok: true });
  d.failTimes(1);
  s.set({ priority: 'low' });
  const failed = s.flush();
  await clock.tick(0);
  d.release();
  assert.deepEqual(await failed, { id: 'iss-1', ok: false });
  assert.equal(s.status, 'error');
}));

test('ensureCreated makes a blank issue for an attachment; a failure clears the force', withClock(async (clock) => {
  const d = fakeDaemon();
  const s = createAutosaver({ create: d.create, update: d.update });
  d.failTimes(1);
  const first = s.ensureCreated();
  await clock.tick(0);
  d.release();
  assert.equal(await first, null);
  await clock.tick(60_000);
  assert.equal(d.calls.length, 1, 'a blank issue is not retried once the force is gone');
  const second = s.ensureCreated();
  await clock.tick(0);
  d.release();
  assert.equal(await second, 'iss-1');
}));

test('mergeRemote: the status follows, the text being edited is kept, older copies are dropped', withClock(async (clock) => {
  const d = fakeDaemon();
  const s = createAutosaver({ id: 'iss-1', fields: { title: 'T', body: 'b', status: 'todo' }, rev: 10, create: d.create, update: d.update });
  s.set({ body: 'b mine' });
  assert.deepEqual(s.mergeRemote({ updatedAt: 9, status: 'done', title: 'T', body: 'b' }), []);
  const changed = s.mergeRemote({ updatedAt: 20, status: 'in_progress', title: 'T', body: 'b theirs' }, new Set(['body']));
  assert.deepEqual(changed, ['status']);
  assert.equal(s.fields.status, 'in_progress');
  assert.equal(s.fields.body, 'b mine', 'the unsent text wins');
  await clock.tick(SAVE_DELAY_MS);
  assert.deepEqual(d.calls.map((c) => c.patch), [{ body: 'b mine' }], 'only the user\'s change goes out');
  d.release();
  await clock.tick(0);
  // A title open for editing holds the remote copy back until the field is left.
  assert.deepEqual(s.mergeRemote({ updatedAt: 300, status: 'in_progress', title: 'T2', body: 'b mine' }, new Set(['title'])), []);
  assert.equal(s.fields.title, 'T');
  assert.deepEqual(s.mergeRemote(null, new Set()), ['title']);
  assert.equal(s.fields.title, 'T2');
  assert.equal(s.rev, 300);
}));

test('normFields, displayTitle and workspace choices', () => {
  assert.deepEqual(normFields({ title: ' a ', labels: [' x', '', 'y '] }),
    { title: 'a', body: '', status: 'todo', priority: 'none', cwd: '', labels: 'x, y' });
  assert.equal(normFields({ labels: 'x,, y ,' }).labels, 'x, y');
  const titles = [
    [{ title: ' Own ' }, 'Own', false],
    [{ body: '\n```\n---\n## **Fix** the [login](https://x) ![s](att:ab)\nmore' }, 'Fix the login', true],
    [{ body: '- [x] `done` item' }, 'done item', true],
    [{ body: 'x'.repeat(90) }, 'x'.repeat(80), true],
  ];
  for (const [issue, text, derived] of titles) assert.deepEqual(displayTitle(issue), { text, derived });
  assert.equal(displayTitle({ body: '---\n' }).derived, true);

  assert.equal(vmOsOfCwd('.halvane/vm/linux/ws/app'), 'linux');
  assert.equal(isSeatOrWorktree('.halvane/worktrees/t1'), true);
  assert.equal(isSeatOrWorktree('work/halvane/worktrees'), false);
  const opts = workspaceOptions([
    { cwd: 'a/app', name: 'app' }, { cwd: 'b/app', name: 'app' }, { cwd: 'a/app', name: 'again' },
    { cwd: '', name: 'empty' }, { cwd: '.halvane/worktrees/x', name: 'task' }, { cwd: 'c/tool', name: '' },
  ], '.halvane/vm/macos/ws/site');
  assert.deepEqual(opts, [
    { value: 'a/app', label: 'app — a' }, { value: 'b/app', label: 'app — b' }, { value: 'c/tool', label: 'tool' },
    { value: '.halvane/vm/macos/ws/site', label: 'site · macOS (VM)' },
  ]);
});
