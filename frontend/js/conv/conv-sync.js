// Keeps one conversation in step with its daemon: opens it, catches up after gaps, pulls older
// pages, applies pushed frames, polls when pushes are quiet, and sends messages and answers. The
// rules are the model's; this is the small machine that carries them out against an injected
// transport and clock, so that a chat view only draws what `conv` holds.
//
//   const sync = createConvSync({ threadId, cwd, hostDeviceId, call, now, onChange, onControl });
//   await sync.open();
//   sync.onFrame(frame);          // a `conv_event` frame; answers what changed for the view
//   sync.tick(visible);           // once a second: the fallback poll
//   await sync.send(text);        // an optimistic bubble, then `conv.send` (`conv.create` without a thread)
//   await sync.respond(req, body) // a card's answer through `conv.respond`; {ok, elsewhere} when another device answered first
//   sync.dispose();
//
//   call(method, params, hostDeviceId) → promise of the daemon's result (throws on failure)
//   onChange(reason)   after every change of `conv` ("open", "since", "reset", "before", "push",
//                      "delta", "hint", "pending", "created", "respond")
//   onControl(control) a control frame ("deleted", "cleared" with `next`; "gone" is handled here)
import {
  CONV, createConv, applyOpen, applySince, applyBefore, applyPush, applyDelta, applyThreadHint, shouldPoll,
  addPending, markPending, newClientId, isBusy, closeReqLocally, openReqs, parseConvError, convErrorText, respondParams, reqToCard,
} from './conv-model.js';

const CATCH_UP_MAX = 40;
const HINT_SETTLE_MS = 600;

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function createConvSync(opts) {
  const call = opts.call;
  const now = opts.now || (() => Date.now());
  const onChange = opts.onChange || (() => {});
  const onControl = opts.onControl || (() => {});
  const timers = { set: opts.setTimeout || ((fn, ms) => setTimeout(fn, ms)), clear: opts.clearTimeout || ((id) => clearTimeout(id)) };
  const pendingTimers = new Set();
  const later = (fn, ms) => {
    const id = timers.set(() => {
      pendingTimers.delete(id);
      if (!sync.disposed) fn();
    }, ms);
    pendingTimers.add(id);
    return id;
  };

  const sync = {
    conv: createConv(opts.threadId ?? null),
    cwd: opts.cwd ?? '',
    hostDeviceId: opts.hostDeviceId ?? null,
    opened: false,
    offline: false,
    lastPullAt: null,
    lastPushAt: null,
    disposed: false,
    catching: null,
    again: false,
    opening: null,

    open,
    catchUp,
    loadBefore,
    onFrame,
    tick,
    send,
    retry,
    respond,
    cardRows,
    dispose,
  };

  const host = () => sync.hostDeviceId;

  function noteFailure(e) {
    const err = parseConvError(e);
    sync.offline = err.code === 'DAEMON_OFFLINE';
    return err;
  }

  async function open() {
    const id = sync.conv.threadId;
    if (!id) return null;
    if (sync.opening) return sync.opening;
    sync.opening = (async () => {
      try {
        const ans = await call('conv.open', { threadId: id, limit: CONV.OPEN_LIMIT, cwd: sync.cwd }, host());
        if (sync.disposed || sync.conv.threadId !== id) return null;
        const { more } = applyOpen(sync.conv, ans);
        sync.opened = true;
        sync.offline = false;
        sync.lastPullAt = now();
        onChange('open');
        if (more) await catchUp();
        return ans;
      } catch (e) {
        noteFailure(e);
        throw e;
      } finally {
        sync.opening = null;
      }
    })();
    return sync.opening;
  }

  // One catch-up at a time; a request meanwhile runs once more when the current one ends.
  async function catchUp() {
    if (!sync.opened || !sync.conv.threadId) return;
    if (sync.catching) {
      sync.again = true;
      return sync.catching;
    }
    sync.catching = (async () => {
      do {
        sync.again = false;
        try {
          for (let i = 0; i < CATCH_UP_MAX; i += 1) {
            const ans = await call('conv.since', { threadId: sync.conv.threadId, sinceSeq: sync.conv.headSeq }, host());
            if (sync.disposed) return;
            const r = applySince(sync.conv, ans);
            sync.lastPullAt = now();
            sync.offline = false;
            onChange(r.reset ? 'reset' : 'since');
            if (!r.more) break;
          }
        } catch (e) {
          const err = noteFailure(e);
          if (err.code === 'THREAD_NOT_FOUND') {
            sync.opened = false;
            sync.catching = null;
            await open().catch(() => {});
            return;
          }
        }
      } while (sync.again && !sync.disposed);
    })().finally(() => { sync.catching = null; });
    return sync.catching;
  }

  async function loadBefore() {
    const s = sync.conv;
    if (!sync.opened || s.noMoreBefore || !s.threadId) return;
    const ans = await call('conv.before', { threadId: s.threadId, beforeSeq: s.floorSeq, limit: CONV.BEFORE_LIMIT }, host());
    if (sync.disposed) return;
    applyBefore(s, ans);
    onChange('before');
  }

  // A pushed frame: {changed, delta} where `delta` is the key of a draft that only grew (the view
  // redraws that one row).
  function onFrame(frame) {
    const none = { changed: false, delta: null };
    if (!isObj(frame)) return none;
    const from = frame.hostDeviceId;
    if (from !== undefined && from !== null && sync.hostDeviceId !== null && String(from) !== String(sync.hostDeviceId)) return none;
    const control = isObj(frame.control) ? frame.control : null;
    const hint = isObj(frame.thread) ? frame.thread : null;
    const tid = frame.threadId || (control && control.threadId) || (hint && hint.id) || null;
    if (!tid || tid !== sync.conv.threadId) return none;
    sync.lastPushAt = now();
    if (control) {
      if (control.kind === 'gone') {
        sync.opened = false;
        onControl(control);
        return none;
      }
      onControl(control);
      return none;
    }
    if (!sync.opened) return none;
    let changed = false;
    if (hint) {
      const behind = applyThreadHint(sync.conv, hint);
      changed = true;
      if (behind) {
        later(() => {
          const head = Number(sync.conv.thread.headSeq);
          if (head > sync.conv.headSeq) catchUp();
        }, HINT_SETTLE_MS);
      }
    }
    if (Array.isArray(frame.events) && frame.events.length) {
      const r = applyPush(sync.conv, frame);
      if (r.resync) {
        if (changed) onChange('hint');
        catchUp();
        return { changed, delta: null };
      }
      if (r.applied) changed = true;
    }
    let delta = null;
    if (isObj(frame.delta)) {
      const had = sync.conv.live.has(frame.delta.key);
      const r = applyDelta(sync.conv, frame.delta);
      if (r === 'resync') {
        if (changed) onChange('push');
        catchUp();
        return { changed, delta: null };
      }
      if (r === 'applied') {
        if (had && !changed) {
          delta = frame.delta.key;
        }
        changed = true;
      }
    }
    if (changed) onChange(delta ? 'delta' : 'push');
    return { changed, delta };
  }

  // The fallback poll (asked once a second while the view lives).
  function tick(visible) {
    if (!sync.opened) return false;
    const poll = shouldPoll({ visible, now: now(), lastPullAt: sync.lastPullAt, lastPushAt: sync.lastPushAt, busy: isBusy(sync.conv) });
    if (poll) catchUp();
    return poll;
  }

  // Sends a message: a bubble at once, then `conv.send` (or `conv.create` while the tab has no
  // thread); the bubble fails after SEND_FAIL_MS without an acknowledgement, and a late
  // acknowledgement still wins. An answer with `ok` false is the daemon declining, with a code.
  //   choices (a new thread only): {mode, agent, model, effort}, each sent only when set
  async function send(text, attachments = [], clientId = newClientId({ now }), choices = {}) {
    const s = sync.conv;
    addPending(s, { clientId, text, attachments, at: now() });
    markPending(s, clientId, 'retry');
    onChange('pending');
    later(() => {
      if (s.pending.get(clientId)?.status === 'sending') {
        markPending(s, clientId, 'error', 'TIMEOUT');
        onChange('pending');
      }
    }, CONV.SEND_FAIL_MS);
    const creating = !s.threadId;
    const params = creating ? { cwd: sync.cwd, text, clientId } : { threadId: s.threadId, clientId, text };
    if (attachments.length) params.attachments = attachments;
    if (creating) {
      if (choices.mode && choices.mode !== 'default') params.mode = choices.mode;
      for (const k of ['agent', 'model', 'effort']) if (choices[k]) params[k] = choices[k];
    }
    try {
      const ans = await call(creating ? 'conv.create' : 'conv.send', params, host());
      // A command that works only in a terminal is not a send failure: the daemon records the
      // refused message with its notice, and a catch-up brings both.
      if (isObj(ans) && ans.ok === false && ans.code === 'TERMINAL_ONLY_COMMAND') {
        markPending(s, clientId, 'sent');
        if (!creating) catchUp();
      } else if (isObj(ans) && ans.ok === false) markPending(s, clientId, 'error', String(ans.code || ''));
      else markPending(s, clientId, isObj(ans) && ans.status === 'queued' ? 'queued' : 'sent');
      const th = isObj(ans) && isObj(ans.thread) ? ans.thread : null;
      if (creating && th && typeof th.id === 'string' && th.id && !s.threadId && !sync.disposed) {
        // A new thread has no past to fetch: its events come by push from the first one, and a
        // catch-up fetches those that passed during the creation.
        s.threadId = th.id;
        Object.assign(s.thread, th);
        s.noMoreBefore = true;
        sync.opened = true;
        onChange('created');
        catchUp();
      }
    } catch (e) {
      markPending(s, clientId, 'error', noteFailure(e).code);
    }
    if (!sync.disposed) onChange('pending');
    return s.pending.get(clientId) ?? null;
  }

  // A failed bubble goes again with the same client id, so a daemon that did get the first
  // attempt answers with its first result.
  function retry(clientId) {
    const b = sync.conv.pending.get(clientId);
    if (!b || b.status !== 'failed') return null;
    return send(b.text, b.attachments, clientId);
  }

  // A card's answer: {ok} or {ok: false, code, message}.
  async function respond(req, body, by) {
    const s = sync.conv;
    let elsewhere = false;
    try {
      await call('conv.respond', respondParams(s.threadId, req, body, by), host());
    } catch (e) {
      const err = noteFailure(e);
      // The card shows the code's own text, never the daemon's message.
      if (err.code !== 'REQ_NOT_PENDING') return { ok: false, code: err.code, message: convErrorText(err.code) };
      // Another device answered first: done here too, and the card must not stay pressable.
      elsewhere = true;
    }
    if (sync.disposed) return { ok: true, elsewhere };
    closeReqLocally(s, req.id, body && body.decision === 'deny' ? 'denied' : body && body.decision === 'allow' ? 'allowed' : 'answered');
    onChange('respond');
    // The daemon's line for the request follows and takes over.
    catchUp();
    return { ok: true, elsewhere };
  }

  // The open requests as card rows that answer through this thread.
  //   by: this computer's device name; folded: ids the user folded away
  function cardRows(by, folded = new Set()) {
    return openReqs(sync.conv).filter((r) => !folded.has(r.id)).map((r) => ({
      ...reqToCard(r),
      _respond: (body) => respond(r, body, by),
    }));
  }

  function dispose() {
    sync.disposed = true;
    for (const id of pendingTimers) timers.clear(id);
    pendingTimers.clear();
  }

  return sync;
}
