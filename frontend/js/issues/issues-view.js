// The issues place: the chosen PC's to-do items (its own and those of connected outside services) as
// a list, a board or a table, and the sheet that edits one issue and saves by itself. All data
// comes from that PC's daemon through the orchestration call.
import { t } from '../i18n/index.js';
import { el, drawIfChanged } from '../core/dom.js';
import { holdKeyboard, keyboardHeld } from '../core/modal-keys.js';
import { api } from '../core/api.js';
import { declareHooks } from '../core/hooks.js';
import { reportFailure } from '../core/report.js';
import { registerPlace } from '../core/places.js';
import { state, emit, activeWs, isThisHost } from '../core/store.js';
import { configureUiChannel } from '../channels/ui-channel.js';
import { ISSUES_TEXT, issueErrorText } from '../text/issues.js';
import {
  STATUSES, PRIORITIES, VIEWS, GROUP_ORDER, OWN_PROVIDER, filterIssues, groupByStatus, sortTable, sourceOptions,
  openCount,
} from './issues-model.js';
import {
  FIELD_KEYS, SAVE_DELAY_MS, SAVE_DELAY_EXT_MS, createAutosaver, displayTitle, workspaceOptions, isSeatOrWorktree,
  isBlank, labelsList,
} from './issues-autosave.js';
import { orchRpc } from '../orch/orch-api.js';
import { stagePath, thumbnailBytes, newAttId, isImagePath, baseName } from './issues-attach.js';
import { showToast, askChoice } from './toast.js';
import { attachInputUndo } from '../palette/undo-history.js';
import { IS_APPLE } from '../palette/shortcuts.js';
import { formatCombo } from '../palette/commands.js';
import { OVERLAY } from '../core/overlay-kinds.js';

const PREF_KEY = 'hvn.issues.pref';
const DRAFT_KEY = 'hvn.issues.draft';
const POLL_MS = 60_000;
const STALE_MS = 60_000;
const CHANGE_DEBOUNCE_MS = 250;
const CALL_MS = 45_000;
const START_MS = 90_000;
const BOARD_DONE_MAX = 30;
const EXT_KEYS = Object.freeze(['title', 'body', 'status', 'priority']);
const AGENTS = Object.freeze(['claude', 'codex', 'gemini']);
const START_MODES = Object.freeze(['task', 'terminal', 'orch']);

// What the view hands to views built elsewhere.
const hooks = declareHooks('issues', {
  remoteFiles: { shape: '(hostId) → that computer\'s file adapter (fsWriteBytes, fsReadBytes), or null' },
  openTask: { shape: '(host, taskId) (the task dashboard at that task)' },
  openTerminal: { shape: '(host, cwd, tid) (that terminal in the workspace of that folder)' },
});

export function configureIssues(h) {
  hooks.configure(h);
}

// ---- storage ----

function storage() {
  try { return globalThis.localStorage ?? null; } catch (_) { return null; }
}
function readJson(key) {
  try { return JSON.parse(storage()?.getItem(key) ?? 'null'); } catch (_) { return null; }
}
function writeJson(key, v) {
  try { if (v === null) storage()?.removeItem(key); else storage()?.setItem(key, JSON.stringify(v)); } catch (_) { /* refused */ }
}

const PREF_DEFAULTS = Object.freeze({ view: 'list', source: 'all', cwd: '', state: 'open', sort: 'updatedAt', dir: -1, start: { mode: 'task', agent: 'claude' } });
const STATE_CHOICES = ['open', ...STATUSES, 'all'];

function prefs() {
  const p = readJson(PREF_KEY);
  const o = p && typeof p === 'object' ? p : {};
  const start = o.start && typeof o.start === 'object' ? o.start : {};
  return {
    view: VIEWS.includes(o.view) ? o.view : PREF_DEFAULTS.view,
    source: typeof o.source === 'string' && o.source ? o.source : 'all',
    cwd: typeof o.cwd === 'string' ? o.cwd : '',
    state: STATE_CHOICES.includes(o.state) ? o.state : 'open',
    sort: typeof o.sort === 'string' && o.sort ? o.sort : 'updatedAt',
    dir: o.dir === 1 ? 1 : -1,
    start: { mode: START_MODES.includes(start.mode) ? start.mode : 'task', agent: AGENTS.includes(start.agent) ? start.agent : 'claude' },
  };
}
function setPref(patch) {
  writeJson(PREF_KEY, { ...prefs(), ...patch });
}

// ---- data per PC ----

const byHost = new Map();
let view = null;
let sheet = null;
const lingering = new Map();  // issue id or "new" → saver still saving after its sheet closed
let pollTimer = null;
let changeTimer = null;

function chosenHost() {
  const h = state.activeDeviceId ?? state.currentDeviceId ?? state.daemon?.deviceId ?? null;
  const n = Number(h);
  return Number.isFinite(n) && n > 0 ? n : null;
}

const isLocalHost = (host) => {
  const own = Number(state.daemon?.deviceId ?? state.currentDeviceId);
  return host === null || (Number.isFinite(own) && own === Number(host));
};

function bucket(host) {
  const key = String(host);
  if (!byHost.has(key)) byHost.set(key, { issues: [], sources: [], at: 0, loaded: false, error: null, loading: false, again: false });
  return byHost.get(key);
}

// The PC's workspaces in sidebar order as {cwd, name}.
function workspacesOf(host) {
  return state.workspaces.filter((w) => {
    if (!w || !w.localPath) return false;
    if (w.hostDeviceId === null || w.hostDeviceId === undefined) return isLocalHost(host);
    return Number(w.hostDeviceId) === Number(host) || (isLocalHost(host) && isThisHost(w));
  }).map((w) => ({ cwd: String(w.localPath).replace(/\/+$/, ''), name: w.name ?? '' }));
}

function listCwds(host) {
  const out = [];
  for (const w of workspacesOf(host)) if (w.cwd && !isSeatOrWorktree(w.cwd) && !out.includes(w.cwd)) out.push(w.cwd);
  return out;
}

export async function refreshIssues({ fresh = false } = {}) {
  const host = chosenHost();
  if (host === null) return;
  const b = bucket(host);
  if (b.loading) { b.again = true; return; }
  b.loading = true;
  draw();
  try {
    const r = await orchRpc('orch.issueList', { cwds: listCwds(host), fresh: !!fresh }, host, CALL_MS);
    b.issues = Array.isArray(r?.issues) ? r.issues : [];
    b.sources = Array.isArray(r?.sources) ? r.sources : [];
    b.error = null;
    b.loaded = true;
  } catch (e) {
    b.error = e?.code || 'ERROR';
  } finally {
    b.loading = false;
    b.at = Date.now();
  }
  draw();
  emit();
  if (sheet && sheet.host === host) sheet.mergeFromList();
  if (b.again) { b.again = false; refreshIssues(); }
}

export function onIssuesChanged() {
  if (changeTimer !== null) clearTimeout(changeTimer);
  changeTimer = setTimeout(() => { changeTimer = null; refreshIssues(); }, CHANGE_DEBOUNCE_MS);
  return Promise.resolve();
}

export function issuesSnapshot() {
  const host = chosenHost();
  return host === null ? null : { host, ...bucket(host) };
}

export function issuesProviders() {
  const host = chosenHost();
  if (host === null) return [];
  const out = [];
  for (const s of bucket(host).sources) if (s?.ok && s.provider !== OWN_PROVIDER && !out.includes(s.provider)) out.push(s.provider);
  return out;
}

// The chosen PC's open issues, or null until its issues were loaded once.
export function issuesOpenCount() {
  const host = chosenHost();
  if (host === null) return null;
  const b = bucket(host);
  return b.loaded ? openCount(b.issues) : null;
}

function patchListCopy(host, issue) {
  if (!issue || issue.id === undefined) return;
  const b = bucket(host);
  const i = b.issues.findIndex((x) => x.id === issue.id);
  if (i >= 0) b.issues[i] = issue; else b.issues.unshift(issue);
  draw();
}

// One action: the call, an optional toast and a reload; a failure shows its text and gives null.
async function act(method, params, host, okText) {
  try {
    const r = await orchRpc(method, params, host, method === 'orch.issueStart' ? START_MS : CALL_MS);
    if (okText) showToast(okText);
    refreshIssues();
    return r ?? {};
  } catch (e) {
    showToast(issueErrorText(e?.code));
    return null;
  }
}

// ---- the place ----

export function openIssues() {
  state.view = 'issues';
  emit();
}

export function closeIssues() {
  if (sheet) sheet.close();
  state.view = 'workspace';
  emit();
}

function selectOf(cls, options, value, onChange, label) {
  const s = el('select', cls);
  if (label) s.setAttribute('aria-label', label);
  for (const [v, text] of options) {
    const o = el('option', '', text);
    o.value = v;
    s.append(o);
  }
  s.value = options.some(([v]) => v === value) ? value : options[0][0];
  s.addEventListener('change', () => onChange(s.value));
  return s;
}

const statusText = (s) => ISSUES_TEXT.status[s] ?? s;
const priorityText = (p) => ISSUES_TEXT.priority[p] ?? p;
const providerText = (p) => (p === 'all' ? t('전체') : ISSUES_TEXT.provider[p] ?? p);
const providerOf = (i) => String(i?.source?.provider ?? OWN_PROVIDER);

export function mountIssuesView(root) {
  root.classList.add(OVERLAY.issuesView);
  const head = el('div', 'iss-head');
  const title = el('div', 'iss-title', t('작업'));
  const refresh = el('button', 'btn iss-refresh', t('새로고침'));
  refresh.type = 'button';
  refresh.addEventListener('click', () => refreshIssues({ fresh: true }));
  const add = el('button', 'btn primary iss-new', t('새 작업'));
  add.type = 'button';
  add.addEventListener('click', () => openSheet(null));
  head.append(title, el('span', 'iss-spacer'), refresh, add);
  const tools = el('div', 'iss-tools');
  const warn = el('div', 'iss-warn');
  const body = el('div', 'iss-body');
  root.append(head, tools, warn, body);
  view = { root, tools, warn, body, toolsKey: '', q: '' };
  // Escape leaves the place whenever it is shown, unless a sheet or another overlay above it holds
  // the keyboard (that closes first). Inside the place its own controls see the key first; from
  // anywhere else (nothing focused, or a terminal of the hidden workspace still holding the focus)
  // the key is taken before it reaches anything.
  const leaves = (e) => e.key === 'Escape' && !e.isComposing && !e.defaultPrevented && !sheet && !keyboardHeld()
    && state.view === 'issues' && root.isConnected && !root.hidden;
  root.addEventListener('keydown', (e) => {
    if (leaves(e)) { e.preventDefault(); closeIssues(); }
  });
  window.addEventListener('keydown', (e) => {
    if (root.contains(e.target) || !leaves(e)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    closeIssues();
  }, true);
  installBoardDrag(body);
  body.addEventListener('contextmenu', (e) => {
    const row = e.target instanceof Element ? e.target.closest('[data-issue]') : null;
    if (!row) return;
    e.preventDefault();
    openMenu(row.dataset.issue, e.clientX, e.clientY);
  });
  body.addEventListener('click', (e) => {
    const th = e.target instanceof Element ? e.target.closest('th[data-col]') : null;
    if (th) {
      const p = prefs();
      setPref(p.sort === th.dataset.col ? { dir: -p.dir } : { sort: th.dataset.col, dir: 1 });
      draw();
      return;
    }
    const row = e.target instanceof Element ? e.target.closest('[data-issue]') : null;
    if (row) openSheet(row.dataset.issue);
  });
}

let shownBefore = false;

export function updateIssuesView(s) {
  if (!view) return;
  if (s.view !== 'issues') { shownBefore = false; return; }
  const host = chosenHost();
  if (!shownBefore) {
    shownBefore = true;
    startPoll();
    resumeDraft(host);
  }
  if (host !== null) {
    const b = bucket(host);
    if (!b.loading && (!b.at || Date.now() - b.at > STALE_MS)) refreshIssues();
  }
  draw();
}

function startPoll() {
  if (pollTimer !== null) return;
  pollTimer = setInterval(() => {
    if (state.view === 'issues' && document.visibilityState !== 'hidden') refreshIssues();
  }, POLL_MS);
}

function drawTools(host, b) {
  const p = prefs();
  const wss = workspacesOf(host);
  const key = JSON.stringify([p, sourceOptions(b.sources, b.issues), wss]);
  if (key === view.toolsKey) return;
  view.toolsKey = key;
  const redraw = (patch) => { setPref(patch); draw(); };
  const src = selectOf('iss-sel iss-source', sourceOptions(b.sources, b.issues).map((v) => [v, v === 'all' ? t('전체 출처') : providerText(v)]), p.source, (v) => redraw({ source: v }));
  const st = selectOf('iss-sel iss-state', [['open', t('열린 작업')], ...STATUSES.map((x) => [x, statusText(x)]), ['all', t('전체')]], p.state, (v) => redraw({ state: v }));
  const ws = selectOf('iss-sel iss-ws', [['', t('전체 워크스페이스')], ...workspaceOptions(wss).map((o) => [o.value, o.label])], p.cwd, (v) => redraw({ cwd: v }));
  const vw = selectOf('iss-sel iss-viewsel', [['list', t('목록')], ['board', t('보드')], ['table', t('표')]], p.view, (v) => redraw({ view: v }));
  const count = el('span', 'iss-count');
  const search = el('input', 'iss-search');
  search.type = 'search';
  search.placeholder = t('작업 검색');
  search.value = view.q;
  search.addEventListener('input', () => { view.q = search.value; drawBody(); });
  view.tools.replaceChildren(src, st, ws, vw, count, el('span', 'iss-spacer'), search);
}

function draw() {
  if (!view || state.view !== 'issues') return;
  const host = chosenHost();
  const b = host === null ? { issues: [], sources: [], at: 0, error: null, loading: false } : bucket(host);
  try {
    drawTools(host, b);
    drawWarn(host, b);
    drawBody();
  } catch (e) {
    reportFailure('issues draw', e);
  }
}

function drawWarn(host, b) {
  const parts = [];
  if (b.error) parts.push(issueErrorText(b.error));
  else {
    const names = new Map(workspacesOf(host).map((w) => [w.cwd, w.name]));
    for (const s of b.sources) {
      if (!s || s.ok) continue;
      parts.push(`${providerText(s.provider)} · ${names.get(s.cwd) || baseName(s.cwd)}: ${issueErrorText(s.error)}`);
    }
  }
  view.warn.textContent = parts.join('  /  ');
  view.warn.hidden = !parts.length;
}

function wsName(host, cwd) {
  const w = workspacesOf(host).find((x) => x.cwd === cwd);
  return w ? (w.name || baseName(cwd)) : baseName(cwd);
}

function visibleIssues(b, p, applyState) {
  const list = filterIssues(b.issues, { source: p.source, cwd: p.cwd, q: view.q, done: true });
  if (!applyState || p.state === 'all') return list;
  if (p.state === 'open') return list.filter((i) => i.status !== 'done');
  return list.filter((i) => i.status === p.state);
}

function issueRow(host, i, cls) {
  const row = el('div', cls);
  row.dataset.issue = String(i.id);
  row.append(el('span', `iss-mark st-${i.status}`));
  row.append(el('span', 'iss-key', String(i.key ?? '')));
  const title = displayTitle(i);
  row.append(el('span', 'iss-rtitle' + (title.derived ? ' derived' : ''), title.text));
  if (i.link) {
    const mark = el('span', 'iss-agent', String(i.link.agent ?? ''));
    mark.title = ISSUES_TEXT.mode[i.link.mode] ?? '';
    row.append(mark);
  }
  if (i.priority && i.priority !== 'none') row.append(el('span', `iss-chip pr-${i.priority}`, priorityText(i.priority)));
  for (const l of (Array.isArray(i.labels) ? i.labels : []).slice(0, 3)) row.append(el('span', 'iss-label', String(l)));
  if (providerOf(i) !== OWN_PROVIDER) row.append(el('span', 'iss-chip provider', providerText(providerOf(i))));
  if (i.cwd) row.append(el('span', 'iss-ws', wsName(host, i.cwd)));
  return row;
}

// The body is drawn aside and put in place only when it differs from what is shown: the store
// renders many times a second, and a row replaced between the press and the release of a click
// loses the click (the rows' listeners sit on the body and read the issue from the row).
function drawBody() {
  if (!view) return;
  const p = prefs();
  view.body.dataset.view = p.view;
  drawIfChanged(view.body, (box) => fillBody(box, p));
}

function fillBody(body, p) {
  const host = chosenHost();
  const b = host === null ? { issues: [], at: 0, loading: false } : bucket(host);
  const count = view.tools.querySelector('.iss-count');
  if (p.view === 'board') {
    const list = visibleIssues(b, p, false);
    if (count) count.textContent = String(list.length);
    const board = el('div', 'iss-board');
    for (const g of groupByStatus(list, STATUSES, true)) {
      const col = el('div', 'iss-col');
      col.dataset.status = g.status;
      col.append(el('div', 'iss-col-head', `${statusText(g.status)} ${g.items.length}`));
      const items = g.status === 'done' ? g.items.slice(0, BOARD_DONE_MAX) : g.items;
      for (const i of items) col.append(issueRow(host, i, 'iss-card'));
      board.append(col);
    }
    body.append(board);
    return;
  }
  const list = visibleIssues(b, p, true);
  if (count) count.textContent = String(list.length);
  if (!list.length) {
    const empty = el('div', 'iss-empty');
    if (b.loading && !b.at) empty.append(el('div', '', t('불러오는 중…')));
    else empty.append(el('div', 'iss-empty-title', t('작업이 없어요')), el('div', 'iss-empty-sub', t('할 일을 적어 두고, 준비되면 에이전트에게 시작시키세요.')));
    body.append(empty);
    return;
  }
  if (p.view === 'table') {
    const table = el('table', 'iss-table');
    const tr = el('tr');
    for (const [col, text] of [['key', t('번호')], ['title', t('제목')], ['status', t('상태')], ['priority', t('우선순위')], ['source', t('출처')], ['cwd', t('워크스페이스')], ['updatedAt', t('바뀐 때')]]) {
      const th = el('th', '', text + (p.sort === col ? (p.dir === 1 ? ' ↑' : ' ↓') : ''));
      th.dataset.col = col;
      tr.append(th);
    }
    table.append(tr);
    for (const i of sortTable(list, p.sort, p.dir)) {
      const row = el('tr', 'iss-trow');
      row.dataset.issue = String(i.id);
      const cells = [i.key, displayTitle(i).text, statusText(i.status), priorityText(i.priority || 'none'), providerText(providerOf(i)), i.cwd ? wsName(host, i.cwd) : '', i.updatedAt ? new Date(Number(i.updatedAt)).toLocaleDateString() : ''];
      for (const c of cells) row.append(el('td', '', String(c ?? '')));
      table.append(row);
    }
    body.append(table);
    return;
  }
  for (const g of groupByStatus(list, GROUP_ORDER)) {
    const group = el('div', 'iss-group');
    group.append(el('div', 'iss-group-head', `${statusText(g.status)} ${g.items.length}`));
    for (const i of g.items) group.append(issueRow(host, i, 'iss-row'));
    body.append(group);
  }
}

// A started issue's work: a task opens the dashboard at it, a terminal that terminal.
function goToStarted(host, started, cwd) {
  if (!started) return;
  if (started.taskId) hooks.call('openTask', host, started.taskId);
  else if (started.tid) hooks.call('openTerminal', host, started.cwd ?? cwd, started.tid);
}

// ---- the board: dragging a card to another column ----

const DRAG_START_PX = 5;

function installBoardDrag(body) {
  let drag = null;
  let swallowClick = false;
  body.addEventListener('pointerdown', (e) => {
    const card = e.button === 0 && e.target instanceof Element ? e.target.closest('.iss-card') : null;
    if (!card) return;
    drag = { card, id: card.dataset.issue, x: e.clientX, y: e.clientY, moving: false };
  });
  window.addEventListener('pointermove', (e) => {
    if (!drag) return;
    if (!drag.moving && Math.hypot(e.clientX - drag.x, e.clientY - drag.y) < DRAG_START_PX) return;
    drag.moving = true;
    drag.card.classList.add('dragging');
    drag.card.style.transform = `translate(${e.clientX - drag.x}px, ${e.clientY - drag.y}px)`;
  });
  window.addEventListener('pointerup', (e) => {
    const d = drag;
    drag = null;
    if (!d || !d.moving) return;
    swallowClick = true;
    setTimeout(() => { swallowClick = false; }, 0);
    d.card.classList.remove('dragging');
    d.card.style.transform = '';
    const under = document.elementFromPoint(e.clientX, e.clientY);
    const col = under instanceof Element ? under.closest('.iss-col') : null;
    if (col) moveCard(d.id, col.dataset.status);
  });
  body.addEventListener('click', (e) => {
    if (!swallowClick) return;
    e.stopImmediatePropagation();
    e.preventDefault();
  }, true);
}

async function moveCard(id, status) {
  const host = chosenHost();
  if (host === null || !STATUSES.includes(status)) return;
  const issue = bucket(host).issues.find((i) => String(i.id) === String(id));
  if (!issue || issue.status === status) return;
  if (providerOf(issue) === OWN_PROVIDER && issue.status === 'todo' && status === 'in_progress') {
    const p = prefs();
    const detail = `${issue.key ?? ''} ${displayTitle(issue).text} · ${p.start.agent} · ${ISSUES_TEXT.mode[p.start.mode]}` +
      (issue.cwd ? ` · ${wsName(host, issue.cwd)}` : '');
    const answer = await askChoice(t('이 작업을 시작할까요?'), detail, [
      { id: 'cancel', text: t('취소') }, { id: 'status', text: t('상태만 바꾸기') }, { id: 'start', text: t('시작'), primary: true },
    ]);
    if (answer === 'status') { setStatus(host, issue, status); return; }
    if (answer !== 'start') return;
    if (!issue.cwd) { openSheet(issue.id); return; }
    issue.status = status;
    draw();
    const r = await act('orch.issueStart', { id: issue.id, mode: p.start.mode, agent: p.start.agent, cwd: issue.cwd }, host, t('시작했어요'));
    if (r && r.started) goToStarted(host, r.started, issue.cwd);
    return;
  }
  setStatus(host, issue, status);
}

// ---- the row menu ----

let menuRelease = null;

function closeMenu() {
  document.querySelector('.iss-menu')?.remove();
  const release = menuRelease;
  menuRelease = null;
  release?.();
}

function openMenu(id, x, y) {
  closeMenu();
  const host = chosenHost();
  const issue = bucket(host).issues.find((i) => String(i.id) === String(id));
  if (!issue) return;
  const menu = el('div', `iss-menu ${OVERLAY.menu}`);
  const item = (text, fn, on) => {
    const b = el('button', 'iss-menu-item' + (on ? ' on' : ''), text);
    b.type = 'button';
    b.addEventListener('click', () => { closeMenu(); fn(); });
    menu.append(b);
  };
  item(t('열기'), () => openSheet(issue.id));
  for (const s of STATUSES) item(statusText(s), () => { if (s !== issue.status) setStatus(host, issue, s); }, s === issue.status);
  if (providerOf(issue) === OWN_PROVIDER) item(t('삭제'), () => deleteIssue(host, issue));
  menu.style.left = `${x}px`;
  menu.style.top = `${y}px`;
  document.body.append(menu);
  menuRelease = holdKeyboard(menu, { close: closeMenu, initial: menu.querySelector('button') });
  setTimeout(() => document.addEventListener('mousedown', (e) => { if (!menu.contains(e.target)) closeMenu(); }, { once: true }), 0);
}

function setStatus(host, issue, status) {
  issue.status = status;
  draw();
  act('orch.issueUpdate', { id: issue.id, status }, host);
}

async function deleteIssue(host, issue) {
  const detail = `${issue.key ?? ''} ${displayTitle(issue).text}`;
  const answer = await askChoice(t('이 작업을 삭제할까요?'), detail, [{ id: 'no', text: t('취소') }, { id: 'yes', text: t('삭제'), primary: true }]);
  if (answer !== 'yes') return;
  if (sheet && String(sheet.id()) === String(issue.id)) await sheet.close({ save: true, final: true });
  const r = await act('orch.issueDelete', { id: issue.id }, host, t('삭제했어요'));
  if (r === null) return;
  const b = bucket(host);
  b.issues = b.issues.filter((i) => i.id !== issue.id);
  draw();
}

// ---- drafts ----

function writeDraft(host, fields) {
  if (isBlank(fields)) writeJson(DRAFT_KEY, null);
  else writeJson(DRAFT_KEY, { h: host, fields, at: Date.now() });
}

function storedDraft(host) {
  const d = readJson(DRAFT_KEY);
  return d && typeof d === 'object' && Number(d.h) === Number(host) && d.fields && typeof d.fields === 'object' ? d : null;
}

function resumeDraft(host) {
  const d = storedDraft(host);
  if (!d || sheet || lingering.has('new')) return;
  const saver = makeSaver(host, null, { ...d.fields }, 0, FIELD_KEYS, SAVE_DELAY_MS, {
    onCreated: () => writeJson(DRAFT_KEY, null),
    onStatus: (s) => { if (s === 'saved') { saver.stop(); lingering.delete('new'); } },
  });
  lingering.set('new', saver);
  saver.flush();
}

// ---- saving ----

function createCall(host, fields) {
  const call = (f) => orchRpc('orch.issueCreate', { ...f, labels: labelsList(f.labels), provider: OWN_PROVIDER, draft: true }, host, CALL_MS);
  return call(fields).catch((e) => {
    if (e?.code === 'BAD_PARAMS' && !String(fields.title ?? '').trim()) {
      const derived = displayTitle(fields);
      return call({ ...fields, title: derived.text });
    }
    throw e;
  });
}

function updateCall(host, id, patch, own) {
  const send = (p) => orchRpc('orch.issueUpdate', { id, ...p, ...('labels' in p ? { labels: labelsList(p.labels) } : {}) }, host, CALL_MS);
  return send(patch).catch((e) => {
    if (own && e?.code === 'BAD_PARAMS' && 'title' in patch && !String(patch.title ?? '').trim()) {
      const b = bucket(host).issues.find((i) => i.id === id) ?? {};
      return send({ ...patch, title: displayTitle({ body: patch.body ?? b.body }).text });
    }
    throw e;
  });
}

function makeSaver(host, id, fields, rev, keys, delay, { onStatus = () => {}, onCreated = () => {}, own = true } = {}) {
  let self = null;
  self = createAutosaver({
    id, fields, rev, keys, delay,
    onStatus: (s) => { onStatus(s); saverListeners.get(self)?.(s); },
    onCreated: (newId, r) => { onCreated(newId, r); },
    create: async (f) => {
      const r = await createCall(host, f);
      if (!r || !r.issue) throw new Error('no issue');
      patchListCopy(host, r.issue);
      return { id: r.issue.id, rev: r.issue.updatedAt, issue: r.issue };
    },
    update: async (issueId, patch) => {
      const r = await updateCall(host, issueId, patch, own);
      if (!r || !r.issue) throw new Error('no issue');
      patchListCopy(host, r.issue);
      return { rev: r.issue.updatedAt };
    },
  });
  return self;
}

// ---- the sheet ----

const homeDir = { value: null };
async function home() {
  if (homeDir.value === null) {
    try { homeDir.value = String(await api.fsAbs('')).replace(/\/+$/, ''); } catch (_) { homeDir.value = ''; }
  }
  return homeDir.value;
}

function b64ToUrl(b64, path) {
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i += 1) bytes[i] = bin.charCodeAt(i);
  const ext = (/\.([a-z0-9]+)$/i.exec(path)?.[1] || 'png').toLowerCase();
  const type = ext === 'svg' ? 'image/svg+xml' : ext === 'jpg' ? 'image/jpeg' : `image/${ext}`;
  return URL.createObjectURL(new Blob([bytes], { type }));
}

export function openSheet(id) {
  const host = chosenHost();
  if (host === null) return;
  if (sheet) sheet.close();
  sheet = buildSheet(host, id);
}

function buildSheet(host, id) {
  const b = bucket(host);
  const found = id === null ? null : b.issues.find((i) => String(i.id) === String(id)) ?? null;
  const own = !found || providerOf(found) === OWN_PROVIDER;
  const keys = own ? FIELD_KEYS : EXT_KEYS;
  const delay = own ? SAVE_DELAY_MS : SAVE_DELAY_EXT_MS;
  const p = prefs();
  const local = isLocalHost(host);
  let fields;
  let adopted = null;
  let createdHere = false;
  const linger = lingering.get(found ? String(found.id) : 'new');
  if (linger && !(found === null && linger.saving && linger.id === null)) {
    adopted = linger;
    lingering.delete(found ? String(found.id) : 'new');
    adopted.stop();
  }
  if (found) {
    fields = { title: found.title ?? '', body: found.body ?? '', status: found.status || 'todo', priority: found.priority || 'none', cwd: found.cwd ?? '', labels: found.labels ?? [] };
  } else {
    const aw = activeWs();
    const cwd = p.cwd || (aw && aw.localPath && !isSeatOrWorktree(aw.localPath) ? String(aw.localPath) : '');
    fields = { title: '', body: '', status: 'todo', priority: 'none', cwd, labels: [] };
    const d = adopted ? null : storedDraft(host);
    if (d) fields = { ...fields, ...d.fields };
  }
  if (adopted) fields = { ...fields, ...adopted.fields };
  let attachments = Array.isArray(found?.attachments) ? found.attachments.slice() : [];
  const thumbs = new Map();
  const bodyImagesSeen = new Set();
  let touchedBody = false;
  let editing = new Set();
  let composing = false;
  let closed = false;

  const backdrop = el('div', OVERLAY.issueSheet);
  const card = el('div', 'iss-sheet');
  card.setAttribute('role', 'dialog');
  backdrop.append(card);
  const head = el('div', 'iss-sheet-head');
  const keyEl = el('span', 'iss-key', String(found?.key ?? ''));
  const titleBtn = el('button', 'iss-title-btn');
  titleBtn.type = 'button';
  titleBtn.title = t('제목 고치기');
  const titleInput = el('input', 'iss-title-input');
  titleInput.type = 'text';
  titleInput.placeholder = t('제목');
  titleInput.hidden = true;
  const saveState = el('span', 'iss-save-state');
  const closeBtn = el('button', 'btn iss-close', t('닫기'));
  closeBtn.type = 'button';
  head.append(keyEl, titleBtn, titleInput);
  if (!own) head.append(el('span', 'iss-chip provider', providerText(providerOf(found))));
  head.append(el('span', 'iss-spacer'), saveState);
  if (!own && found?.source?.url) {
    const orig = el('button', 'btn', t('원본 열기'));
    orig.type = 'button';
    orig.addEventListener('click', () => api.openExternal(String(found.source.url)).catch(() => {}));
    head.append(orig);
  }
  head.append(closeBtn);

  const main = el('div', 'iss-sheet-main');
  const editorHost = el('div', 'iss-editor-host');
  const fileList = el('div', 'iss-files');
  main.append(editorHost, fileList);
  const side = el('div', 'iss-sheet-side');
  const field = (label, control) => { const f = el('label', 'iss-field'); f.append(el('span', 'iss-field-label', label), control); side.append(f); return control; };
  const statusSel = field(t('상태'), selectOf('iss-sel iss-status', STATUSES.map((s) => [s, statusText(s)]), fields.status, (v) => change({ status: v }, true)));
  const prioSel = field(t('우선순위'), selectOf('iss-sel iss-priority', PRIORITIES.slice().reverse().map((x) => [x, priorityText(x)]), fields.priority, (v) => change({ priority: v }, true)));
  const wsSel = field(t('워크스페이스'), selectOf('iss-sel iss-wsel', [['', t('정하지 않음')], ...workspaceOptions(workspacesOf(host), fields.cwd).map((o) => [o.value, o.label])], fields.cwd, (v) => change({ cwd: v }, true)));
  wsSel.disabled = !own;
  let labelsInput = null;
  if (own) {
    labelsInput = el('input', 'iss-labels');
    labelsInput.type = 'text';
    labelsInput.value = labelsList(fields.labels).join(', ');
    field(t('라벨(쉼표로 구분)'), labelsInput);
    labelsInput.addEventListener('input', () => change({ labels: labelsInput.value }));
    labelsInput.addEventListener('focus', () => editing.add('labels'));
    labelsInput.addEventListener('blur', () => { editing.delete('labels'); change({ labels: labelsInput.value }, true); mergeHeld(); });
  }
  const start = el('div', 'iss-start');
  start.append(el('div', 'iss-field-label', t('이 작업으로 시작')));
  const modeSel = selectOf('iss-sel iss-mode', START_MODES.map((m) => [m, ISSUES_TEXT.mode[m]]), p.start.mode, (v) => setPref({ start: { ...prefs().start, mode: v } }));
  const agentSel = selectOf('iss-sel iss-agentsel', AGENTS.map((a) => [a, a]), p.start.agent, (v) => setPref({ start: { ...prefs().start, agent: v } }));
  const startBtn = el('button', 'btn primary iss-startbtn', t('시작'));
  startBtn.type = 'button';
  start.append(modeSel, agentSel, startBtn);
  if (found?.link) {
    const seeWork = el('button', 'btn iss-seework', t('진행 중인 일 보기'));
    seeWork.type = 'button';
    seeWork.addEventListener('click', () => goToWork(found.link));
    start.append(seeWork);
  }
  side.append(start);
  const toGithub = el('button', 'btn iss-togithub', t('GitHub 이슈로 만들기'));
  toGithub.type = 'button';
  side.append(toGithub);
  const layout = el('div', 'iss-sheet-layout');
  layout.append(main, side);
  card.append(head, layout);
  document.body.append(backdrop);
  const releaseKeys = holdKeyboard(card, { close: () => close() });
  const undo = attachInputUndo(card, { apple: IS_APPLE });

  let ed = null;
  const saver = adopted ?? makeSaver(host, found ? found.id : null, fields, found ? Number(found.updatedAt) || 0 : 0, keys, delay, { own });
  const reveal = () => {
    const exists = saver.id !== null;
    keyEl.hidden = !exists;
    start.hidden = !exists;
    const src = b.sources.find((s) => s && s.ok && s.provider === 'github' && s.cwd === (saver.fields.cwd || ''));
    toGithub.hidden = !(exists && own && src);
  };
  const showStatus = (s) => {
    saveState.textContent = s === 'dirty' || s === 'saving' ? t('저장 중…') : s === 'saved' ? t('저장됨') : s === 'error' ? t('저장하지 못했어요 · 다시 시도 중') : '';
    saveState.dataset.state = s;
    if (s === 'saved') reveal();
  };
  // The saver made before the sheet reports here from now on.
  const wasNew = saver.id === null;
  const statusHook = (s) => {
    if (closed) return;
    if (wasNew && !createdHere && saver.id !== null) {
      // Created by this sheet: remembered for the blank-issue clean-up on closing.
      createdHere = true;
      writeJson(DRAFT_KEY, null);
      keyEl.textContent = String(bucket(host).issues.find((i) => i.id === saver.id)?.key ?? '');
    }
    showStatus(s);
  };
  saverListeners.set(saver, statusHook);
  showStatus(saver.status);
  reveal();

  function drawTitle() {
    const f = saver.fields;
    const shown = displayTitle(f);
    titleBtn.textContent = shown.text;
    titleBtn.classList.toggle('derived', shown.derived);
  }
  drawTitle();

  function change(patch, now = false) {
    if (closed) return;
    saver.set(patch);
    if (saver.id === null) writeDraft(host, saver.fields);
    if (now) saver.flush().catch(() => {});
    drawTitle();
    reveal();
  }

  let titleBefore = '';
  function openTitle() {
    titleBefore = String(saver.fields.title ?? '');
    titleInput.value = titleBefore;
    titleInput.hidden = false;
    titleBtn.hidden = true;
    editing.add('title');
    undo.reset(titleInput);
    titleInput.focus();
  }
  function closeTitle(keep) {
    if (titleInput.hidden) return;
    if (!keep) titleInput.value = titleBefore;
    let v = titleInput.value;
    if (!own && !v.trim()) v = titleBefore;
    titleInput.hidden = true;
    titleBtn.hidden = false;
    editing.delete('title');
    change({ title: v });
    mergeHeld();
  }
  titleBtn.addEventListener('click', openTitle);
  titleInput.addEventListener('compositionstart', () => { composing = true; });
  titleInput.addEventListener('compositionend', () => { composing = false; change({ title: titleInput.value }); });
  titleInput.addEventListener('input', (e) => {
    if (e.isComposing || composing) return;
    if (!own && !titleInput.value.trim()) return;
    change({ title: titleInput.value });
  });
  titleInput.addEventListener('keydown', (e) => {
    if (e.isComposing) return;
    if (e.key === 'Enter' && !(IS_APPLE ? e.metaKey : e.ctrlKey)) { e.preventDefault(); closeTitle(true); ed?.focus(); } else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); closeTitle(false); ed?.focus(); }
  });
  titleInput.addEventListener('blur', () => { if (!undo.holding(titleInput)) closeTitle(true); });

  function readBody() {
    if (!ed || !touchedBody) return;
    change({ body: ed.getMarkdown() });
  }

  function mergeHeld() {
    applyChanged(saver.mergeRemote(null, editingKeys()));
  }
  function editingKeys() {
    const k = new Set(editing);
    if (ed && ed.state().focused) k.add('body');
    return k;
  }
  function applyChanged(changedKeys) {
    const f = saver.fields;
    for (const k of changedKeys) {
      if (k === 'status') statusSel.value = f.status;
      else if (k === 'priority') prioSel.value = f.priority;
      else if (k === 'cwd') wsSel.value = f.cwd;
      else if (k === 'labels' && labelsInput) labelsInput.value = labelsList(f.labels).join(', ');
      else if (k === 'body' && ed) ed.setMarkdown(f.body);
    }
    drawTitle();
  }

  // ---- attachments ----
  async function thumbOf(att) {
    if (!att || !att.path) return null;
    if (thumbs.has(att.path)) return thumbs.get(att.path);
    const pending = thumbnailBytes({ path: att.path, local, home: await home(), api, adapter: local ? null : hooks.call('remoteFiles', host) })
      .then((b64) => (b64 ? b64ToUrl(b64, att.path) : null));
    thumbs.set(att.path, pending);
    return pending;
  }
  function drawFiles() {
    fileList.replaceChildren();
    for (const a of attachments) {
      if (a.image || isImagePath(a.path)) continue;
      const row = el('div', 'iss-file');
      row.append(el('span', 'iss-file-name', String(a.name || baseName(a.path))));
      const rm = el('button', 'btn iss-file-rm', t('첨부 빼기'));
      rm.type = 'button';
      rm.addEventListener('click', () => detach(a.id));
      row.append(rm);
      fileList.append(row);
    }
  }
  async function addPaths(paths) {
    for (const path of paths) {
      const issueId = await saver.ensureCreated();
      if (issueId === null) { showToast(t('PC 가 연결되어 있지 않아요')); return; }
      createdHere ||= !found;
      let target;
      try {
        target = await stagePath({ path, local, readLocal: (pth) => api.filePreviewB64(pth), adapter: local ? null : hooks.call('remoteFiles', host) });
      } catch (_) {
        showToast(t('첨부하지 못했어요 · {name}', { name: baseName(path) }));
        continue;
      }
      const attId = newAttId();
      const r = await act('orch.issueAttach', { id: issueId, path: target, attId, name: baseName(path) }, host);
      if (!r || !r.issue) continue;
      patchListCopy(host, r.issue);
      attachments = Array.isArray(r.issue.attachments) ? r.issue.attachments : attachments;
      const att = attachments.find((a) => a.id === attId) ?? { id: attId, path: target, name: baseName(path), image: isImagePath(path) };
      if ((att.image || isImagePath(att.path)) && ed) {
        bodyImagesSeen.add(att.id);
        ed.insertImage(att, await thumbOf(att));
        touchedBody = true;
        readBody();
        saver.flush().catch(() => {});
      }
      drawFiles();
    }
  }
  async function detach(attId) {
    const issueId = saver.id;
    if (issueId === null) return;
    const r = await act('orch.issueDetach', { id: issueId, attId }, host);
    if (!r || !r.issue) return;
    attachments = Array.isArray(r.issue.attachments) ? r.issue.attachments : [];
    if (ed) { ed.removeImage(attId); touchedBody = true; readBody(); }
    drawFiles();
  }
  async function pasteFiles() {
    let paths = [];
    try { paths = (await api.clipboardPaths()) || []; } catch (_) { paths = []; }
    if (!paths.length) {
      try { const png = await api.clipboardImagePng(); if (png) paths = [png]; } catch (_) { /* no image */ }
    }
    if (!paths.length) return false;
    await addPaths(paths);
    return true;
  }
  sheetDrop = (paths) => { addPaths(paths); return true; };

  // ---- start, to GitHub ----
  const goToWork = (started) => goToStarted(host, started, saver.fields.cwd);
  startBtn.addEventListener('click', async () => {
    const cwd = wsSel.value || saver.fields.cwd;
    if (!cwd) { showToast(t('어느 워크스페이스에서 시작할지 골라 주세요')); return; }
    closeTitle(true);
    readBody();
    const done = await saver.flush();
    if (!done.ok || done.id === null) { showToast(t('저장하지 못했어요 · 다시 시도 중')); return; }
    const r = await act('orch.issueStart', { id: done.id, mode: modeSel.value, agent: agentSel.value, cwd }, host, t('시작했어요'));
    if (r && r.started) { await close({ save: false }); goToWork({ ...r.started, cwd: r.started.cwd ?? cwd }); }
  });
  toGithub.addEventListener('click', async () => {
    if (!String(saver.fields.title ?? '').trim()) { openTitle(); return; }
    readBody();
    const done = await saver.flush();
    if (!done.ok) return;
    const f = saver.fields;
    const r = await act('orch.issueCreate', { title: f.title, body: f.body, status: f.status, priority: f.priority, cwd: f.cwd, labels: labelsList(f.labels), provider: 'github' }, host, t('이슈를 만들었어요'));
    if (!r || !r.issue) return;
    for (const a of attachments) await act('orch.issueAttach', { id: r.issue.id, path: a.path, attId: a.id, name: a.name }, host);
    await act('orch.issueDelete', { id: done.id }, host);
    b.issues = b.issues.filter((i) => i.id !== done.id);
    await close({ save: false });
  });

  // ---- closing ----
  async function close({ save = true, final = false } = {}) {
    if (closed) return;
    closed = true;
    if (!titleInput.hidden) closeTitle(true);
    readBody();
    const bodyNow = String(saver.fields.body ?? '');
    backdrop.remove();
    releaseKeys();
    closeMenu();
    undo.dispose();
    window.removeEventListener('blur', onWindowBlur);
    document.removeEventListener('visibilitychange', onHidden);
    sheetDrop = null;
    if (sheet && sheet.card === card) sheet = null;
    const shownIds = ed ? ed.imageIds() : [];
    for (const i of shownIds) bodyImagesSeen.add(i);
    ed?.destroy();
    saverListeners.delete(saver);
    const finish = async () => {
      if (!save) { saver.stop(); return; }
      const r = await saver.flush();
      if (r.ok && r.id !== null) {
        if (saver.id !== null && !found) writeJson(DRAFT_KEY, null);
        if (createdHere && isBlank(saver.fields) && !attachments.length && !final) {
          await act('orch.issueDelete', { id: r.id }, host);
          const bb = bucket(host);
          bb.issues = bb.issues.filter((i) => i.id !== r.id);
          draw();
        } else {
          for (const attId of bodyImagesSeen) {
            if (!bodyNow.includes(`(att:${attId})`) && attachments.some((a) => a.id === attId)) {
              await act('orch.issueDetach', { id: r.id, attId }, host);
            }
          }
        }
      } else if (!r.ok) {
        lingering.set(saver.id !== null ? String(saver.id) : 'new', saver);
        showToast(t('저장하지 못했어요 · 다시 시도 중'));
      }
      for (const url of thumbs.values()) Promise.resolve(url).then((u) => { if (u) URL.revokeObjectURL(u); });
    };
    await finish();
  }
  const onWindowBlur = () => { readBody(); saver.flush().catch(() => {}); };
  const onHidden = () => { if (document.visibilityState === 'hidden') onWindowBlur(); };
  window.addEventListener('blur', onWindowBlur);
  document.addEventListener('visibilitychange', onHidden);
  closeBtn.addEventListener('click', () => close());
  backdrop.addEventListener('mousedown', (e) => { if (e.target === backdrop) close(); });
  card.addEventListener('keydown', (e) => {
    if (e.isComposing) return;
    const mod = IS_APPLE ? e.metaKey : e.ctrlKey;
    if ((e.key === 'Escape' && titleInput.hidden) || (e.key === 'Enter' && mod)) { e.preventDefault(); e.stopPropagation(); close(); }
  });

  const handle = {
    card, host,
    id: () => saver.id,
    close,
    mergeFromList() {
      if (saver.id === null) return;
      const copy = bucket(host).issues.find((i) => i.id === saver.id);
      if (!copy) return;
      if (Array.isArray(copy.attachments) && (Number(copy.updatedAt) || 0) > saver.rev) { attachments = copy.attachments.slice(); drawFiles(); }
      applyChanged(saver.mergeRemote(copy, editingKeys()));
      keyEl.textContent = String(copy.key ?? '');
    },
  };

  import('./rich-editor.js').then(({ createRichEditor }) => createRichEditor({
    value: fields.body ?? '',
    t,
    resolveImage: async (attId) => thumbOf(attachments.find((a) => a.id === attId)),
    onPaste: () => pasteFiles(),
    onAttach: async () => { if (!(await pasteFiles())) showToast(t('이미지·파일을 붙여넣거나({key}) 이 창에 끌어다 놓으면 첨부됩니다', { key: formatCombo('Mod+V', IS_APPLE) })); },
    onOpenLink: (href) => api.openExternal(href).catch(() => {}),
    onChange: () => {
      touchedBody = true;
      if (!composing) readBody();
    },
    onBlur: () => { readBody(); saver.flush().catch(() => {}); mergeHeld(); },
  })).then((editor) => {
    if (closed) { editor.destroy(); return; }
    ed = editor;
    editorHost.append(editor.el);
    editor.el.addEventListener('compositionstart', () => { composing = true; });
    editor.el.addEventListener('compositionend', () => { composing = false; touchedBody = true; readBody(); });
    for (const i of editor.imageIds()) bodyImagesSeen.add(i);
    // The title field opened with the sheet keeps the keyboard: the editor loads while the user types.
    if (titleInput.hidden) editor.focus();
  }).catch((e) => reportFailure('issue editor', e));
  drawFiles();
  if (!found && !String(fields.title ?? '')) openTitle();
  return handle;
}

// The status listeners of savers that outlive a sheet (a reopened sheet takes over the reports).
const saverListeners = new Map();

let sheetDrop = null;

// The native file drop hands its paths here first; true when the open sheet took them.
export function issueSheetDrop(paths) {
  if (!sheetDrop || !Array.isArray(paths) || !paths.length) return false;
  return sheetDrop(paths);
}

export function installIssues() {
  registerPlace('issues', { mount: mountIssuesView, update: updateIssuesView });
  configureUiChannel({ reloadIssues: () => onIssuesChanged() });
}
