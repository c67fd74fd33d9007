// The store's mirror of the backend's notification list: at most 100 rows, newest first, kept
// current by the realtime channel; local records raised on this computer are shown at once and
// promoted to their server row when it arrives. System notifications are posted while the window
// is not in front. The mirror lives in the store's `state.notifications`; `createNotifications`
// is called once by the store with its core.
import { api } from './api.js';

const NOTIF_MAX = 100;
const OS_NOTIFY_GAP_MS = 400;
const ABSORB_WINDOW_MS = 15000;
const SWEEP_GONE_MS = 30000;

//   core: {state, emit, now, deviceKey, hooks, terminalWins, leavesOf, isTermTab}
export function createNotifications(core) {
  const { state, emit, now, deviceKey, hooks, terminalWins, leavesOf, isTermTab } = core;
  let lastOsNotifyAt = -Infinity;

  function windowInFront() {
    try {
      const doc = globalThis.document;
      if (!doc || typeof doc.hasFocus !== 'function') return false;
      return doc.hasFocus() && doc.visibilityState === 'visible';
    } catch (_) {
      return false;
    }
  }

  const notifSound = () => hooks.call('notifSound') || 'default';

  // Posts a system notification for an unread record while the window is not in front, at most
  // one per 400 ms.
  function maybeOsNotify(n, alertForMe = true) {
    if (!n || n.read || !alertForMe || windowInFront()) return;
    const at = now();
    if (at - lastOsNotifyAt < OS_NOTIFY_GAP_MS) return;
    lastOsNotifyAt = at;
    const title = n.title || n.wsName || 'Halvane';
    api.notify(String(title), n.body ? String(n.body) : '', notifSound()).catch(() => {});
  }

  function localNotifId() {
    return 'n' + now() + Math.random().toString(36).slice(2, 6).padEnd(4, '0');
  }

  const numericIds = (records) => records.map((n) => n.id).filter((id) => typeof id === 'number');

  function pushFront(record) {
    state.notifications.unshift(record);
    if (state.notifications.length > NOTIF_MAX) state.notifications.length = NOTIF_MAX;
  }

  function pushNotification(n) {
    const record = { id: localNotifId(), ts: now(), read: false, ...n };
    pushFront(record);
    maybeOsNotify(record);
    emit();
    return record;
  }

  function fromRow(row) {
    return { ...row, read: !!row.readAt };
  }

  async function loadNotifications() {
    let r;
    try {
      r = await api.notifList(50);
    } catch (_) {
      return;
    }
    const rows = (r && (r.notifications ?? r.data?.notifications)) || [];
    if (!Array.isArray(rows)) return;
    state.notifications = rows.slice(0, NOTIF_MAX).map(fromRow);
    emit();
  }

  // Replaces a local record by its server row, or drops it when the row is already mirrored (the
  // realtime echo came first). A row the user had already read locally is marked read upstream.
  function promote(local, row) {
    const list = state.notifications;
    const at = list.indexOf(local);
    if (at < 0) return;
    if (list.some((n) => n !== local && n.id === row.id)) {
      list.splice(at, 1);
      return;
    }
    const read = local.read || !!row.readAt;
    list[at] = { ...row, read, ts: local.ts };
    if (local.read && !row.readAt && typeof row.id === 'number') {
      api.notifRead({ ids: [row.id] }).catch(() => {});
    }
  }

  // A notification raised on this computer: shown at once, then created on the backend.
  async function reportNotification(p) {
    const local = { id: localNotifId(), ts: now(), read: false, ...p, wsId: p?.workspaceId, _pending: true };
    pushFront(local);
    maybeOsNotify(local);
    emit();
    let r;
    try {
      r = await api.notifCreate(p);
    } catch (_) {
      delete local._pending;
      emit();
      return;
    }
    const row = r && (r.id !== undefined ? r : r.data);
    if (row && row.id !== undefined && row.id !== null) {
      promote(local, row);
      emit();
    }
  }

  const sameText = (a, b) => String(a ?? '') === String(b ?? '');

  function applyNotifEvent(ev) {
    if (!ev) return;
    if (ev.kind === 'new' && ev.notification) {
      const row = ev.notification;
      if (state.notifications.some((n) => n.id === row.id)) return;
      const pending = state.notifications.find((n) => n._pending && now() - n.ts < ABSORB_WINDOW_MS &&
        sameText(n.title, row.title) && sameText(n.body, row.body) &&
        sameText(n.cwd, row.cwd) && sameText(n.win, row.win));
      if (pending) {
        promote(pending, row);
        emit();
        return;
      }
      const record = fromRow(row);
      pushFront(record);
      maybeOsNotify(record, ev.alertClientKey !== undefined && ev.alertClientKey !== null && ev.alertClientKey === deviceKey());
      emit();
    } else if (ev.kind === 'read' && Array.isArray(ev.ids)) {
      let changed = false;
      for (const n of state.notifications) {
        if (!n.read && ev.ids.includes(n.id)) {
          n.read = true;
          changed = true;
        }
      }
      if (changed) emit();
    }
  }

  function markAllRead() {
    for (const n of state.notifications) n.read = true;
    emit();
    api.notifReadAll().catch(() => {});
  }

  function readScope(cwd, win) {
    const hit = state.notifications.filter((n) => !n.read && n.cwd === cwd &&
      (win === undefined || win === null || sameText(n.win, win)));
    if (!hit.length) return;
    for (const n of hit) n.read = true;
    emit();
    api.notifRead({ scope: { cwd, win: win ?? null } }).catch(() => {});
  }

  function readThread(threadId) {
    const hit = state.notifications.filter((n) => !n.read && n.threadId === threadId);
    if (!hit.length) return;
    for (const n of hit) n.read = true;
    emit();
    api.notifRead({ ids: numericIds(hit) }).catch(() => {});
  }

  let sweepQueued = false;

  // Marks read what the user has seen: a terminal notification of the active tab of a shown
  // workspace, or of a tmux window that is gone for more than 30 s. One run per task.
  function sweepSeenNotifs() {
    if (sweepQueued) return;
    sweepQueued = true;
    queueMicrotask(() => {
      sweepQueued = false;
      sweepNow();
    });
  }

  function sweepNow() {
    const candidates = state.notifications.filter((n) => !n.read && n.cwd && n.win !== undefined &&
      n.win !== null && n.kind !== 'approval_request');
    if (!candidates.length) return;
    const front = windowInFront();
    const seen = [];
    for (const w of state.workspaces) {
      if (!w || !w.localPath) continue;
      if (w.hostDeviceId !== null && w.hostDeviceId !== undefined && w.hostDeviceId !== state.currentDeviceId) continue;
      const layout = state.ws[w.id]?.layout;
      const wins = terminalWins(layout);
      if (!wins.length) continue;
      const shown = front && state.view === 'workspace' && state.activeWsId === w.id;
      const activeWins = new Set();
      for (const leaf of leavesOf(layout)) {
        const tab = Array.isArray(leaf.tabs) ? leaf.tabs[leaf.active] : null;
        if (isTermTab(tab) && typeof tab?.win === 'number') activeWins.add(String(tab.win));
      }
      const allWins = new Set(wins.map(String));
      for (const n of candidates) {
        if (n.cwd !== w.localPath) continue;
        const created = typeof n.createdAt === 'number' ? n.createdAt
          : (n.createdAt ? Date.parse(n.createdAt) : n.ts);
        const gone = !allWins.has(String(n.win)) && Number.isFinite(created) && now() - created > SWEEP_GONE_MS;
        if ((shown && activeWins.has(String(n.win))) || gone) seen.push(n);
      }
    }
    if (!seen.length) return;
    for (const n of seen) n.read = true;
    const ids = numericIds(seen);
    if (ids.length) api.notifRead({ ids }).catch(() => {});
    emit();
  }

  function unreadForWs(w) {
    if (!w) return 0;
    return state.notifications.filter((n) => !n.read &&
      (n.workspaceId === w.id || n.wsId === w.id || (w.localPath && n.cwd === w.localPath))).length;
  }

  return {
    maybeOsNotify, pushNotification, loadNotifications, reportNotification, applyNotifEvent, markAllRead,
    readScope, readThread, sweepSeenNotifs, unreadForWs,
  };
}
