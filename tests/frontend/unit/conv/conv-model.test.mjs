// The conversation model: sequencing of pulls, pushes and deltas, requests, bubbles, rows, errors
// and the formats the views show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setLangRuntime } from '../../../../frontend/js/i18n/index.js';
import {
  createConv, applyOpen, applySince, applyBefore, applyPush, applyDelta, applyThreadHint, addPending, markPending,
  buildRows, parseConvError, convErrorText, noticeText, fmtDuration, fmtAgo, turnSummary, turnSummaryText, shouldPoll,
  openReqs, closeReqLocally, respondParams, answersForWire, reqToCard, workingInfo, terminalLaunch, homeRelOf, normRel,
  termPathCandidates, urlKey, opensInBrowserPane, pickConvTab, tabPatchFor, threadDot, threadTitle, newClientId,
  unwrapConvAnswer, convRequest,
} from '../../../../frontend/js/conv/conv-model.js';

setLangRuntime('ko');

const text = (seq, key, t = 'x', extra = {}) => ({ seq, ts: seq * 1000, op: 'msg', msg: { key, role: 'assistant', kind: 'text', text: t }, ...extra });
const opened = (head) => {
  const s = createConv('th1');
  applyOpen(s, { events: Array.from({ length: head }, (_, i) => text(i + 1, 'k' + (i + 1))), headSeq: head, floorSeq: 1 });
  return s;
};

test('pushed frames apply only when they continue the log', () => {
  const cases = [
    { seqs: [5, 6], applied: 2, resync: false, head: 6 },
    { seqs: [6, 7], applied: 0, resync: true, head: 4 },
    { seqs: [5, 7], applied: 0, resync: true, head: 4 },
    { seqs: [3, 4], applied: 0, resync: false, head: 4 },
    { seqs: [4, 5], applied: 1, resync: false, head: 5 },  // a resent line before the fresh one
    { seqs: [], applied: 0, resync: false, head: 4 },
  ];
  for (const c of cases) {
    const s = opened(4);
    const before = s.msgs.size;
    const r = applyPush(s, { events: c.seqs.map((n) => text(n, 'p' + n)) });
    assert.deepEqual(r, { applied: c.applied, resync: c.resync }, `seqs ${c.seqs}`);
    assert.equal(s.headSeq, c.head, `head after ${c.seqs}`);
    assert.equal(s.msgs.size, before + c.applied, `nothing of a gap is applied (${c.seqs})`);
  }
  // An unknown op still counts for the continuity.
  const s = opened(4);
  assert.deepEqual(applyPush(s, { events: [{ seq: 5, op: 'future' }, text(6, 'z')] }), { applied: 2, resync: false });
});

test('deltas grow a draft at its end; a resent piece is ignored, a hole asks for a resync', () => {
  const cases = [
    { draft: 'hello world!', off: 12, piece: '?', want: 'applied', text: 'hello world!?' },
    { draft: 'hello world!', off: 10, piece: 'd!', want: 'ignored', text: 'hello world!' },
    { draft: 'hello world!', off: 10, piece: 'xx', want: 'resync', text: 'hello world!' },
    { draft: 'hello world!', off: 14, piece: 'x', want: 'resync', text: 'hello world!' },
    { draft: null, off: 0, piece: 'a', want: 'applied', text: 'a' },
    { draft: null, off: 3, piece: 'a', want: 'resync', text: undefined },
  ];
  for (const c of cases) {
    const s = opened(2);
    if (c.draft !== null) s.live.set('d', { key: 'd', kind: 'text', text: c.draft });
    assert.equal(applyDelta(s, { key: 'd', off: c.off, text: c.piece }), c.want, JSON.stringify(c));
    assert.equal(s.live.get('d')?.text, c.text);
  }
  // A piece of a message already finished is late and ignored.
  const s = opened(2);
  assert.equal(applyDelta(s, { key: 'k1', off: 0, text: 'x' }), 'ignored');
  // A finished message replaces its draft; a turn's end drops every draft.
  s.live.set('k3', { key: 'k3', kind: 'text', text: 'part' });
  s.live.set('other', { key: 'other', kind: 'thinking', text: 'hm' });
  applyPush(s, { events: [text(3, 'k3', 'whole')] });
  assert.equal(s.live.has('k3'), false);
  applyPush(s, { events: [{ seq: 4, op: 'turn', turn: 1, phase: 'end' }] });
  assert.equal(s.live.size, 0);
});

test('catch-ups: stale answers never move back, resets reopen, more keeps the head at what arrived', () => {
  const s = opened(4);
  s.thread.state = 'working';
  applyPush(s, { events: [text(5, 'a'), text(6, 'b')] });
  // An answer made before the push: applies what is new to it, keeps head, state and drafts.
  s.live.set('d', { key: 'd', kind: 'text', text: 'keep' });
  const r = applySince(s, { events: [text(5, 'a'), text(7, 'c')], headSeq: 5, thread: { state: 'idle' }, live: [] });
  assert.deepEqual(r, { more: false, added: 1, reset: false });
  assert.equal(s.headSeq, 7);
  assert.equal(s.thread.state, 'working');
  assert.equal(s.live.get('d').text, 'keep');
  // A cut answer: the head is the highest event received, not the daemon's head.
  const cut = applySince(s, { events: [text(9, 'e')], headSeq: 20, more: true });
  assert.equal(cut.more, true);
  assert.equal(s.headSeq, 9);
  // Collapsed lines: the head follows the daemon's.
  applySince(s, { events: [], headSeq: 12 });
  assert.equal(s.headSeq, 12);
  // A reset is a whole snapshot.
  const reset = applySince(s, { reset: true, events: [text(1, 'n1')], headSeq: 1, thread: { id: 'th1', state: 'idle' } });
  assert.equal(reset.reset, true);
  assert.deepEqual([...s.msgs.keys()], ['n1']);
  assert.equal(s.headSeq, 1);
});

test('history pages never overwrite newer facts and end when the floor stops moving', () => {
  const s = createConv('t');
  applyOpen(s, { events: [text(50, 'm', 'new', { first: 10 })], headSeq: 50, floorSeq: 40 });
  applyBefore(s, { events: [text(10, 'm', 'old'), { seq: 11, op: 'state', state: 'working' }], floorSeq: 10 });
  assert.equal(s.msgs.get('m').text, 'new');
  assert.equal(s.thread.state, undefined, 'an old state line is ignored');
  assert.equal(s.floorSeq, 10);
  assert.equal(s.noMoreBefore, false);
  applyBefore(s, { events: [text(10, 'm', 'old')], floorSeq: 10 });
  assert.equal(s.noMoreBefore, true);
});

test('requests: derived state, reconciliation with pulls and local closing', () => {
  const s = opened(2);
  applyPush(s, { events: [{ seq: 3, op: 'turn', turn: 1, phase: 'start' }] });
  assert.equal(s.thread.state, 'working');
  applyPush(s, { events: [{ seq: 4, op: 'req', req: { id: 'r1', kind: 'permission', status: 'pending', requestedAt: 5 } }] });
  assert.equal(s.thread.state, 'waiting');
  assert.equal(s.thread.pending, 1);
  // A pull made at head 3 does not cancel a request pushed after it; one at head 4 does.
  applySince(s, { events: [], headSeq: 3, pending: [] });
  assert.equal(s.reqs.get('r1').status, 'pending');
  applySince(s, { events: [], headSeq: 4, pending: [{ id: 'r0', kind: 'question', status: 'pending', requestedAt: 1 }] });
  assert.equal(s.reqs.get('r1').status, 'canceled');
  assert.deepEqual(openReqs(s).map((r) => r.id), ['r0']);
  // Closed here after answering: a later pull that still lists it does not reopen it.
  closeReqLocally(s, 'r0');
  applySince(s, { events: [], headSeq: 4, pending: [{ id: 'r0', kind: 'question', status: 'pending' }] });
  assert.equal(s.reqs.get('r0').status, 'answered');
  applySince(s, { events: [], headSeq: 4, pending: 'nope' });
  assert.equal(s.reqs.get('r0').status, 'answered');
  applyPush(s, { events: [{ seq: 5, op: 'turn', turn: 1, phase: 'end', ok: true }] });
  assert.equal(s.thread.state, 'idle');
});

test('thread hints: another thread is ignored, a higher head says behind', () => {
  const s = opened(4);
  assert.equal(applyThreadHint(s, { id: 'other', title: 'x', headSeq: 99 }), false);
  assert.equal(s.thread.title, undefined);
  assert.equal(applyThreadHint(s, { id: 'th1', title: 'T', headSeq: 4 }), false);
  assert.equal(applyThreadHint(s, { id: 'th1', headSeq: 6 }), true);
  assert.equal(s.thread.title, 'T');
  assert.equal(s.headSeq, 4);
});

test('bubbles: late acks win, late errors lose, one bubble per client id, the log takes it over', () => {
  const cases = [
    [['error', 'sent'], 'sent', ''],
    [['sent', 'error'], 'sent', ''],
    [['error'], 'failed', 'TIMEOUT'],
    [['error', 'retry'], 'sending', ''],
    [['queued', 'error'], 'queued', ''],
    [['retry'], 'sending', ''],
  ];
  for (const [events, status, code] of cases) {
    const s = createConv('t');
    addPending(s, { clientId: 'c1', text: 'hi', at: 1 });
    for (const e of events) markPending(s, 'c1', e, 'TIMEOUT');
    assert.equal(s.pending.get('c1').status, status, events.join(','));
    assert.equal(s.pending.get('c1').code, code, events.join(','));
  }
  const s = opened(1);
  const first = addPending(s, { clientId: 'c1', text: 'one' });
  assert.equal(addPending(s, { clientId: 'c1', text: 'two' }), first);
  assert.equal(s.pending.size, 1);
  applyPush(s, { events: [{ seq: 2, op: 'msg', msg: { key: 'u1', role: 'user', kind: 'text', text: 'one', clientId: 'c1', status: 'sent' } }] });
  assert.equal(s.pending.size, 0);
  assert.match(newClientId({ crypto: null, now: () => 36 ** 3, random: () => 0.5 }), /^c1000[0-9a-z]{8}$/);
});

function toolPair(seq, n, { ok = true, patch = null, name = 'Bash' } = {}) {
  return [
    { seq, op: 'msg', msg: { key: 'u' + n, role: 'assistant', kind: 'tool_use', tool: { id: 'tool' + n, name } } },
    { seq: seq + 1, op: 'msg', msg: { key: 'r:tool' + n, role: 'user', kind: 'tool_result', result: { ok, patch } } },
  ];
}

test('finished tools fold into a group from four on; a patch ends the run, thinking does not', () => {
  const build = (parts) => {
    const s = createConv('t');
    let seq = 1;
    const events = [];
    for (const p of parts) {
      if (p === 'think') events.push({ seq: seq++, op: 'msg', msg: { key: 'th' + seq, role: 'assistant', kind: 'thinking', text: 'hmm' } });
      else if (p === 'patch') { events.push(...toolPair(seq, seq, { patch: { hunks: [] }, name: 'Edit' })); seq += 2; }
      else { events.push(...toolPair(seq, seq, { ok: p !== 'fail' })); seq += 2; }
    }
    applyOpen(s, { events, headSeq: seq - 1 });
    return s;
  };
  const types = (rows) => rows.map((r) => r.type).join(' ');
  assert.equal(types(buildRows(build(['t', 't', 't']))), 'tool tool tool');
  const four = buildRows(build(['t', 'fail', 't', 't']));
  assert.equal(types(four), 'group');
  assert.equal(four[0].key, 'g:u1');
  assert.equal(four[0].count, 4);
  assert.equal(four[0].failed, 1);
  assert.equal(four[0].sig, four[0].rows.map((r) => r.sig).join(','));
  assert.equal(types(buildRows(build(['t', 't', 'patch', 't', 't']))), 'tool tool tool tool tool');
  assert.equal(types(buildRows(build(['t', 't', 'think', 't', 't']))), 'group');
  // An opened group lists its rows; an opened tool row leaves the run.
  assert.equal(types(buildRows(build(['t', 't', 't', 't']), new Set(['g:u1']))), 'tool tool tool tool');
  assert.equal(types(buildRows(build(['t', 't', 't', 't', 't']), new Set(['u1']))), 'tool group');
});

test('rows: hidden and harness messages, blocked commands, questions behind cards, drafts and bubbles last', () => {
  const s = createConv('t');
  applyOpen(s, {
    events: [
      { seq: 1, op: 'msg', msg: { key: 'a', role: 'user', kind: 'text', text: '<system-reminder>x</system-reminder>' } },
      { seq: 2, op: 'msg', msg: { key: 'b', role: 'user', kind: 'slash', text: '/login', status: 'failed' } },
      { seq: 3, op: 'notice', level: 'warn', code: 'TERMINAL_ONLY_COMMAND', text: '' },
      { seq: 4, op: 'msg', msg: { key: 'q', role: 'assistant', kind: 'question', tool: { id: 'tq' } } },
      { seq: 5, op: 'req', req: { id: 'r', kind: 'question', status: 'pending', toolUseId: 'tq' } },
      { seq: 6, op: 'msg', msg: { key: 'c', role: 'user', kind: 'text', text: '<local-command-stdout>\u001b[1mdone\u001b[0m</local-command-stdout>' } },
      { seq: 7, op: 'msg', msg: { key: 'h', role: 'assistant', kind: 'thinking', text: '  ' } },
      { seq: 8, op: 'turn', turn: 1, phase: 'start' },
      { seq: 9, op: 'turn', turn: 1, phase: 'end', ok: true, interrupted: true },
      { seq: 10, op: 'msg', msg: { key: 'z', role: 'assistant', kind: 'text', text: 'bye', parent: 'p' }, first: 3 },
    ],
    headSeq: 10,
    live: { x: { key: 'x', kind: 'thinking', text: 'draft' }, z: { key: 'z', kind: 'text', text: 'old' } },
  });
  addPending(s, { clientId: 'c9', text: 'hi' });
  const rows = buildRows(s);
  assert.deepEqual(rows.map((r) => r.key), ['b', 'n:3', 'z', 'c', 't:1', 'x', 'p:c9']);
  assert.equal(rows[0].status, 'blocked');
  assert.equal(rows[2].sub, true);
  assert.equal(rows[3].type, 'orphan');
  assert.equal(rows[3].msg.result.preview, 'done');
  assert.equal(turnSummaryText(rows[4].summary), '중단됨');
  assert.equal(rows[5].type, 'live');
  closeReqLocally(s, 'r');
  assert.ok(buildRows(s).some((r) => r.key === 'q' && r.question), 'an answered question shows again');
  s.hidden.add('z');
  assert.ok(!buildRows(s).some((r) => r.key === 'z'));
});

test('turn summaries and durations', () => {
  const cases = [
    [{ endSeq: 2, ok: true, durationMs: 0 }, null, ''],
    [{ endSeq: 2, ok: true, startAt: 1000, endAt: 4000 }, 'done', '3초 걸림'],
    [{ endSeq: 2, ok: false }, 'failed', '오류로 끝남'],
    [{ endSeq: 2, ok: false, durationMs: 61000 }, 'failed', '오류로 끝남 · 1분 1초'],
    [{ endSeq: 2, interrupted: true, durationMs: 7200000 }, 'interrupted', '중단됨 · 2시간'],
    [{ endSeq: null, ok: true, durationMs: 5 }, null, ''],
  ];
  for (const [turn, kind, txt] of cases) {
    const sum = turnSummary(turn);
    assert.equal(sum ? sum.kind : null, kind, JSON.stringify(turn));
    assert.equal(turnSummaryText(sum), txt);
  }
  const durations = [[0, '0초'], [59400, '59초'], [59500, '1분'], [125000, '2분 5초'], [3600000, '1시간'], [3660000, '1시간 1분'], [-5, '0초']];
  for (const [ms, want] of durations) assert.equal(fmtDuration(ms), want, String(ms));
  setLangRuntime('en');
  assert.equal(fmtDuration(59500), '1 min');
  setLangRuntime('ko');
});

test('fmtAgo', () => {
  const now = new Date(2026, 5, 20, 12, 0, 0).getTime();
  const cases = [
    [null, ''], [now + 60000, '방금'], [now - 59000, '방금'], [now - 5 * 60000, '5분 전'], [now - 3 * 3600000, '3시간 전'],
    [now - 6 * 86400000, '6일 전'], [new Date(2026, 0, 5, 9).getTime(), '2026.1.5'],
  ];
  for (const [at, want] of cases) assert.equal(fmtAgo(at, now), want, String(at));
});

test('error values and texts', () => {
  const cases = [
    ['HTTP 500 THREAD_BUSY: busy now', 'THREAD_BUSY', 500, 'busy now'],
    ['HTTP 500 THREAD_BUSY: line one\nline two', 'THREAD_BUSY', 500, 'line one\nline two'],
    ['HTTP 409', 'DAEMON_OFFLINE', 409, ''],
    ['HTTP 404: no route', 'SERVER_NEEDS_UPDATE', 404, 'no route'],
    ['HTTP 405', 'SERVER_NEEDS_UPDATE', 405, ''],
    ['HTTP 502: bad gateway', '', 502, 'bad gateway'],
    ['요청 실패: operation timed out', 'TIMEOUT', 0, '요청 실패: operation timed out'],
    ['요청 실패: 연결 거부', 'NETWORK', 0, '요청 실패: 연결 거부'],
    ['HTTP 500 bad: x', '', 0, 'HTTP 500 bad: x'],
    [new Error('boom'), '', 0, 'boom'],
  ];
  for (const [input, code, status, message] of cases) {
    assert.deepEqual(parseConvError(input), { code, message, status }, String(input));
  }
  const own = { code: 'X', message: 'm', status: 1 };
  assert.equal(parseConvError(own), own);
  assert.equal(convErrorText('DAEMON_OFFLINE'), 'PC가 꺼져 있거나 연결이 끊겼어요.');
  assert.equal(convErrorText('WHATEVER'), '요청을 처리하지 못했어요.');
  assert.equal(convErrorText(''), '요청을 처리하지 못했어요.');
  assert.equal(noticeText({ code: 'RATE_LIMITED', text: '한도' }), '사용 한도에 걸렸어요. 잠시 후 다시 시도해 주세요.');
  assert.equal(noticeText({ code: 'NEW_THING', text: '데몬 문장' }), '데몬 문장');
  assert.equal(noticeText({ code: 'THREAD_BUSY', text: ' ' }), '작업이 끝난 뒤에 할 수 있어요.');
  setLangRuntime('en');
  assert.equal(convErrorText('DAEMON_OFFLINE'), 'The PC is off or disconnected.');
  setLangRuntime('ko');
  assert.throws(() => unwrapConvAnswer({ success: false, message: 'no', detail: { code: 'THREAD_NOT_FOUND' } }), (e) => e.code === 'THREAD_NOT_FOUND');
  assert.deepEqual(unwrapConvAnswer({ success: true, data: { a: 1 } }), { a: 1 });
  assert.deepEqual(convRequest('conv.send', { x: 1 }, 7), { method: 'POST', path: '/api/daemon/conv', body: { method: 'conv.send', params: { x: 1 }, hostDeviceId: 7 }, timeoutSecs: 35 });
  assert.equal(convRequest('conv.since', null).timeoutSecs, 20);
  assert.equal('hostDeviceId' in convRequest('conv.since', null).body, false);
});

test('the poll rule', () => {
  const base = { visible: true, now: 100000, lastPullAt: 100000 - 16000, lastPushAt: null, busy: false };
  const cases = [
    [{}, true],
    [{ visible: false }, false],
    [{ lastPullAt: 100000 - 14000 }, false],
    [{ lastPullAt: 100000 - 6000, busy: true }, true],
    [{ lastPushAt: 100000 - 1000 }, false],
    [{ lastPushAt: 100000 - 1000, lastPullAt: 100000 - 21000 }, true],
    [{ lastPullAt: null }, true],
  ];
  for (const [patch, want] of cases) assert.equal(shouldPoll({ ...base, ...patch }), want, JSON.stringify(patch));
});

test('request cards and answers', () => {
  const qs = [{ question: 'Which?', options: [] }, { header: 'Pick', options: [] }, { options: [] }];
  assert.deepEqual(answersForWire(qs, [
    { questionIndex: 0, labels: ['a', 'b'] }, { questionIndex: 1, labels: [], text: '  free ' },
    { questionIndex: 2, labels: [] }, { questionIndex: 7, labels: ['x'] },
  ]), { 'Which?': 'a, b', Pick: 'free' });
  const q = { id: 'r', kind: 'question', questions: qs };
  assert.deepEqual(respondParams('t', q, { decision: 'answer', answers: [{ questionIndex: 2, labels: ['z'] }] }, 'pc'),
    { threadId: 't', reqId: 'r', decision: 'answer', answers: { 2: 'z' }, by: 'pc' });
  const plan = { id: 'p', kind: 'plan' };
  assert.deepEqual(respondParams('t', plan, { decision: 'answer', answers: [{ questionIndex: 0, labels: [], text: ' ok but ' }] }),
    { threadId: 't', reqId: 'p', decision: 'allow', message: 'ok but' });
  assert.deepEqual(respondParams('t', { id: 'x', kind: 'permission' }, { decision: 'allow', always: true }),
    { threadId: 't', reqId: 'x', decision: 'allow', always: true });
  assert.deepEqual(reqToCard({ id: 'p', kind: 'plan', plan: '# do' }).prompt, { kind: 'choice', plan: '# do' });
  assert.equal(reqToCard({ id: 'p', kind: 'plan' }).tool, 'ExitPlanMode');
  assert.equal(reqToCard({ id: 'q', kind: 'question', questions: [] }).prompt.questions, undefined);
});

test('working line names the latest running tool', () => {
  const s = createConv('t');
  applyOpen(s, {
    events: [
      { seq: 1, ts: 500, op: 'turn', turn: 2, phase: 'start' },
      { seq: 2, op: 'msg', msg: { key: 'a', kind: 'tool_use', tool: { id: 'A', name: 'Bash', title: 'ls' } } },
      { seq: 3, op: 'msg', msg: { key: 'b', kind: 'tool_use', tool: { id: 'B', name: 'Read' } } },
      { seq: 4, op: 'msg', msg: { key: 'r:B', kind: 'tool_result', result: { ok: true } } },
    ],
    headSeq: 4, thread: { state: 'working' },
  });
  assert.deepEqual(workingInfo(s), { tool: 'ls', startedAt: 500, waiting: false });
});

test('links, paths, hand-over and tabs', () => {
  const rel = [
    ['', null], ['~', null], ['~/a/b', 'a/b'], ['/home/u/x/./y', 'x/y'], ['/etc/passwd', null], ['/home/u', null],
    ['src/a.ts', 'work/app/src/a.ts'], ['./src/a.ts', 'work/app/src/a.ts'], ['work/app/b', 'work/app/b'],
    ['../../../../x', null], ['C:\\Users\\u\\f', null],
  ];
  for (const [p, want] of rel) assert.equal(homeRelOf(p, '/home/u', 'work/app/'), want, p);
  assert.equal(homeRelOf('/abs/p', '', 'w'), '/abs/p');
  assert.equal(normRel('a/../..'), null);
  assert.equal(normRel('./a//b/'), 'a/b');
  assert.deepEqual(termPathCandidates('../lib/x.js', '/home/u', 'work/app'), ['work/lib/x.js', 'work/app/lib/x.js']);
  assert.equal(urlKey(' HTTP://A.b/c/#x '), 'http://a.b/c');
  assert.deepEqual([opensInBrowserPane(' HTTPS://x'), opensInBrowserPane('mailto:a')], [true, false]);
  const cases = [
    [{ command: 'claude --resume "a b" \'c d\' e\\ f ""' }, { agent: 'gemini', args: ['--resume', 'a b', 'c d', 'e f', ''], cwd: '' }],
    [{ agent: 'codex', args: ['resume', '', 5, 'x'], cwd: 'w' }, { agent: 'codex', args: ['resume', 'x'], cwd: 'w' }],
  ];
  for (const [ans, want] of cases) assert.deepEqual(terminalLaunch(ans, { agent: 'gemini' }), want);
  assert.equal(terminalLaunch({}, { agent: 'gemini' }).agent, 'gemini');
  const tabs = [{ threadId: 'a' }, { threadId: null }, { threadId: null, focused: true }];
  assert.deepEqual(pickConvTab(tabs, 'a'), { kind: 'focus', index: 0 });
  assert.deepEqual(pickConvTab(tabs, 'b'), { kind: 'reuse', index: 2 });
  assert.deepEqual(pickConvTab([{ threadId: 'a' }], 'b'), { kind: 'new' });
  assert.deepEqual(tabPatchFor({ threadId: 'a', title: 'Old' }, { id: 'b', title: '  ' }), { threadId: 'b', title: null });
  assert.deepEqual(tabPatchFor({ threadId: 'a', title: 'T', agent: 'claude' }, { id: 'a', title: 'T ', agent: 'claude' }), null);
  assert.deepEqual(tabPatchFor({ threadId: 'a', title: 'T' }, { id: 'a', title: 'U', agent: 'codex' }), { agent: 'codex', title: 'U' });
  assert.deepEqual(['waiting', 'working', 'error', 'idle'].map((state) => threadDot({ state })), ['attention', 'working', 'error', '']);
  assert.equal(threadDot({ state: 'idle', pending: 1 }), 'attention');
  assert.equal(threadTitle({ title: '  ' }), '새 대화');
});
