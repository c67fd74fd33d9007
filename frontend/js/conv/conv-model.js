// The local state of one conversation with a coding agent and the rules that merge what the daemon
// says into it: opening snapshots, catch-ups, history pages, pushed frames and streaming deltas,
// the optimistic bubbles of messages being sent, the open requests and the poll rule. Pure: it
// builds no element and calls nothing; every operation changes only the state record passed in.
//
// Push is a hint, pull is the truth: a pushed frame is applied only when its sequence numbers
// continue the local log without a hole; anything doubtful is dropped and the caller catches up
// with `conv.since`. A message the user wrote stays visible as a bubble until the log holds it.
//
// The rows, errors and helpers live beside this file and are re-exported here, so that the views
// import the whole model from one place.
export * from './conv-rows.js';
export * from './conv-errors.js';
export * from './conv-links.js';

export const CONV = Object.freeze({
  OPEN_LIMIT: 200,
  BEFORE_LIMIT: 100,
  POLL_IDLE_MS: 15000,
  POLL_BUSY_MS: 5000,
  PUSH_FRESH_MS: 3000,
  PRESENCE_MS: 20000,
  SEND_FAIL_MS: 20000,
  AT_BOTTOM_PX: 48,
  HISTORY_EDGE_PX: 160,
  DRAFT_MAX: 4096,
  THINKING_CHARS: 120,
  // Attachment chips one bubble keeps.
  BUBBLE_ATTACHMENTS_MAX: 12,
});

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const hasSeq = (ev) => isObj(ev) && typeof ev.seq === 'number' && Number.isFinite(ev.seq);

// A fresh local state; `threadId` null for a new chat that has no thread yet.
export function createConv(threadId = null) {
  return {
    threadId: threadId ?? null,
    thread: {},
    headSeq: 0,
    floorSeq: 0,
    noMoreBefore: false,
    msgs: new Map(),     // key -> message record + seq, at, firstSeq
    reqs: new Map(),     // id -> request record + seq, firstSeq, closedLocally
    turns: new Map(),    // turn number -> {startSeq, startAt, endSeq, endAt, ok, ...}
    notices: [],         // {seq, at, level, code, text}
    live: new Map(),     // key -> {key, kind, text}
    pending: new Map(),  // clientId -> bubble
    hidden: new Set(),   // keys removed from view locally
  };
}

// The place of a line: its `first` when that is a valid earlier seq, else its own seq.
function placeOf(ev) {
  const f = ev.first;
  return typeof f === 'number' && f > 0 && f <= ev.seq ? f : ev.seq;
}

function dropBubbleOf(s, msg) {
  if (typeof msg.clientId === 'string' && msg.clientId) s.pending.delete(msg.clientId);
}

function applyMsg(s, ev, live) {
  const msg = ev.msg;
  if (!isObj(msg) || typeof msg.key !== 'string' || msg.key === '') return;
  const place = placeOf(ev);
  const prev = s.msgs.get(msg.key);
  const stored = { ...msg, seq: ev.seq, at: ev.ts, firstSeq: place };
  if (!prev) {
    s.msgs.set(msg.key, stored);
  } else if (!live && ev.seq < prev.seq) {
    // A history page never overwrites newer facts; it may only move the place up.
    prev.firstSeq = Math.min(prev.firstSeq, place);
  } else {
    stored.firstSeq = Math.min(prev.firstSeq, place);
    s.msgs.set(msg.key, stored);
  }
  if (live) s.hidden.delete(msg.key);
  s.live.delete(msg.key);
  dropBubbleOf(s, msg);
}

function applyReq(s, ev, live) {
  const req = ev.req;
  if (!isObj(req) || req.id === undefined || req.id === null || req.id === '') return;
  const id = String(req.id);
  const prev = s.reqs.get(id);
  if (prev && !live && ev.seq < prev.seq) return;
  const place = placeOf(ev);
  s.reqs.set(id, {
    ...req, id, seq: ev.seq, firstSeq: prev ? Math.min(prev.firstSeq, place) : place,
    closedLocally: prev ? prev.closedLocally : false,
  });
  if (live) deriveState(s, false);
}

function applyTurn(s, ev, live) {
  const n = typeof ev.turn === 'number' ? ev.turn : Number(ev.turn);
  if (!Number.isFinite(n) || ev.turn === null || ev.turn === '') return;
  const rec = s.turns.get(n) ?? { turn: n, startSeq: null, startAt: null, endSeq: null, endAt: null };
  if (ev.phase === 'start') {
    rec.startSeq = ev.seq;
    rec.startAt = ev.ts ?? null;
  } else if (ev.phase === 'end') {
    rec.endSeq = ev.seq;
    rec.endAt = ev.ts ?? null;
    rec.ok = ev.ok !== false;
    rec.interrupted = !!ev.interrupted;
    rec.subtype = typeof ev.subtype === 'string' ? ev.subtype : '';
    for (const k of ['durationMs', 'usage', 'costUsd']) if (ev[k] !== undefined) rec[k] = ev[k];
  } else {
    return;
  }
  s.turns.set(n, rec);
  if (!live) return;
  // An unfinished draft never becomes a message (interrupted turn, process exit).
  if (ev.phase === 'end') s.live.clear();
  deriveState(s, ev.phase === 'end');
}

const STATE_MEMBERS = ['state', 'mode', 'model', 'usage', 'owner', 'ownerTid', 'title', 'titleSet', 'pending', 'preview'];

function applyStateLine(s, ev, live) {
  if (!live) return;  // an old picture of the state would make a finished conversation look busy
  for (const k of STATE_MEMBERS) if (ev[k] !== undefined) s.thread[k] = ev[k];
}

function applyNotice(s, ev) {
  if (s.notices.some((n) => n.seq === ev.seq)) return;
  const level = ev.level === 'warn' || ev.level === 'error' ? ev.level : 'info';
  s.notices.push({ seq: ev.seq, at: ev.ts ?? null, level, code: typeof ev.code === 'string' ? ev.code : '', text: typeof ev.text === 'string' ? ev.text : '' });
}

// Applies one event, live (open, catch-up, push) or as history (a page of older events).
export function applyEvent(s, ev, live = true) {
  if (!hasSeq(ev)) return;
  switch (ev.op) {
    case 'msg': applyMsg(s, ev, live); break;
    case 'req': applyReq(s, ev, live); break;
    case 'turn': applyTurn(s, ev, live); break;
    case 'state': applyStateLine(s, ev, live); break;
    case 'notice': applyNotice(s, ev); break;
    default: break;
  }
}

const openTurn = (s) => {
  for (const r of s.turns.values()) if (r.startSeq !== null && r.endSeq === null) return true;
  return false;
};

// The thread's state from live events: a pending request makes it "waiting", an open turn
// "working"; only an end line really received makes it idle (a turn's start may lie outside the
// events held).
function deriveState(s, turnEnded) {
  let pending = 0;
  for (const r of s.reqs.values()) if (r.status === 'pending') pending += 1;
  s.thread.pending = pending;
  if (turnEnded) {
    if (!openTurn(s)) s.thread.state = 'idle';
    return;
  }
  if (pending > 0) s.thread.state = 'waiting';
  else if (openTurn(s) || s.thread.state === 'waiting') s.thread.state = 'working';
}

const sortedEvents = (events) => (Array.isArray(events) ? events.filter(hasSeq).sort((a, b) => a.seq - b.seq) : []);

function mergeThread(s, t) {
  if (!isObj(t)) return;
  Object.assign(s.thread, t);
  if (typeof t.id === 'string' && t.id) s.threadId = t.id;
}

// Drafts from a snapshot: all replaced; a list or an object's values; keys that have a finished
// message are skipped.
function setDrafts(s, live) {
  s.live.clear();
  const list = Array.isArray(live) ? live : isObj(live) ? Object.values(live) : [];
  for (const d of list) {
    if (!isObj(d) || typeof d.key !== 'string' || d.key === '' || s.msgs.has(d.key)) continue;
    s.live.set(d.key, { key: d.key, kind: d.kind === 'thinking' ? 'thinking' : 'text', text: typeof d.text === 'string' ? d.text : '' });
  }
}

// Reconciles the open requests with a pulled `pending` list made at `headSeq`.
function reconcileReqs(s, pending, headSeq) {
  if (!Array.isArray(pending)) return;
  const listed = new Set();
  for (const r of pending) {
    if (!isObj(r) || r.id === undefined || r.id === null || r.id === '') continue;
    const id = String(r.id);
    listed.add(id);
    const known = s.reqs.get(id);
    if (!known) {
      s.reqs.set(id, { ...r, id, status: r.status || 'pending', seq: 0, firstSeq: 0, closedLocally: false });
    } else if (known.status !== 'pending' && !known.closedLocally) {
      s.reqs.set(id, { ...known, ...r, id, status: r.status || 'pending' });
    }
  }
  const head = Number(headSeq) || 0;
  for (const [id, r] of s.reqs) {
    if (r.status === 'pending' && !listed.has(id) && r.seq <= head) r.status = 'canceled';
  }
  let n = 0;
  for (const r of s.reqs.values()) if (r.status === 'pending') n += 1;
  s.thread.pending = n;
}

// An opening snapshot (`conv.open`, or a catch-up with `reset`). Bubbles stay.
export function applyOpen(s, ans) {
  const a = isObj(ans) ? ans : {};
  s.msgs.clear();
  s.reqs.clear();
  s.turns.clear();
  s.live.clear();
  s.notices = [];
  s.headSeq = 0;
  s.floorSeq = 0;
  s.noMoreBefore = false;
  s.thread = {};
  const events = sortedEvents(a.events);
  for (const ev of events) applyEvent(s, ev, true);
  reconcileReqs(s, a.pending, a.headSeq);
  mergeThread(s, a.thread);
  const top = events.length ? events[events.length - 1].seq : 0;
  const more = !!a.more;
  s.headSeq = more && events.length ? top : Math.max(Number(a.headSeq) || 0, top);
  const floor = Number(a.floorSeq);
  s.floorSeq = Number.isFinite(floor) && floor > 0 ? floor : events.length ? events[0].seq : 0;
  s.noMoreBefore = s.floorSeq <= 1;
  setDrafts(s, a.live);
  return { more };
}

// A catch-up answer (`conv.since`): {more, added, reset}.
export function applySince(s, ans) {
  const a = isObj(ans) ? ans : {};
  if (a.reset) {
    const { more } = applyOpen(s, a);
    return { more, added: 0, reset: true };
  }
  const events = sortedEvents(a.events).filter((ev) => ev.seq > s.headSeq);
  const ansHead = Number(a.headSeq) || 0;
  const stale = ansHead > 0 && ansHead < s.headSeq;
  let top = s.headSeq;
  for (const ev of events) {
    applyEvent(s, ev, true);
    top = Math.max(top, ev.seq);
  }
  const more = !!a.more;
  s.headSeq = more ? top : Math.max(top, ansHead);
  if (s.floorSeq === 0 && events.length) s.floorSeq = events[0].seq;
  if (!more) {
    reconcileReqs(s, a.pending, ansHead);
    if (a.live !== undefined && !stale) setDrafts(s, a.live);
  }
  if (!stale) mergeThread(s, a.thread);
  return { more, added: events.length, reset: false };
}

// A page of older history (`conv.before`).
export function applyBefore(s, ans) {
  const a = isObj(ans) ? ans : {};
  const events = sortedEvents(a.events);
  for (const ev of events) applyEvent(s, ev, false);
  const given = Number(a.floorSeq);
  const cand = Number.isFinite(given) && given > 0 ? given : events.length ? events[0].seq : 0;
  const before = s.floorSeq;
  const moved = cand > 0 && (before === 0 || cand < before);
  if (moved) s.floorSeq = cand;
  if (!events.length || s.floorSeq <= 1 || !moved) s.noMoreBefore = true;
  return { added: events.length };
}

// A pushed frame's events: {applied: n, resync: false} or {applied: 0, resync: true} for a gap.
// Nothing of a frame with a hole is applied.
export function applyPush(s, frame) {
  const events = sortedEvents(isObj(frame) ? frame.events : null);
  const fresh = events.filter((ev) => ev.seq > s.headSeq);
  if (!fresh.length) return { applied: 0, resync: false };
  for (let i = 0; i < fresh.length; i += 1) {
    if (fresh[i].seq !== s.headSeq + 1 + i) return { applied: 0, resync: true };
  }
  for (const ev of fresh) {
    applyEvent(s, ev, true);
    s.headSeq = ev.seq;
  }
  if (s.floorSeq === 0) s.floorSeq = fresh[0].seq;
  return { applied: fresh.length, resync: false };
}

// A streaming piece: "applied", "ignored" or "resync" (the piece is dropped; the caller catches up).
export function applyDelta(s, delta) {
  if (!isObj(delta) || typeof delta.key !== 'string' || delta.key === '') return 'ignored';
  if (s.msgs.has(delta.key)) return 'ignored';
  const text = typeof delta.text === 'string' ? delta.text : '';
  const draft = s.live.get(delta.key);
  const len = draft ? draft.text.length : 0;
  const off = Number(delta.off);
  if (off !== len) {
    if (draft && off < len && draft.text.startsWith(text, off) && off + text.length <= len) return 'ignored';
    return 'resync';
  }
  const kind = delta.kind === 'thinking' ? 'thinking' : 'text';
  if (draft) {
    draft.text += text;
    draft.kind = kind;
  } else {
    s.live.set(delta.key, { key: delta.key, kind, text });
  }
  return 'applied';
}

// The members of a thread record that follow its log: a record made before the log held here
// describes an older state and must not bring it back (only the turn's end line makes a thread idle).
const LOG_MEMBERS = ['state', 'pending'];

// A pushed thread hint (or a thread record in an answer); answers whether the local log is behind
// the daemon. A hint placed before the local log's head, or without a place once the log holds a
// turn, leaves the state to the log.
export function applyThreadHint(s, hint) {
  if (!isObj(hint)) return false;
  if (s.threadId && typeof hint.id === 'string' && hint.id && hint.id !== s.threadId) return false;
  const { headSeq, ...rest } = hint;
  const at = Number(headSeq);
  const older = headSeq !== undefined && headSeq !== null && Number.isFinite(at) ? at < s.headSeq : s.turns.size > 0;
  if (older) for (const k of LOG_MEMBERS) delete rest[k];
  mergeThread(s, rest);
  if (headSeq === undefined) return false;
  s.thread.headSeq = headSeq;
  return Number(headSeq) > s.headSeq;
}

// The request closed by this screen after answering it: a pull that still lists it (made before
// the answer landed) does not reopen it.
export function closeReqLocally(s, reqId, status = 'answered') {
  const r = s.reqs.get(String(reqId));
  if (!r) return;
  r.status = status;
  r.closedLocally = true;
  deriveState(s, false);
}

export function isBusy(s) {
  return s.thread.state === 'working' || s.thread.state === 'waiting';
}

// Whether the fallback poll should pull now (asked once a second by the view).
//   o: {visible, now, lastPullAt, lastPushAt, busy}
export function shouldPoll(o) {
  if (!o || !o.visible) return false;
  const sincePull = o.now - (o.lastPullAt ?? -Infinity);
  if (sincePull < (o.busy ? CONV.POLL_BUSY_MS : CONV.POLL_IDLE_MS)) return false;
  const sincePush = o.now - (o.lastPushAt ?? -Infinity);
  if (sincePush < CONV.PUSH_FRESH_MS && sincePull < CONV.PRESENCE_MS) return false;
  return true;
}

// ---- bubbles ---------------------------------------------------------------------------------

// Adds an optimistic bubble; a client id already held answers the held bubble unchanged.
//   b: {clientId, text, attachments, at}
export function addPending(s, b) {
  const held = s.pending.get(b.clientId);
  if (held) return held;
  const bubble = {
    clientId: b.clientId,
    text: typeof b.text === 'string' ? b.text : '',
    status: 'sending',
    code: '',
    at: b.at ?? 0,
    attachments: Array.isArray(b.attachments) ? b.attachments.slice(0, CONV.BUBBLE_ATTACHMENTS_MAX) : [],
  };
  s.pending.set(b.clientId, bubble);
  return bubble;
}

// Moves a bubble by an event: "sent", "queued" (accepted), "error" (error, time-out, host
// offline; with its code) or "retry". An acknowledgement wins whenever it comes; a late error
// never fails an accepted bubble. Answers the bubble (or null when unknown).
export function markPending(s, clientId, event, code = '') {
  const b = s.pending.get(clientId);
  if (!b) return null;
  let to = null;
  if (event === 'sent' || event === 'queued') to = event;
  else if (event === 'error' && b.status === 'sending') to = 'failed';
  else if (event === 'retry' && b.status === 'failed') to = 'sending';
  if (to === null) return b;
  b.status = to;
  b.code = to === 'failed' ? String(code || '') : '';
  return b;
}

export function removePending(s, clientId) {
  return s.pending.delete(clientId);
}

// A new client id: a random UUID where the platform offers one, else "c", the time in base 36 and
// eight random base-36 characters.
export function newClientId(env = {}) {
  const crypto = env.crypto === undefined ? globalThis.crypto : env.crypto;
  if (crypto && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const now = env.now ? env.now() : Date.now();
  const rnd = env.random ?? Math.random;
  let tail = '';
  for (let i = 0; i < 8; i += 1) tail += Math.floor(rnd() * 36).toString(36);
  return 'c' + now.toString(36) + tail;
}

// The pending requests, oldest first by `requestedAt`, then by place.
export function openReqs(s) {
  const out = [];
  for (const r of s.reqs.values()) if (r.status === 'pending') out.push(r);
  const at = (r) => (Number.isFinite(Number(r.requestedAt)) && r.requestedAt !== null && r.requestedAt !== '' ? Number(r.requestedAt) : Infinity);
  return out.sort((a, b) => (at(a) - at(b)) || (a.firstSeq - b.firstSeq) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

// ---- transport shape -------------------------------------------------------------------------

// Methods that may have to start an agent, import a conversation or wait for a terminal's agent:
// the backend waits 30 s for them, 15 s for the others; the page waits 5 s more.
const LONG_METHODS = new Set(['conv.create', 'conv.send', 'conv.open', 'conv.adopt', 'conv.toTerminal', 'conv.file']);

export function convTimeoutSecs(method) {
  return LONG_METHODS.has(method) ? 35 : 20;
}

export const CONV_PATH = '/api/daemon/conv';

// The backend call for one daemon method: {method, path, body, timeoutSecs}.
export function convRequest(method, params, hostDeviceId) {
  const body = { method, params: isObj(params) ? params : {} };
  if (hostDeviceId !== undefined && hostDeviceId !== null && hostDeviceId !== '') body.hostDeviceId = hostDeviceId;
  return { method: 'POST', path: CONV_PATH, body, timeoutSecs: convTimeoutSecs(method) };
}

// The daemon's result from an answer, which may come as an envelope with `success`. A failed
// envelope throws {code, message, status}.
export function unwrapConvAnswer(ans) {
  if (isObj(ans) && typeof ans.success === 'boolean') {
    if (!ans.success) {
      const code = isObj(ans.detail) && typeof ans.detail.code === 'string' ? ans.detail.code : '';
      throw { code, message: typeof ans.message === 'string' ? ans.message : '', status: 0 };
    }
    if (isObj(ans.data)) return ans.data;
  }
  return ans;
}
