// The fake daemon's conversation relay: threads with an append-only event log numbered by `seq`,
// open requests, streaming drafts, and the pushes a real daemon sends for them. Node's standard
// library only; usable in the `run` process (socket methods `conv.*`) and directly by a test.
//
//   const relay = createConvRelay({ push: (frame) => ..., now: () => Date.now() });
//   relay.call('conv.open', {threadId})            → the daemon's result, or throws {code, message}
//   relay.append(threadId, event, {silent})         → the event with its seq; pushed unless silent
//   relay.delta(threadId, key, text, {off, kind})   → the pushed delta (off: the draft's length)
//   relay.request(threadId, req)                    → a pending request line
//   relay.calls                                     → [{method, params}] in order
//
// Frames pushed: {type: "conv_event", threadId, headSeq, events} for events, {type: "conv_event",
// threadId, delta} for a streaming piece, {type: "conv_event", threadId, thread} for a thread hint.
'use strict';

class ConvError extends Error {
  constructor(code, message) {
    super(message || code);
    this.code = code;
  }
}

function createConvRelay(opts = {}) {
  const push = opts.push || (() => {});
  const now = opts.now || (() => Date.now());
  const threads = new Map();  // id -> {thread, events, live: Map(key -> {key, kind, text})}
  const calls = [];
  let nextId = 1;

  function threadOf(id) {
    const th = threads.get(id);
    if (!th) throw new ConvError('THREAD_NOT_FOUND', 'no such thread');
    return th;
  }

  const headOf = (th) => (th.events.length ? th.events[th.events.length - 1].seq : 0);

  function create(fields = {}) {
    const id = fields.id || 'th-' + nextId++;
    const thread = {
      id, title: '', agent: 'claude', cwd: '', lastAt: now(), preview: '', external: false, state: 'idle', pending: 0,
      ...fields,
    };
    threads.set(id, { thread, events: [], live: new Map(), turnOpen: false });
    return thread;
  }

  // The snapshot of `conv.open` and of a catch-up with `reset`.
  function snapshot(th, limit) {
    const events = th.events.slice(-Math.max(1, Number(limit) || 200));
    return {
      events, pending: pendingOf(th), thread: { ...th.thread }, headSeq: headOf(th),
      floorSeq: events.length ? events[0].seq : 1, more: false, live: [...th.live.values()],
    };
  }

  function pendingOf(th) {
    const last = new Map();
    for (const ev of th.events) if (ev.op === 'req') last.set(ev.req.id, ev.req);
    return [...last.values()].filter((r) => r.status === 'pending');
  }

  // The thread's state follows its log as a daemon's does: "working" while a turn runs,
  // "waiting" while a request of it is open, "idle" once the turn ended; a "state" line sets it.
  function stateOf(th) {
    if (pendingOf(th).length) return 'waiting';
    return th.turnOpen ? 'working' : 'idle';
  }

  function append(threadId, event, o = {}) {
    const th = threadOf(threadId);
    const ev = { ...event, seq: headOf(th) + 1, ts: event.ts ?? now() };
    th.events.push(ev);
    if (ev.op === 'msg' && ev.msg) th.live.delete(ev.msg.key);
    if (ev.op === 'turn' && ev.phase === 'end') th.live.clear();
    if (ev.op === 'turn') th.turnOpen = ev.phase === 'start';
    if (ev.op === 'req') th.thread.pending = pendingOf(th).length;
    if (ev.op === 'turn' || ev.op === 'req') th.thread.state = stateOf(th);
    if (ev.op === 'state' && typeof ev.state === 'string') {
      th.thread.state = ev.state;
      if (ev.state !== 'working' && ev.state !== 'waiting') th.turnOpen = false;
    }
    th.thread.lastAt = ev.ts;
    if (!o.silent) push({ type: 'conv_event', threadId, headSeq: ev.seq, events: [ev] });
    return ev;
  }

  function delta(threadId, key, text, o = {}) {
    const th = threadOf(threadId);
    const draft = th.live.get(key) || { key, kind: o.kind || 'text', text: '' };
    const off = o.off ?? draft.text.length;
    draft.text = draft.text.slice(0, off) + text;
    th.live.set(key, draft);
    const frame = { type: 'conv_event', threadId, delta: { key, off, text, kind: draft.kind } };
    if (!o.silent) push(frame);
    return frame;
  }

  function request(threadId, req) {
    return append(threadId, { op: 'req', req: { status: 'pending', requestedAt: now(), ...req } });
  }

  function hint(threadId) {
    const th = threadOf(threadId);
    push({ type: 'conv_event', threadId, thread: { ...th.thread, headSeq: headOf(th) } });
  }

  const METHODS = {
    'conv.caps': () => ({
      agents: [{ id: 'claude', label: 'Claude', available: true, defaultModel: '', defaultEffort: '', efforts: [], models: [] }],
      models: [], modes: ['default'],
    }),
    'conv.list': (p) => ({
      threads: [...threads.values()].map((th) => ({ ...th.thread })).filter((t) => !p.cwd || t.cwd === p.cwd)
        .sort((a, b) => b.lastAt - a.lastAt).slice(0, Number(p.limit) || 100),
    }),
    'conv.create': (p) => {
      const thread = create({ cwd: p.cwd || '', agent: p.agent || 'claude' });
      append(thread.id, { op: 'msg', msg: { key: 'u:' + p.clientId, role: 'user', kind: 'text', text: p.text, clientId: p.clientId, status: 'sent' } });
      return { thread: { id: thread.id, title: thread.title } };
    },
    'conv.open': (p) => snapshot(threadOf(p.threadId), p.limit),
    'conv.since': (p) => {
      const th = threadOf(p.threadId);
      const since = Number(p.sinceSeq) || 0;
      if (since > headOf(th)) return { ...snapshot(th), reset: true };
      return {
        events: th.events.filter((ev) => ev.seq > since), headSeq: headOf(th), more: false,
        pending: pendingOf(th), live: [...th.live.values()], thread: { ...th.thread },
      };
    },
    'conv.before': (p) => {
      const th = threadOf(p.threadId);
      const older = th.events.filter((ev) => ev.seq < Number(p.beforeSeq));
      const events = older.slice(-(Number(p.limit) || 100));
      return { events, floorSeq: events.length ? events[0].seq : 1 };
    },
    'conv.send': (p) => {
      const th = threadOf(p.threadId);
      const key = 'u:' + p.clientId;
      // A retried client id answers with the first result and does not pass the message on twice.
      if (th.events.some((ev) => ev.op === 'msg' && ev.msg.key === key)) return { status: 'sent' };
      append(p.threadId, { op: 'msg', msg: { key, role: 'user', kind: 'text', text: p.text, clientId: p.clientId, status: 'sent', attachments: p.attachments } });
      return { status: 'sent' };
    },
    'conv.respond': (p) => {
      const th = threadOf(p.threadId);
      const req = pendingOf(th).find((r) => r.id === p.reqId);
      if (!req) throw new ConvError('REQ_NOT_PENDING', 'request not pending');
      const status = p.decision === 'deny' ? 'denied' : p.decision === 'answer' ? 'answered' : 'allowed';
      append(p.threadId, { op: 'req', req: { ...req, status } });
      return {};
    },
    'conv.interrupt': (p) => {
      threadOf(p.threadId);
      return {};
    },
    'conv.set': (p) => {
      const th = threadOf(p.threadId);
      for (const k of ['mode', 'model', 'effort']) if (p[k] !== undefined) th.thread[k] = p[k];
      return { thread: { ...th.thread, headSeq: headOf(th) } };
    },
    'conv.remove': (p) => {
      threadOf(p.threadId);
      threads.delete(p.threadId);
      push({ type: 'conv_event', threadId: p.threadId, control: { kind: 'deleted', threadId: p.threadId } });
      return {};
    },
    'conv.detail': (p) => {
      const th = threadOf(p.threadId);
      const ev = [...th.events].reverse().find((e) => e.op === 'msg' && e.msg.key === p.key);
      if (!ev) throw new ConvError('BAD_REQUEST', 'no such message');
      return { text: ev.msg.text || '' };
    },
  };

  function call(method, params) {
    const p = params && typeof params === 'object' ? params : {};
    calls.push({ method, params: JSON.parse(JSON.stringify(p)) });
    const fn = METHODS[method];
    if (!fn) throw new ConvError('BAD_REQUEST', 'unknown method ' + method);
    return fn(p);
  }

  return { create, append, delta, request, hint, call, calls, threads, ConvError };
}

// The backend relay's answer for `POST /api/daemon/conv` {method, params}: the daemon's result, or
// an error text of the backend's form ("HTTP 500 CODE: message"), which every daemon error is.
function relayAnswer(relay, body) {
  try {
    return { ok: true, result: relay.call(body && body.method, body && body.params) };
  } catch (e) {
    const code = e.code || 'BAD_REQUEST';
    return { ok: false, code, error: `HTTP 500 ${code}: ${e.message}` };
  }
}

module.exports = { createConvRelay, relayAnswer, ConvError };
