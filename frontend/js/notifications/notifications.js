// The notification front end beside the store's mirror: a notification raised by a terminal, the
// notification panel, the plain preview of a body, and the routing targets of task, automation
// and computer notifications. The store posts the system notification once, when a record enters
// the mirror.
import { api } from '../core/api.js';
import { state, emit, subscribe, reportNotification, markAllRead, respondApproval } from '../core/store.js';
import { declareHooks } from '../core/hooks.js';
import { notifBodyText } from '../channels/e2ee.js';
import { t } from '../i18n/index.js';
import { el, keepDrawn } from '../core/dom.js';
import { icons } from '../theme/icons.js';
import { OVERLAY } from '../core/overlay-kinds.js';

const PANEL_MAX = 40;
const RING_MS = 4000;
// A terminal's notification keeps this much of its title and text (a program may print megabytes).
const OSC_TITLE_MAX = 200;
const OSC_BODY_MAX = 4000;
// What a row of the panel can show: a title line and two lines of text, with room to spare.
const ROW_TITLE_MAX = 200;
const ROW_BODY_MAX = 400;

// The text cut to `max` code units (never inside a surrogate pair), marked with an ellipsis.
export function clipText(text, max) {
  const s = String(text ?? '');
  if (s.length <= max) return s;
  const end = /[\uD800-\uDBFF]/.test(s[max - 2]) ? max - 2 : max - 1;
  return s.slice(0, end) + '…';
}

const SHIELDED = new Set(['approval_request', 'device_approval']);

// The approval cards' lookups: the pending request a notification stands for, and whether a
// request asks to choose. Until they are wired the panel reads the store's mirror by the same rule.
const hooks = declareHooks('notifications', {
  approvalForNotif: { shape: '(notification) → the pending request, or null', fallback: pendingFor },
  isChoiceApproval: { shape: '(request) → whether it asks to choose', fallback: (a) => (a?.prompt?.kind ?? a?.kind) === 'choice' },
});

export function configureNotifications(h) {
  hooks.configure(h);
}

function pendingFor(n) {
  if (!n || n.kind !== 'approval_request') return null;
  const list = Array.isArray(state.approvals) ? state.approvals : [];
  const byId = list.find((a) => a.notifId !== undefined && a.notifId !== null && a.notifId === n.id);
  if (byId) return byId;
  if (n.cwd === undefined || n.cwd === null || n.win === undefined || n.win === null) return null;
  return list.find((a) => String(a.cwd) === String(n.cwd) && String(a.win) === String(n.win)) ?? null;
}

// ---- a terminal's notification -------------------------------------------------------------

export function handleOsc(ws, paneId, win, title, body) {
  const heading = clipText(String(title ?? '').trim(), OSC_TITLE_MAX) || String(ws?.name ?? '').trim() || 'Halvane';
  const p = {
    source: 'osc', workspaceId: ws?.id, wsName: ws?.name, cwd: ws?.localPath, title: heading,
    body: clipText(String(body ?? '').trim(), OSC_BODY_MAX),
  };
  if (typeof win === 'number') p.win = win;
  reportNotification(p);
  const pane = document.querySelector(`[data-pane-id="${CSS.escape(String(paneId))}"]`);
  if (pane) {
    pane.classList.add('ring');
    setTimeout(() => pane.classList.remove('ring'), RING_MS);
  }
}

// ---- preview text --------------------------------------------------------------------------

export function stripMarkdownPreview(text) {
  return String(text ?? '')
    .replace(/```[\s\S]*?```/g, ' ')
    .replace(/`([^`]*)`/g, '$1')
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/(^|\s)#{1,6}\s+/g, '$1')
    .replace(/(^|\s)>+\s?/g, '$1')
    .replace(/(^|\s)[-*+]\s+/g, '$1')
    .replace(/\*\*([^*]+)\*\*/g, '$1')
    .replace(/~~([^~]+)~~/g, '$1')
    .replace(/\*([^*]+)\*/g, '$1')
    .replace(/\s{2,}/g, ' ')
    .trim();
}

// ---- deep links ------------------------------------------------------------------------------

// The link's path after "halvane://" and its query, or null.
function splitLink(url, head) {
  const s = String(url ?? '');
  if (!s.startsWith('halvane://' + head)) return null;
  const rest = s.slice(('halvane://' + head).length);
  const q = rest.indexOf('?');
  return { path: q < 0 ? rest : rest.slice(0, q), query: new URLSearchParams(q < 0 ? '' : rest.slice(q + 1)) };
}

function hostOf(v) {
  if (v === null || v === undefined || v === '') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}

function decoded(text) {
  try {
    return decodeURIComponent(text);
  } catch (_) {
    return null;
  }
}

export function parseTaskDeeplink(url) {
  const l = splitLink(url, 'task/');
  if (!l || !l.path) return null;
  const taskId = decoded(l.path);
  if (taskId === null) return null;
  return { taskId, host: hostOf(l.query.get('host')), runId: l.query.get('run') || null };
}

export function isTaskNotif(n) {
  return !!n && ((typeof n.kind === 'string' && n.kind.startsWith('task_')) || parseTaskDeeplink(n.deeplink) !== null);
}

export function taskNotifTarget(n) {
  const link = parseTaskDeeplink(n?.deeplink);
  if (link) return link;
  return isTaskNotif(n) ? { host: hostOf(n.hostDeviceId) } : null;
}

export function parseAutoDeeplink(url) {
  const l = splitLink(url, 'auto/');
  if (!l || !l.path) return null;
  const id = decoded(l.path);
  if (id === null) return null;
  return { id, host: hostOf(l.query.get('host')) };
}

export function autoNotifTarget(n) {
  const link = parseAutoDeeplink(n?.deeplink);
  if (link) return link;
  return typeof n?.kind === 'string' && n.kind.startsWith('auto_') ? { host: hostOf(n.hostDeviceId) } : null;
}

export function parseTasksHostDeeplink(url) {
  const l = splitLink(url, 'tasks');
  if (!l || (l.path !== '' && l.path !== '/')) return null;
  return { host: hostOf(l.query.get('host')) };
}

export function pcNotifTarget(n) {
  const link = parseTasksHostDeeplink(n?.deeplink);
  if (link) return link;
  return n && (n.kind === 'pc_sleeping' || n.kind === 'pc_disconnected') ? { host: hostOf(n.hostDeviceId) } : null;
}

// ---- the panel -------------------------------------------------------------------------------

const pad2 = (v) => String(v).padStart(2, '0');

// Today's notifications as HH:MM, older ones as month/day, whatever the language.
export function notifTime(n, now = new Date()) {
  const raw = n?.createdAt ?? n?.ts;
  const d = new Date(typeof raw === 'number' ? raw : Date.parse(raw));
  if (Number.isNaN(d.getTime())) return '';
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today ? `${pad2(d.getHours())}:${pad2(d.getMinutes())}` : `${d.getMonth() + 1}/${d.getDate()}`;
}

function wsNameOf(n) {
  if (n.wsName) return String(n.wsName);
  const id = n.workspaceId ?? n.wsId;
  const w = id !== undefined && id !== null ? state.workspaces.find((x) => x && x.id === id) : null;
  return w ? String(w.name ?? '') : '';
}

function openRow(n, onJump) {
  if (!n.read) {
    n.read = true;
    if (typeof n.id === 'number') api.notifRead({ ids: [n.id] }).catch(() => {});
    emit();
  }
  try { onJump?.(n); } catch (_) { /* the caller's own */ }
}

// The mirror's record a row was drawn from, found again by its id when the row is used: a row
// drawn the same is kept across redraws while the store may have replaced its record.
function recordOf(n) {
  const rows = Array.isArray(state.notifications) ? state.notifications : [];
  return rows.find((x) => x && x.id === n.id) ?? n;
}

function actionButton(cls, text, onClick) {
  const b = el('button', 'btn ' + cls, text);
  b.type = 'button';
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    onClick();
  });
  return b;
}

function approvalActions(a, redraw) {
  const box = el('div', 'np-actions');
  if (hooks.call('isChoiceApproval', a)) {
    box.append(el('span', 'np-hint', t('선택형 요청 — 카드에서 응답')));
    return box;
  }
  const id = a.id;
  const answer = (body) => { respondApproval(id, body).finally(redraw); };
  box.append(actionButton('primary', t('허용'), () => answer({ decision: 'allow' })));
  if (a.alwaysLabel) {
    const always = actionButton('', t('허용하고 묻지 않기'), () => answer({ decision: 'allow', always: true }));
    always.title = String(a.alwaysLabel);
    box.append(always);
  }
  box.append(actionButton('danger', t('거절'), () => answer({ decision: 'deny' })));
  return box;
}

function notifRow(n, onJump, redraw) {
  const row = el('div', 'np-row' + (n.read ? '' : ' unread'));
  row.dataset.id = String(n.id);
  row.dataset.key = typeof n.id + ':' + String(n.id);
  row.append(el('span', 'np-dot'));
  const main = el('div', 'np-main');
  const title = el('div', 'np-title');
  if (SHIELDED.has(n.kind)) title.insertAdjacentHTML('afterbegin', icons.shield({ size: 12 }));
  title.append(clipText(n.title, ROW_TITLE_MAX));
  main.append(title);
  if (n.subtitle) main.append(el('div', 'np-sub', String(n.subtitle)));
  const body = notifBodyText(n.body);
  // A long text is cut before it is read or drawn: the row shows two lines of it.
  if (body) main.append(el('div', 'np-body', clipText(stripMarkdownPreview(clipText(body, ROW_BODY_MAX * 4)), ROW_BODY_MAX)));
  const isApproval = n.kind === 'approval_request';
  const pending = isApproval ? hooks.call('approvalForNotif', n) : null;
  let meta = [wsNameOf(n), notifTime(n)].filter(Boolean).join(' · ');
  if (isApproval && !pending) meta += t(' · 종료됨');
  main.append(el('div', 'np-meta', meta));
  if (pending) {
    main.append(approvalActions(pending, redraw));
    // The request the buttons answer is part of what the row shows.
    row.dataset.approval = String(pending.id);
  }
  row.append(main);
  row.addEventListener('click', () => openRow(recordOf(n), onJump));
  return row;
}

// Draws the panel into `host`. Called again on an open panel it redraws from the store, keeping
// the rows drawn the same (and the list's scroll position).
export function renderNotifPanel(host, onJump) {
  const redraw = () => renderNotifPanel(host, onJump);
  const head = el('div', 'np-head');
  head.append(el('span', 'np-heading', t('알림')));
  const all = el('button', 'btn ghost np-all', t('모두 읽음'));
  all.type = 'button';
  all.addEventListener('click', () => {
    markAllRead();
    redraw();
  });
  head.append(all);
  const rows = Array.isArray(state.notifications) ? state.notifications.filter(Boolean) : [];
  const drawn = rows.length
    ? rows.slice(0, PANEL_MAX).map((n) => notifRow(n, onJump, redraw))
    : [el('div', 'np-empty', t('알림이 없습니다'))];
  host.classList.add(OVERLAY.notifPanel);
  const oldHead = host.querySelector(':scope > .np-head');
  const oldList = host.querySelector(':scope > .np-list');
  if (!oldHead || !oldList || host.children.length !== 2) {
    const list = el('div', 'np-list');
    list.append(...drawn);
    host.replaceChildren(head, list);
    return;
  }
  if (!oldHead.isEqualNode(head)) oldHead.replaceWith(head);
  keepDrawn(oldList, drawn);
}

// The open panel: drawn now and again whenever the store changes (new notifications, read marks,
// approvals answered here or elsewhere) until `dispose`.
export function mountNotifPanel(host, onJump) {
  renderNotifPanel(host, onJump);
  const stop = subscribe(() => renderNotifPanel(host, onJump));
  return { dispose: stop };
}

export function jumpLatestUnread(onJump) {
  const n = (state.notifications ?? []).find((x) => !x.read);
  if (n) openRow(n, onJump);
  return n ?? null;
}
