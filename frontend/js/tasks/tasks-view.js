// The task dashboard: the agents of the computer the user looks at, grouped by state with the
// actions each state allows, and the shared task actions the detail, the sheets and the sidebar
// use. Grouping and order come from the task model; this module gathers its input, keeps the
// per-computer lists fresh, renders, and runs the actions with their confirmations.
//
// The view is never rebuilt whole: the frame, the list and the detail each keep a signature of what
// they show and are replaced only when it changes.
import { el } from '../core/dom.js';
import { api } from '../core/api.js';
import { state, emit, setTasksForHost, listAgentSnaps, respondApproval, activateWorkspace, switchTab } from '../core/store.js';
import { declareHooks } from '../core/hooks.js';
import { reportFailure } from '../core/report.js';
import { tt, errText } from '../text/tasks.js';
import {
  buildDashboard, scopeToHost, needsInputByHost, normHost, GROUPS, isTaskWorkspace, runLocked, isUncertain,
} from './tasks-model.js';
import { taskRpc, newOpId, refreshHostCaps, hostHasTasks, serverHasTasks, onCapsChanged } from './tasks-api.js';
import { hostHasDispatch, hostAwake, onAwakeChanged } from './automations-api.js';
import { button, askConfirm, showToast, dot } from './task-ui.js';
import { pcDevices as folderPcs } from '../workspace/workspaces.js';
import { buildSidebarTasks } from './sidebar-tasks.js';
import { OVERLAY } from '../core/overlay-kinds.js';

const POLL_MS = 60000;
const DEBOUNCE_MS = 300;
const TWO_COLUMNS_PX = 1100;
const WAIT_OP_MS = 6 * 60 * 1000;
const FIX_WAIT_MS = 3 * 60 * 1000 + 15 * 1000;

// What other views hand to the dashboard (wired by the entry module or the views that own them).
const hooks = declareHooks('tasks-view', {
  toast: { shape: '(text) (the workspace view\'s toast; default: the dashboard\'s own)', fallback: (text) => showToast(text) },
  openPcSettings: { shape: '(host) (the computer\'s settings sheet)' },
  openAccountSettings: { shape: '() (the account settings, to connect a computer)' },
  openDispatch: {
    shape: '() (the one-line instruction sheet)',
    fallback: () => import('./dispatch-sheet.js').then((m) => m.openDispatchSheet({})),
  },
  openNewTaskSheet: {
    shape: '(prefill) (the new-task sheet)',
    fallback: (prefill) => import('./new-task-sheet.js').then((m) => m.openNewTaskSheet(prefill)),
  },
  loadTaskDetail: { shape: '() → promise of the detail module', fallback: () => import('./task-detail.js') },
  focusPane: { shape: '(wsId, paneId) (keyboard focus for a pane)' },
  createReview: { shape: '(payload) → review state (the review screen\'s state of a run\'s changed files)' },
  mountReview: { shape: '(el, review, {onShow, onChange, onSendComments}) → {redraw} (the review screen and its bar)' },
});
export const configureTasksView = (h) => hooks.configure(h);

// The review screen the detail shows a run's changes in (null while it is not wired).
export const createRunReview = (payload) => hooks.call('createReview', payload) ?? null;
export const mountRunReview = (host, review, cb) => hooks.call('mountReview', host, review, cb) ?? null;

const AGENT_NAMES = { claude: 'Claude', codex: 'Codex', gemini: 'Gemini', 'cursor-agent': 'Cursor', opencode: 'OpenCode' };
export const agentName = (id) => (Object.hasOwn(AGENT_NAMES, id) ? AGENT_NAMES[id] : String(id ?? ''));

// ---- module state ----

const view = {
  sel: null,
  focusK: null,
  collapsed: new Set(['idle', 'done']),
  dismissedOps: new Set(),
  openAppr: new Set(),
  fixing: new Set(),
  inflight: new Map(),
  timers: new Map(),
  started: false,
  pollTimer: null,
  root: null,
  frame: null,
  list: null,
  detail: null,
  sigs: { frame: null, list: null },
  detailMod: null,
};

export function toast(text) {
  hooks.call('toast', text);
}

// ---- computers ----

const isSet = (v) => v !== null && v !== undefined;
const isHostId = (v) => isSet(v) && v !== '' && Number.isFinite(Number(v)) && Number(v) > 0;

export function selfHost() {
  const id = state.daemon && state.daemon.deviceId;
  if (isHostId(id)) return Number(id);
  return isHostId(state.currentDeviceId) ? Number(state.currentDeviceId) : null;
}

// The account's computers (devices that are neither phones nor cloud runners): {id, name, online}.
// Before the device list arrives, this computer.
export function pcDevices() {
  const pcs = folderPcs().filter((d) => isHostId(d.id))
    .map((d) => ({ id: Number(d.id), name: d.name ?? d.deviceName ?? '', online: d.online !== false }));
  const self = selfHost();
  if (self !== null && !pcs.some((d) => d.id === self)) {
    pcs.unshift({ id: self, name: (state.daemon && (state.daemon.device_name || state.daemon.deviceName)) || '', online: true });
  }
  return pcs;
}

export function activeHost() {
  return isHostId(state.activeDeviceId) ? Number(state.activeDeviceId) : selfHost();
}

const hostName = (host) => pcDevices().find((d) => d.id === Number(host))?.name || tt('computer');

// The computers whose task lists are read.
export function queriedHosts() {
  if (serverHasTasks() === false) return selfHost() === null ? [] : [selfHost()];
  return pcDevices().filter((d) => d.online && hostHasTasks(d.id) !== false).map((d) => d.id);
}

// ---- lists ----

export function refreshHost(host) {
  const h = Number(host);
  if (!isHostId(h)) return Promise.resolve();
  if (view.inflight.has(h)) return view.inflight.get(h);
  const p = (async () => {
    try {
      const r = await taskRpc('task.list', {}, h);
      setTasksForHost(h, {
        items: Array.isArray(r && r.items) ? r.items : [], gh: (r && r.caps && r.caps.gh) || null, at: Date.now(), error: null,
      });
    } catch (e) {
      setTasksForHost(h, { error: { code: e.code || '', message: e.message || '' }, at: Date.now() });
    }
  })().finally(() => view.inflight.delete(h));
  view.inflight.set(h, p);
  return p;
}

export function refreshAll() {
  return Promise.all(queriedHosts().map(refreshHost));
}

export function onTasksChanged(payload) {
  const p = payload || {};
  if (!isHostId(p.host)) return refreshAll();
  const h = Number(p.host);
  clearTimeout(view.timers.get(h));
  view.timers.set(h, setTimeout(async () => {
    view.timers.delete(h);
    await refreshHost(h);
    const sel = view.sel;
    const ids = Array.isArray(p.taskIds) ? p.taskIds.map(String) : [];
    if (sel && sel.taskId && Number(sel.host) === h && (ids.length === 0 || ids.includes(String(sel.taskId))) && view.detailMod) {
      view.detailMod.onTaskChanged(h, sel.taskId, p.reason);
    }
  }, DEBOUNCE_MS));
  return undefined;
}

function pageVisible() {
  return typeof document === 'undefined' || document.visibilityState !== 'hidden';
}

function startPoll() {
  if (view.pollTimer) return;
  view.pollTimer = setInterval(() => {
    if (!pageVisible() || !state.paired) return;
    refreshAll();
  }, POLL_MS);
}

// Once after boot, when paired and the device list is known.
export async function startTasksBackground() {
  if (!view.started) {
    view.started = true;
    onCapsChanged(() => invalidate());
    onAwakeChanged(() => invalidate());
  }
  await refreshHostCaps();
  await refreshAll();
  startPoll();
}

// Everything the task views show, again (after the computer woke up).
export function reloadTasks() {
  return refreshHostCaps().then(refreshAll);
}

// ---- the model's input ----

function itemsWithoutDismissed(items) {
  return items.map((task) => {
    if (!task || !Array.isArray(task.runs)) return task;
    let changed = false;
    const runs = task.runs.map((r) => {
      if (r && r.lastOp && r.lastOp.ok === false && view.dismissedOps.has(`${r.id}:${r.lastOp.opId}`)) {
        changed = true;
        return { ...r, lastOp: null };
      }
      return r;
    });
    return changed ? { ...task, runs } : task;
  });
}

const hasCwdWin = (x) => x && typeof x.cwd === 'string' && isSet(x.win ?? x.tid);

export function dashboard() {
  const hosts = pcDevices().map((d) => ({ ...d, caps: null }));
  const tasks = Object.entries(state.tasks.byHost).map(([host, b]) => ({ host: Number(host), items: itemsWithoutDismissed(b.items || []) }));
  const approvals = (state.approvals || []).filter((a) => a && typeof a.cwd === 'string' && isSet(a.win))
    .map((a) => ({ id: a.id, host: a.hostDeviceId ?? 0, cwd: a.cwd, win: a.win, createdAt: a.createdAt ?? a.ts ?? 0 }));
  const unreadIdx = new Map();
  for (const n of state.notifications || []) {
    if (!n || n.read || !hasCwdWin(n) || !Number.isFinite(Number(n.win ?? n.tid))) continue;
    const k = `${n.hostDeviceId ?? 0}|${n.cwd}|${Number(n.win ?? n.tid)}`;
    const e = unreadIdx.get(k) || { host: n.hostDeviceId ?? 0, cwd: n.cwd, win: Number(n.win ?? n.tid), count: 0 };
    e.count += 1;
    unreadIdx.set(k, e);
  }
  const workspaces = (state.workspaces || []).filter((w) => w && w.localPath)
    .map((w) => ({ id: w.id, host: w.hostDeviceId ?? 0, localPath: w.localPath, name: w.name ?? '' }));
  return buildDashboard({
    now: Date.now(), hosts, tasks, agentSnaps: listAgentSnaps(), approvals, unread: [...unreadIdx.values()],
    terminalsFallback: [], workspaces,
  });
}

export function scopedDashboard(dash) {
  const h = activeHost();
  return isHostId(h) ? scopeToHost(dash, h) : dash;
}

export const needsInputPerHost = (dash) => needsInputByHost(dash);
export const dashboardRows = (dash) => GROUPS.flatMap((g) => dash.groups[g]);

// The sidebar's task rows of computer `host` (given the workspaces it shows) and the needs-input
// count of every computer. While the workspace list is stale only this computer's tasks count.
export function sidebarTaskTree(host, workspaces, { stale = false } = {}) {
  const dash = dashboard();
  const self = selfHost();
  const own = !stale || Number(host) === self;
  const bucket = own ? state.tasks.byHost[String(Number(host))] : null;
  const tree = buildSidebarTasks({ host, workspaces, tasks: itemsWithoutDismissed((bucket && bucket.items) || []), rows: dashboardRows(dash) });
  const counts = needsInputPerHost(dash);
  const needsInput = stale ? (self !== null && counts[self] ? { [self]: counts[self] } : {}) : counts;
  return { groups: tree.groups, needsInput };
}

export function findTask(host, taskId) {
  const b = state.tasks.byHost[String(Number(host))];
  return (b && (b.items || []).find((t) => t && String(t.id) === String(taskId))) || null;
}

export function ghLiteOf(host) {
  const b = state.tasks.byHost[String(Number(host))];
  return (b && b.gh) || null;
}

export function taskTitleForWs(wsId) {
  if (!isSet(wsId)) return null;
  for (const b of Object.values(state.tasks.byHost)) {
    for (const t of b.items || []) {
      if ((t.runs || []).some((r) => r && r.workspaceId === wsId)) return t.title || tt('task');
    }
  }
  return null;
}

// ---- texts of rows ----

export function relTime(ms) {
  const min = Math.max(1, Math.round(Number(ms) / 60000));
  return min < 60 ? tt('minutes', { n: min }) : tt('hours', { n: Math.round(min / 60) });
}

const RUN_STATE_KEYS = {
  creating: 'stateCreating', launching: 'stateLaunching', running: 'stateRunning', review_ready: 'groupReviewReady',
  merging: 'stateMerging', merged: 'stateMerged', discarded: 'stateDiscarded', failed: 'stateFailed',
};
export const runStateKey = (s) => RUN_STATE_KEYS[s] || null;

const CHECKS_KEYS = { none: 'checksNone', pending: 'checksPending', passing: 'checksPassing', failing: 'checksFailing' };

export function prLine(run) {
  const pr = run && run.pr;
  if (!pr) return tt('noPr');
  const num = tt('prNumber', { n: pr.number });
  if (pr.state === 'closed') return [num, tt('prClosed')].join(' · ');
  const parts = [num];
  if (pr.isDraft) parts.push(tt('prDraft'));
  parts.push(tt(CHECKS_KEYS[(pr.checks && pr.checks.status) || 'none'] || 'checksNone'));
  return parts.join(' · ');
}

export function reviewLine(run) {
  const parts = [tt('groupReviewReady')];
  const d = run && run.diff;
  if (d && Number(d.files) > 0) {
    parts.push(tt('files', { n: d.files }));
    parts.push(`+${Number(d.additions) || 0} −${Number(d.deletions) || 0}`);
  }
  if (run && run.commits && Number(run.commits.ahead) > 0) parts.push(tt('commitsAhead', { n: run.commits.ahead }));
  parts.push(prLine(run));
  return parts.join(' · ');
}

export function followupWhat(run) {
  const f = run && run.followup;
  if (!f) return null;
  const ci = !!(f.ci && f.ci.status === 'failing' && !f.ci.dismissedAt);
  const rv = !!(f.reviews && Array.isArray(f.reviews.pending) && f.reviews.pending.length && !f.reviews.dismissedAt);
  if (ci && rv) return 'both';
  return ci ? 'ci' : rv ? 'reviews' : null;
}
export const ciFailedCount = (run) => Math.max(1, (run?.followup?.ci?.failed || []).length);
export const reviewCount = (run) => (run?.followup?.reviews?.pending || []).length + (Number(run?.followup?.reviews?.overflow) || 0);

const TASK_STATE_KEYS = { open: 'taskOpen', merged: 'taskMerged', closed: 'taskClosed', failed: 'taskFailed' };

// {text, dot} of a card's status line.
export function statusOf(row) {
  const run = row.run;
  if (row.kind === 'task') {
    const task = row.task;
    let text = tt(TASK_STATE_KEYS[task.state] || 'taskOpen');
    const win = task.winnerRunId && (task.runs || []).find((r) => r.id === task.winnerRunId);
    if (win) text = [text, tt('branchArrow', { branch: win.branch || '', base: task.base || '' })].join(' · ');
    return { text, dot: task.state === 'failed' ? 'error' : task.state === 'merged' ? 'cta' : 'none' };
  }
  if (row.group === 'needs_input') {
    const withPr = (text) => (run && run.pr ? [text, tt('prNumber', { n: run.pr.number })].join(' · ') : text);
    switch (row.reason) {
      case 'failed': return { text: errText(run && run.error && run.error.code), dot: 'error' };
      case 'promptNotDelivered': return { text: tt('promptNotDelivered'), dot: 'warn' };
      case 'interrupted': return { text: errText('OP_INTERRUPTED'), dot: 'warn' };
      case 'trust': return { text: tt('trustNeeded'), dot: 'warn' };
      case 'terminalGone': return { text: tt('terminalGone'), dot: 'warn' };
      case 'agentGone': return { text: tt('agentGone'), dot: 'warn' };
      case 'keptDirty': return { text: tt('keptDirty'), dot: 'warn' };
      case 'ciFailed': return { text: withPr(tt('ciFailed', { n: ciFailedCount(run) })), dot: 'error' };
      case 'reviewComments': return { text: withPr(tt('reviewComments', { n: reviewCount(run) })), dot: 'warn' };
      case 'opFailed': return { text: errText(run.lastOp.code || (run.lastOp.result && run.lastOp.result.code)), dot: 'error' };
      default: return { text: tt('waitingFor', { t: relTime(Date.now() - (row.waitSince || Date.now())) }), dot: 'warn' };
    }
  }
  if (row.group === 'working') {
    let key = 'stateRunning';
    if (run && isSet(run.op)) key = 'opProgress';
    else if (run && ['creating', 'launching', 'merging'].includes(run.state)) key = runStateKey(run.state);
    return { text: tt(key), dot: 'spin' };
  }
  if (row.group === 'review_ready') {
    const pr = run.pr;
    const checks = pr && pr.checks && pr.checks.status;
    let d = 'none';
    if (checks === 'failing') d = 'error';
    else if (pr && pr.state === 'open' && pr.mergeable === 'MERGEABLE' && checks !== 'pending') d = 'cta';
    return { text: reviewLine(run), dot: d };
  }
  // An idle row's run that still runs is one whose agent waits: it reads as idle, not as working.
  const key = run && run.state !== 'running' ? runStateKey(run.state) : null;
  return { text: key ? tt(key) : tt('groupIdle'), dot: 'none' };
}

// ---- actions ----

export async function act(host, method, params) {
  try {
    const r = await taskRpc(method, params, host);
    refreshHost(host);
    return r || {};
  } catch (e) {
    toast(errText(e.code));
    refreshHost(host);
    return null;
  }
}

export const trustRun = (host, task, run) => act(host, 'task.run.trust', { taskId: task.id, runId: run.id });
export async function resendPrompt(host, task, run) {
  const r = await act(host, 'task.run.prompt', { taskId: task.id, runId: run.id });
  if (r && r.delivered === false) toast(tt('promptNotDelivered'));
  return r;
}
export const reopenRun = (host, task, run) => act(host, 'task.run.reopen', { opId: newOpId(), taskId: task.id, runId: run.id });
export async function deleteRecord(host, task) {
  const r = await act(host, 'task.delete', { taskId: task.id });
  if (r && view.sel && String(view.sel.taskId) === String(task.id)) setSelection(null);
  return r;
}

const sleep = (ms) => new Promise((res) => setTimeout(res, ms));

// The run once the operation ended, or null after the limit or when the run is gone.
export async function waitOp(host, taskId, runId, opId, limit = WAIT_OP_MS) {
  const until = Date.now() + limit;
  let pause = 700;
  while (Date.now() < until) {
    await sleep(pause);
    pause = Math.min(3000, pause * 1.4);
    let task;
    try {
      task = (await taskRpc('task.get', { taskId }, host)).task;
    } catch (_) {
      continue;
    }
    const runs = (task && task.runs) || [];
    const run = runId ? runs.find((r) => r.id === runId)
      : runs.find((r) => r.lastOp && r.lastOp.opId === opId) || runs[0];
    if (!run) return null;
    if (run.lastOp && run.lastOp.opId === opId && !(run.op && run.op.opId === opId)) return run;
  }
  return null;
}

const endCode = (run) => (run && run.lastOp ? (run.lastOp.result && run.lastOp.result.code) || run.lastOp.code || '' : '');

// Discards a run (or every run with `all`), asking again when the run still holds work.
export async function discardFlow(host, task, run, { all = false } = {}) {
  if (all && !(await askConfirm(tt('discardAllAsk')))) return false;
  const send = async (force) => {
    const opId = newOpId();
    const params = { opId, taskId: task.id, force };
    if (!all && run) params.runId = run.id;
    try {
      await taskRpc('task.discard', params, host);
    } catch (e) {
      toast(errText(e.code));
      refreshHost(host);
      return { failed: true };
    }
    const ended = await waitOp(host, task.id, all ? null : run.id, opId);
    refreshHost(host);
    return { ended };
  };
  const first = await send(false);
  if (first.failed) return false;
  const code = endCode(first.ended);
  if (code !== 'UNCOMMITTED_CHANGES' && code !== 'UNMERGED_COMMITS') {
    if (first.ended && first.ended.lastOp && first.ended.lastOp.ok === false) toast(errText(code));
    return !!first.ended;
  }
  const target = first.ended;
  const text = code === 'UNCOMMITTED_CHANGES'
    ? tt('discardDirtyAsk', { n: Math.max(1, Number(target.diff && target.diff.files) || 0) })
    : tt('discardUnmergedAsk', { n: Math.max(1, Number(target.commits && target.commits.ahead) || 0) });
  if (!(await askConfirm(text))) return false;
  const second = await send(true);
  if (second.failed) return false;
  if (second.ended && second.ended.lastOp && second.ended.lastOp.ok === false) toast(errText(endCode(second.ended)));
  return true;
}

export async function fixFollowup(host, task, run) {
  if (view.fixing.has(run.id)) return;
  const what = followupWhat(run);
  if (!what) return;
  view.fixing.add(run.id);
  invalidate();
  const opId = newOpId();
  try {
    await taskRpc('task.run.fix', { opId, taskId: task.id, runId: run.id, what }, host);
    const ended = await waitOp(host, task.id, run.id, opId, FIX_WAIT_MS);
    if (ended && ended.lastOp && ended.lastOp.ok === false) toast(errText(endCode(ended)));
    else toast(tt('sentToAgent'));
  } catch (e) {
    toast(errText(e.code));
  } finally {
    view.fixing.delete(run.id);
    refreshHost(host);
    invalidate();
  }
}

export const dismissFollowup = (host, task, run) =>
  act(host, 'task.run.followup.dismiss', { taskId: task.id, runId: run.id, what: followupWhat(run) });

// What the follow-up actions of a run show besides the run itself (a view that redraws on change
// takes it into its signature): whether they are offered, and whether the fix is being delivered.
export const followupActionsState = (host, run) => [hostHasDispatch(host) === true, !!run && view.fixing.has(run.id)];

export function followupActions(host, task, run) {
  const out = [];
  if (hostHasDispatch(host) === true) {
    const busy = view.fixing.has(run.id);
    out.push(button(busy ? tt('fixing') : tt('fix'), () => fixFollowup(host, task, run), { disabled: busy || isSet(run.op), action: 'fix' }));
    out.push(button(tt('dismiss'), () => dismissFollowup(host, task, run), { action: 'dismiss' }));
  }
  if (run.pr && run.pr.url) out.push(button(tt('openPr'), () => api.openExternal(run.pr.url).catch(() => {}), { action: 'open-pr' }));
  return out;
}

// Brings the run's workspace and terminal in front.
export async function openRunTerminal(wsId, tid, _opts = {}) {
  if (!isSet(wsId)) {
    toast(tt('noWorkspace'));
    return false;
  }
  let meta = state.workspaces.find((w) => w && w.id === wsId);
  if (!meta) {
    try {
      const { loadWorkspaces } = await import('../workspace/workspaces.js');
      await loadWorkspaces();
    } catch (_) { /* the toast below says it */ }
    meta = state.workspaces.find((w) => w && w.id === wsId);
  }
  if (!meta) {
    toast(tt('noWorkspace'));
    return false;
  }
  activateWorkspace(wsId);
  if (!isSet(tid)) return true;
  for (let i = 0; i < 8; i++) {
    const rt = state.ws[wsId];
    const hit = rt && findTermTab(rt.layout, Number(tid));
    if (hit) {
      switchTab(wsId, hit.leaf.id, hit.index);
      rt.focusId = hit.leaf.id;
      emit();
      hooks.call('focusPane', wsId, hit.leaf.id);
      return true;
    }
    await sleep(250);
  }
  return true;
}

function findTermTab(node, win) {
  if (!node) return null;
  if (Array.isArray(node.tabs)) {
    const index = node.tabs.findIndex((t) => t && t.win === win);
    return index >= 0 ? { leaf: node, index } : null;
  }
  return findTermTab(node.first, win) || findTermTab(node.second, win);
}

// ---- selection and opening ----

export const selection = () => view.sel;

export function setSelection(next) {
  view.sel = next ? { host: next.host ?? null, taskId: next.taskId ?? null, runId: next.runId ?? null, k: next.k ?? null } : null;
  invalidate();
}

export function openNewTask(prefill) {
  return hooks.call('openNewTaskSheet', prefill);
}

export function openTasksDashboard({ taskId, runId, host } = {}) {
  let target = isHostId(host) ? Number(host) : null;
  if (isSet(taskId)) {
    if (target === null) {
      const found = Object.entries(state.tasks.byHost).find(([, b]) => (b.items || []).some((t) => String(t.id) === String(taskId)));
      target = found ? Number(found[0]) : selfHost();
    }
    view.sel = { host: target, taskId: String(taskId), runId: runId ?? null, k: null };
  }
  if (target !== null && target !== activeHost() && pcDevices().some((d) => d.id === target)) {
    state.activeDeviceId = target;
    if (!isSet(taskId)) view.sel = null;
  }
  state.view = 'tasks';
  emit();
  refreshHostCaps().then(refreshAll);
  startPoll();
  setTimeout(() => view.root && view.root.focus(), 30);
}

export function closeTasksDashboard() {
  if (state.view !== 'tasks') return;
  state.view = 'workspace';
  emit();
}

// ---- rendering ----

export function invalidate() {
  if (view.root && state.view === 'tasks') updateTasksView();
}

const twoColumns = () => !!view.root && view.root.clientWidth >= TWO_COLUMNS_PX;

export function pcNameButton(host, name) {
  const b = button(name || tt('computer'), () => hooks.call('openPcSettings', host), { cls: 'tk-pc', action: 'pc' });
  if (hostAwake(host)) b.prepend(el('span', 'tk-sun', '☀'));
  return b;
}

function dispatchAvailable() {
  return pcDevices().some((d) => d.online && hostHasDispatch(d.id) !== false);
}

function renderFrame() {
  const host = activeHost();
  const name = hostName(host);
  const sig = JSON.stringify([name, host, hostAwake(host), dispatchAvailable(), twoColumns(), !!state.sidebarCollapsed]);
  if (sig === view.sigs.frame) return;
  view.sigs.frame = sig;
  const bar = el('div', 'tk-topbar');
  bar.append(el('div', 'tk-title', tt('title')), pcNameButton(host, name), el('div', 'tk-spacer'));
  if (dispatchAvailable()) bar.append(button(tt('oneLine'), () => openDispatch(), { action: 'dispatch' }));
  bar.append(button(tt('newTask'), () => openNewTask(newTaskPrefill()), { cls: 'primary', action: 'new-task' }));
  bar.append(button(tt('refresh'), () => { refreshHostCaps().then(refreshAll); }, { action: 'refresh' }));
  view.frame.replaceChildren(bar);
}

function openDispatch() {
  return hooks.call('openDispatch');
}

function newTaskPrefill() {
  const ws = state.workspaces.find((w) => w && w.id === state.activeWsId);
  if (!ws || !ws.localPath || isTaskWorkspace(ws)) return {};
  return { host: ws.hostDeviceId ?? selfHost(), wsId: ws.id };
}

const GROUP_KEYS = { needs_input: 'groupNeedsInput', working: 'groupWorking', review_ready: 'groupReviewReady', idle: 'groupIdle', done: 'groupDone' };

// A row's visible content without the fields a pull-request poll touches.
function rowSig(row) {
  const st = statusOf(row);
  const wait = row.group === 'needs_input' ? Math.floor((Date.now() - row.waitSince) / 60000) : 0;
  return [row.k, row.group, row.reason, st.text, st.dot, wait, row.agent, row.task && row.task.title, row.run && row.run.branch,
    row.run && row.run.workspaceId, row.unread, row.approvals.join(','), view.openAppr.has(row.k), row.wsName,
    row.run && isSet(row.run.op), view.fixing.has(row.run && row.run.id)];
}

function bannersOf(dash) {
  const out = [];
  const failed = Object.entries(state.tasks.byHost).filter(([, b]) => b.error);
  if (serverHasTasks() === false || failed.some(([, b]) => b.error.code === 'SERVER_NEEDS_UPDATE')) out.push({ kind: 'server' });
  const offline = new Set(pcDevices().filter((d) => !d.online).map((d) => d.id));
  for (const d of pcDevices()) if (d.online && hostHasTasks(d.id) === false) out.push({ kind: 'pc', host: d.id, name: d.name });
  for (const [h, b] of failed) {
    if (offline.has(Number(h)) || b.error.code === 'SERVER_NEEDS_UPDATE') continue;
    if (pcDevices().some((d) => d.id === Number(h) && hostHasTasks(d.id) === false)) continue;
    out.push({ kind: 'err', host: Number(h), name: hostName(h), code: b.error.code });
  }
  void dash;
  return out;
}

function renderList(dash) {
  const banners = bannersOf(dash);
  const rows = GROUPS.map((g) => [g, dash.groups[g]]);
  const selK = view.sel ? view.sel.k || `sel:${view.sel.taskId}` : null;
  const sig = JSON.stringify([banners, rows.map(([g, list]) => [g, view.collapsed.has(g), list.map(rowSig)]), dash.offline,
    selK, view.focusK, pcDevices().some((d) => d.online)]);
  if (sig === view.sigs.list) return;
  view.sigs.list = sig;
  const scroll = view.list.scrollTop;
  const frag = document.createDocumentFragment();
  for (const b of banners) frag.append(bannerEl(b));
  const total = rows.reduce((n, [, list]) => n + list.length, 0);
  if (total === 0 && dash.offline.length === 0) {
    if (!pcDevices().some((d) => d.online)) {
      const e = el('div', 'tk-empty');
      e.append(el('p', '', tt('noPc')), button(tt('connectPc'), () => hooks.call('openAccountSettings'), { cls: 'primary' }));
      frag.append(e);
    } else if (banners.length === 0) {
      const e = el('div', 'tk-empty');
      e.append(el('p', 'tk-empty-title', tt('empty')), el('p', 'tk-empty-hint', tt('emptyHint')),
        button(tt('newTask'), () => openNewTask(newTaskPrefill()), { cls: 'primary' }));
      frag.append(e);
    }
  }
  for (const [g, list] of rows) {
    if (list.length === 0) continue;
    const sec = el('section', 'tk-group');
    sec.dataset.group = g;
    const folded = view.collapsed.has(g);
    const head = el('button', 'tk-group-head');
    head.type = 'button';
    head.append(el('span', `tk-caret${folded ? ' folded' : ''}`, folded ? '▸' : '▾'), el('span', 'tk-group-label', tt(GROUP_KEYS[g])),
      el('span', 'tk-count', String(list.length)));
    head.addEventListener('click', () => {
      if (view.collapsed.has(g)) view.collapsed.delete(g);
      else view.collapsed.add(g);
      invalidate();
    });
    sec.append(head);
    if (!folded) for (const row of list) sec.append(cardEl(row));
    frag.append(sec);
  }
  for (const h of dash.offline) {
    const line = el('div', 'tk-offline');
    line.append(el('span', '', hostName(h)), ' · ', el('span', '', tt('pcOffline')));
    frag.append(line);
  }
  view.list.replaceChildren(frag);
  view.list.scrollTop = scroll;
}

function bannerEl(b) {
  const e = el('div', `tk-banner ${b.kind}`);
  if (b.kind === 'server') e.append(el('span', '', tt('serverUpdate')));
  else if (b.kind === 'pc') e.append(el('span', '', b.name || tt('computer')), ' · ', el('span', '', tt('pcNeedsUpdate')));
  else {
    e.append(el('span', '', b.name || tt('computer')), ' · ', el('span', '', errText(b.code)),
      button(tt('refresh'), () => refreshHost(b.host)));
  }
  return e;
}

const rowHost = (row) => row.host || activeHost();

function terminalButton(row, { label = tt('openTerminal') } = {}) {
  const wsId = row.run ? row.run.workspaceId : row.wsId;
  return button(label, () => openRunTerminal(wsId, row.win, { task: row.task }), {
    disabled: !isSet(wsId), title: isSet(wsId) ? '' : tt('noWorkspace'), action: 'terminal',
  });
}

function cardActions(row) {
  const host = rowHost(row);
  const { task, run } = row;
  const out = [];
  if (row.kind === 'task') {
    out.push(button(tt('detail'), () => select(row), { action: 'detail' }));
    out.push(button(tt('deleteRecord'), () => deleteRecord(host, task), { action: 'delete' }));
    return out;
  }
  if (row.group === 'needs_input') {
    if (row.approvals.length) {
      out.push(button(tt('reply'), () => {
        if (view.openAppr.has(row.k)) view.openAppr.delete(row.k);
        else view.openAppr.add(row.k);
        invalidate();
      }, { action: 'reply' }));
    }
    switch (row.reason) {
      case 'trust': out.push(button(tt('trustContinue'), () => trustRun(host, task, run), { action: 'trust' })); break;
      case 'agentGone': out.push(button(tt('rerunAgent'), () => reopenRun(host, task, run), { action: 'reopen' })); break;
      case 'terminalGone': out.push(button(tt('reopenTerminal'), () => reopenRun(host, task, run), { action: 'reopen' })); break;
      case 'failed':
        out.push(button(tt('reopen'), () => reopenRun(host, task, run), { action: 'reopen' }),
          button(tt('resendPrompt'), () => resendPrompt(host, task, run), { action: 'resend' }),
          button(tt('discard'), () => discardFlow(host, task, run), { cls: 'danger', action: 'discard' }));
        break;
      case 'promptNotDelivered': out.push(button(tt('resendPrompt'), () => resendPrompt(host, task, run), { action: 'resend' })); break;
      case 'interrupted': out.push(button(tt('reopen'), () => reopenRun(host, task, run), { action: 'reopen' })); break;
      case 'keptDirty': out.push(button(tt('discard'), () => discardFlow(host, task, run), { cls: 'danger', action: 'discard' })); break;
      case 'opFailed':
        out.push(button(tt('ok'), () => {
          view.dismissedOps.add(`${run.id}:${run.lastOp.opId}`);
          emit();
        }, { action: 'dismiss-op' }));
        break;
      case 'ciFailed': case 'reviewComments': out.push(...followupActions(host, task, run)); break;
      default: break;
    }
    if (!['failed', 'keptDirty', 'terminalGone'].includes(row.reason)) out.push(terminalButton(row));
    return out;
  }
  if (row.group === 'review_ready') out.push(button(tt('review'), () => select(row), { cls: 'primary', action: 'review' }));
  out.push(terminalButton(row));
  return out;
}

function approvalBox(row) {
  const box = el('div', 'tk-appr');
  for (const id of row.approvals) {
    const a = (state.approvals || []).find((x) => String(x.id) === id);
    if (!a) continue;
    const line = el('div', 'tk-appr-row');
    const summary = a.summary || (a.prompt && (a.prompt.title || a.prompt.question)) || a.tool || '';
    line.append(el('div', 'tk-appr-text', String(summary)));
    const acts = el('div', 'tk-actions');
    if (a.prompt && Array.isArray(a.prompt.options) && a.prompt.options.length) acts.append(terminalButton(row));
    else {
      acts.append(button(tt('allow'), () => respondApproval(a.id, { decision: 'allow' }), { cls: 'primary' }));
      if (a.alwaysLabel) acts.append(button(tt('allowAlways'), () => respondApproval(a.id, { decision: 'allow', always: true })));
      acts.append(button(tt('deny'), () => respondApproval(a.id, { decision: 'deny' }), { cls: 'danger' }));
    }
    line.append(acts);
    box.append(line);
  }
  return box;
}

function cardEl(row) {
  const card = el('div', 'tk-card');
  card.dataset.k = row.k;
  card.dataset.group = row.group;
  if (row.task) card.dataset.taskId = String(row.task.id);
  if (row.run) card.dataset.runId = String(row.run.id);
  card.tabIndex = -1;
  const selected = view.sel && (view.sel.k === row.k || (row.task && String(view.sel.taskId) === String(row.task.id) && row.kind !== 'agent'));
  if (selected) card.classList.add('selected');
  if (view.focusK === row.k) card.classList.add('cursor');
  const head = el('div', 'tk-card-head');
  const name = row.kind === 'task' ? (row.task.title || tt('task')) : agentName(row.agent || (row.live && row.live.agent));
  head.append(el('span', 'tk-agent', name), el('span', 'tk-host', hostName(rowHost(row))));
  if (row.unread > 0) head.append(el('span', 'tk-unread', String(row.unread)));
  card.append(head);
  if (row.kind === 'run') {
    const sub = el('div', 'tk-card-sub');
    sub.append(el('span', 'tk-task-title', row.task.title || tt('task')));
    if (row.run.branch) sub.append(el('span', 'tk-branch', row.run.branch));
    card.append(sub);
  } else if (row.kind === 'agent') {
    card.append(el('div', 'tk-card-sub', row.wsName || row.cwd || ''));
  }
  const st = statusOf(row);
  const line = el('div', 'tk-status');
  line.append(dot(st.dot), el('span', 'tk-status-text', st.text));
  card.append(line);
  const acts = el('div', 'tk-actions');
  acts.append(...cardActions(row));
  card.append(acts);
  if (view.openAppr.has(row.k) && row.approvals.length) card.append(approvalBox(row));
  card.addEventListener('click', () => select(row));
  card.addEventListener('dblclick', () => {
    if (row.kind === 'task') select(row);
    else openRunTerminal(row.run ? row.run.workspaceId : row.wsId, row.win, { task: row.task });
  });
  return card;
}

function select(row) {
  view.focusK = row.k;
  setSelection({
    host: rowHost(row), taskId: row.task ? String(row.task.id) : null, runId: row.run ? row.run.id : null,
    k: row.kind === 'agent' ? row.k : null,
  });
}

function detailModule() {
  if (view.detailMod) return Promise.resolve(view.detailMod);
  const load = hooks.call('loadTaskDetail');
  return Promise.resolve(load).then((m) => { view.detailMod = m; return m; });
}

function renderDetailPane(dash) {
  const sel = view.sel;
  const two = twoColumns();
  view.root.classList.toggle('two-col', two);
  view.root.classList.toggle('one-col', !two);
  view.root.classList.toggle('has-detail', !!sel);
  if (!sel) {
    if (view.detail.firstChild) view.detail.replaceChildren();
    return;
  }
  if (!view.detailMod) {
    detailModule().then(() => invalidate(), (e) => reportFailure('task detail load', e));
    return;
  }
  const row = sel.k ? dashboardRows(dash).find((r) => r.k === sel.k) || null : null;
  view.detailMod.renderTaskDetail(view.detail, { ...sel, row, oneColumn: !two, back: () => setSelection(null) });
}

export function updateTasksView() {
  if (!view.root || state.view !== 'tasks') return;
  const host = activeHost();
  if (view.sel && isSet(view.sel.host) && isHostId(host) && Number(view.sel.host) !== host) view.sel = null;
  const dash = scopedDashboard(dashboard());
  view.lastDash = dash;
  // A part replaced under the keyboard focus hands it to the view, so its keys keep working.
  const hadFocus = view.root.contains(document.activeElement);
  renderFrame();
  renderList(dash);
  renderDetailPane(dash);
  if (hadFocus && !view.root.contains(document.activeElement)) view.root.focus({ preventScroll: true });
}

// Rows under the cursor keys: those of unfolded groups, in display order.
function cursorRows() {
  const dash = view.lastDash;
  if (!dash) return [];
  return GROUPS.filter((g) => !view.collapsed.has(g)).flatMap((g) => dash.groups[g]);
}

const EDITABLE = 'input, textarea, select, [contenteditable=""], [contenteditable="true"]';

function onKey(e) {
  if (e.metaKey || e.ctrlKey || e.altKey) return;
  const target = e.target instanceof Element ? e.target : null;
  if (target && target.closest(EDITABLE)) return;
  if ((e.key === 'Enter' || e.key === ' ') && target && target.closest('button, a, summary')) return;
  const rows = cursorRows();
  const at = rows.findIndex((r) => r.k === view.focusK);
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    if (!rows.length) return;
    e.preventDefault();
    const next = at < 0 ? 0 : Math.max(0, Math.min(rows.length - 1, at + (e.key === 'ArrowDown' ? 1 : -1)));
    view.focusK = rows[next].k;
    invalidate();
    view.list.querySelector(`.tk-card.cursor`)?.scrollIntoView({ block: 'nearest' });
    return;
  }
  const row = at >= 0 ? rows[at] : null;
  if (e.key === 'Enter' && row) {
    e.preventDefault();
    if (row.kind === 'task') select(row);
    else openRunTerminal(row.run ? row.run.workspaceId : row.wsId, row.win, { task: row.task });
  } else if ((e.key === 'r' || e.key === 'R') && row && row.kind !== 'agent') {
    e.preventDefault();
    select(row);
  } else if (e.key === 'Escape') {
    e.preventDefault();
    if (view.sel && !twoColumns()) setSelection(null);
    else closeTasksDashboard();
  }
}

export function mountTasksView(root) {
  view.root = root;
  root.classList.add(OVERLAY.tasksView);
  root.tabIndex = -1;
  view.frame = el('div', 'tk-frame');
  const body = el('div', 'tk-body');
  view.list = el('div', 'tk-list');
  view.detail = el('div', 'tk-detail');
  body.append(view.list, view.detail);
  root.replaceChildren(view.frame, body);
  root.addEventListener('keydown', onKey);
  view.detail.addEventListener('focusout', () => setTimeout(() => {
    if (view.detailMod && !view.detail.contains(document.activeElement)) invalidate();
  }, 0));
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => invalidate()).observe(root);
}

export function focusTasksView() {
  if (view.root) view.root.focus();
}

// For the detail: whether its run is locked (commit, push, pull request, merge and discard off).
export const rowLocked = (row) => runLocked(row);
export { isUncertain };
