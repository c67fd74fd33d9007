// The sync machine against a scripted daemon: catch-ups run one at a time and continue while cut,
// a lost thread is opened again, frames of other threads and computers are ignored, and a message
// that timed out still shows as sent when the acknowledgement comes late.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createConvSync } from '../../../../frontend/js/conv/conv-sync.js';

const msg = (seq, key) => ({ seq, op: 'msg', msg: { key, role: 'assistant', kind: 'text', text: key } });

function setup(answers, o = {}) {
  const log = [];
  const timers = [];
  let clock = 0;
  const sync = createConvSync({
    threadId: 't1', cwd: 'w', hostDeviceId: o.host ?? null, now: () => clock,
    call: async (method, params, host) => {
      log.push([method, params, host]);
      const list = answers[method];
      if (!list || !list.length) throw new Error('no scripted answer for ' + method);
      const a = list.shift();
      if (typeof a === 'function') return a();
      if (a && a.fail) throw a.fail;
      return a;
    },
    setTimeout: (fn, ms) => { timers.push({ fn, at: clock + ms }); return timers.length; },
    clearTimeout: () => {},
  });
  const advance = (ms) => {
    clock += ms;
    for (const tm of timers.splice(0)) { if (tm.at <= clock) tm.fn(); else timers.push(tm); }
  };
  return { sync, log, advance };
}

test('catch-ups: coalesced, continued while cut, and a lost thread is opened again', async () => {
  let release;
  const { sync, log } = setup({
    'conv.open': [{ events: [msg(1, 'a')], headSeq: 1 }, { events: [msg(1, 'a'), msg(2, 'b'), msg(3, 'c')], headSeq: 3 }],
    'conv.since': [
      () => new Promise((r) => { release = () => r({ events: [msg(2, 'b')], headSeq: 9, more: true }); }),
      { events: [msg(3, 'c')], headSeq: 3 },
      { events: [], headSeq: 3 },
      { fail: 'HTTP 500 THREAD_NOT_FOUND: gone' },
    ],
  });
  await sync.open();
  const first = sync.catchUp();
  sync.catchUp();
  sync.catchUp();
  release();
  await first;
  assert.deepEqual(log.filter((l) => l[0] === 'conv.since').map((l) => l[1].sinceSeq), [1, 2, 3], 'cut, continued, then once more for the requests made meanwhile');
  assert.equal(sync.conv.headSeq, 3);
  await sync.catchUp();
  assert.deepEqual(log.map((l) => l[0]).slice(-2), ['conv.since', 'conv.open']);
  assert.equal(sync.opened, true);
});

test('frames of other threads or computers change nothing; a gap pulls; a control is handed on', async () => {
  const controls = [];
  const { sync, log } = setup({ 'conv.open': [{ events: [msg(1, 'a')], headSeq: 1 }], 'conv.since': [{ events: [msg(2, 'b'), msg(3, 'c')], headSeq: 3 }] }, { host: 7 });
  await sync.open();
  assert.deepEqual(sync.onFrame({ threadId: 't2', events: [msg(2, 'x')] }), { changed: false, delta: null });
  assert.deepEqual(sync.onFrame({ threadId: 't1', hostDeviceId: 8, events: [msg(2, 'x')] }), { changed: false, delta: null });
  assert.equal(sync.conv.headSeq, 1);
  assert.deepEqual(sync.onFrame({ threadId: 't1', hostDeviceId: 7, events: [msg(2, 'b')] }), { changed: true, delta: null });
  assert.deepEqual(sync.onFrame({ threadId: 't1', delta: { key: 'd', off: 0, text: 'h' } }), { changed: true, delta: null });
  assert.deepEqual(sync.onFrame({ threadId: 't1', delta: { key: 'd', off: 1, text: 'i' } }), { changed: true, delta: 'd' });
  sync.onFrame({ threadId: 't1', events: [msg(4, 'd')] });
  await sync.catching;
  assert.deepEqual(log.at(-1)[1], { threadId: 't1', sinceSeq: 2 });
  assert.equal(log.at(-1)[2], 7);
  const c = createConvSync({ threadId: 't1', call: async () => ({}), onControl: (x) => controls.push(x.kind) });
  c.onFrame({ control: { kind: 'deleted', threadId: 't1' } });
  c.onFrame({ control: { kind: 'deleted', threadId: 'other' } });
  assert.deepEqual(controls, ['deleted']);
});

test('sending: a time-out fails the bubble, a late acknowledgement makes it sent; a declined send keeps its code', async () => {
  let ack;
  const { sync, log, advance } = setup({
    'conv.open': [{ events: [], headSeq: 0 }],
    'conv.send': [() => new Promise((r) => { ack = r; }), { ok: false, code: 'THREAD_BUSY' }, { status: 'queued' }],
  });
  await sync.open();
  const sending = sync.send('hello', [], 'c1');
  advance(20000);
  assert.equal(sync.conv.pending.get('c1').status, 'failed');
  assert.equal(sync.conv.pending.get('c1').code, 'TIMEOUT');
  ack({ status: 'sent' });
  await sending;
  assert.equal(sync.conv.pending.get('c1').status, 'sent');
  await sync.send('again', [], 'c2');
  assert.deepEqual([sync.conv.pending.get('c2').status, sync.conv.pending.get('c2').code], ['failed', 'THREAD_BUSY']);
  await sync.retry('c2');
  assert.equal(sync.conv.pending.get('c2').status, 'queued');
  assert.deepEqual(log.filter((l) => l[0] === 'conv.send').map((l) => l[1].clientId), ['c1', 'c2', 'c2'], 'a retry reuses the client id');
  assert.equal(sync.conv.pending.size, 2);
});

test('the first message of a new chat creates the thread and the tab takes it', async () => {
  const log = [];
  const sync = createConvSync({
    threadId: null, cwd: 'work/app',
    call: async (method, params) => {
      log.push([method, params]);
      if (method === 'conv.create') return { thread: { id: 'new1', title: 'Hi' }, status: 'queued' };
      return { events: [{ seq: 1, op: 'msg', msg: { key: 'u:c1', role: 'user', kind: 'text', text: 'hi', clientId: 'c1' } }], headSeq: 1 };
    },
    setTimeout: () => 0, clearTimeout: () => {},
  });
  await sync.send('hi', [], 'c1', { mode: 'default', agent: 'codex', model: '', effort: 'high' });
  await sync.catching;
  assert.deepEqual(log[0], ['conv.create', { cwd: 'work/app', text: 'hi', clientId: 'c1', agent: 'codex', effort: 'high' }]);
  assert.deepEqual(log[1], ['conv.since', { threadId: 'new1', sinceSeq: 0 }]);
  assert.equal(sync.conv.threadId, 'new1');
  assert.equal(sync.conv.noMoreBefore, true);
  assert.equal(sync.conv.pending.size, 0, 'the log holds the message now');
});

test('answers: one another device gave first closes the request here too; a refused one stays open with its text', async () => {
  const req = { id: 'r1', kind: 'permission', tool: 'Bash', summary: 'ls', status: 'pending' };
  const reqLine = (seq) => ({ seq, op: 'req', req: { ...req } });
  const cases = [
    ['answered elsewhere', { fail: 'HTTP 500 REQ_NOT_PENDING: request not pending' }, { ok: true, elsewhere: true }, []],
    ['accepted', {}, { ok: true, elsewhere: false }, []],
    ['refused', { fail: 'HTTP 500 CONTROL_FAILED: no' }, { ok: false, code: 'CONTROL_FAILED', message: '에이전트가 요청을 받아들이지 않았어요.' }, ['r1']],
  ];
  for (const [name, answer, result, open] of cases) {
    const { sync, log } = setup({
      'conv.open': [{ events: [reqLine(1)], headSeq: 1 }],
      'conv.respond': [answer],
      'conv.since': [{ events: [], headSeq: 1 }],
    });
    await sync.open();
    const [row] = sync.cardRows('desk');
    assert.equal(row.id, 'r1', name);
    assert.deepEqual(await row._respond({ decision: 'allow' }), result, name);
    await sync.catching;
    assert.deepEqual(sync.cardRows('desk').map((r) => r.id), open, name);
    // A closed request is caught up at once; its daemon line follows and takes over.
    assert.equal(log.some((l) => l[0] === 'conv.since'), open.length === 0, name);
  }
});

test('a command that works only in a terminal is not a send failure: the bubble counts as sent and the log is pulled', async () => {
  const refused = { seq: 2, op: 'msg', msg: { key: 'u:c1', role: 'user', kind: 'slash', text: '/doctor', clientId: 'c1', status: 'failed' } };
  const notice = { seq: 3, op: 'notice', level: 'warn', code: 'TERMINAL_ONLY_COMMAND', text: 'x' };
  const { sync, log } = setup({
    'conv.open': [{ events: [msg(1, 'a')], headSeq: 1 }],
    'conv.send': [{ ok: false, code: 'TERMINAL_ONLY_COMMAND' }],
    'conv.since': [{ events: [refused, notice], headSeq: 3 }],
  });
  await sync.open();
  const b = await sync.send('/doctor', [], 'c1');
  assert.equal(b.status, 'sent');
  await sync.catching;
  assert.deepEqual(log.map((l) => l[0]), ['conv.open', 'conv.send', 'conv.since']);
  assert.equal(sync.conv.pending.size, 0, 'the daemon\'s refused message replaced the bubble');
});
