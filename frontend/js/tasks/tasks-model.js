// The dashboard's rules: which group and reason every task run, live agent and finished task gets,
// in which order, and which actions a review-ready run offers. Pure: plain data in, plain data out,
// no imports; keys are compared by code units, so another client with the same input gets the same
// groups, reasons, keys and order.

export const GROUPS = Object.freeze(['needs_input', 'working', 'review_ready', 'idle', 'done']);
export const DONE_KEEP_MS = 7 * 24 * 60 * 60 * 1000;

const LIVE_STATES = new Set(['idle', 'working', 'permission', 'needsInput']);
const WAITING_STATES = new Set(['permission', 'needsInput']);
const BUSY_RUN_STATES = new Set(['creating', 'launching', 'merging']);
const HIDDEN_RUN_STATES = new Set(['merged', 'discarded']);
const TERMINAL_TASK_STATES = new Set(['merged', 'closed', 'failed']);

const isSet = (v) => v !== null && v !== undefined;

// Number(v) when v is set and finite, else d.
function num(v, d = 0) {
  if (!isSet(v)) return d;
  const n = Number(v);
  return Number.isFinite(n) ? n : d;
}

// A computer's device id; 0 means that the computer is not known.
export function normHost(v) {
  if (!isSet(v) || v === '') return 0;
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

export function rowKey(host, cwd, win) {
  const w = !isSet(win) || win === '' ? '-' : Number(win);
  return `${normHost(host)}|${isSet(cwd) ? String(cwd) : ''}|${w}`;
}

const byCodeUnits = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
const asList = (v) => (Array.isArray(v) ? v : []);

export function isTaskWorkspace(meta) {
  return !!meta && typeof meta.localPath === 'string' && meta.localPath.startsWith('.halvane/worktrees/');
}

// Why a row waits for the user, or null.
export function needsInputReason(row) {
  const { run, task, live } = row;
  if (run) {
    const code = run.error && run.error.code;
    if (run.state === 'failed') return 'failed';
    if (code === 'PROMPT_NOT_DELIVERED') return 'promptNotDelivered';
    if (code === 'OP_INTERRUPTED') return 'interrupted';
    if (run.trustPending) return 'trust';
    if (run.state === 'running' && run.terminalAlive === false) return 'terminalGone';
    if (run.agentGone) return 'agentGone';
  }
  const liveState = live ? live.state : null;
  // An agent that finished its run says it waits for input; that is no reason to ask the user.
  const finishedIdle = liveState === 'needsInput' && run && run.state === 'review_ready';
  if (WAITING_STATES.has(liveState) && !finishedIdle) return liveState;
  if (row.approvals && row.approvals.length > 0) return 'approval';
  if (!run) return null;
  if (task && task.state === 'merged' && task.winnerRunId !== run.id) return 'keptDirty';
  if (run.followup && liveState !== 'working') {
    const { ci, reviews } = run.followup;
    if (ci && ci.status === 'failing' && !ci.dismissedAt) return 'ciFailed';
    if (reviews && asList(reviews.pending).length > 0 && !reviews.dismissedAt) return 'reviewComments';
  }
  if (run.lastOp && run.lastOp.ok === false) return 'opFailed';
  return null;
}

export function groupOf(row) {
  if (row.kind === 'task') return 'done';
  const reason = row.reason === undefined ? needsInputReason(row) : row.reason;
  if (reason) return 'needs_input';
  const run = row.run;
  if ((row.live && row.live.state === 'working') || (run && (BUSY_RUN_STATES.has(run.state) || isSet(run.op)))) {
    return 'working';
  }
  if (run && run.state === 'review_ready') return 'review_ready';
  return 'idle';
}

// The views disable commit, push, pull-request, merge and discard while this holds.
export function runLocked(row) {
  return !!((row.live && row.live.state === 'working') || (row.run && isSet(row.run.op)));
}

function liveOf(snap) {
  return {
    state: LIVE_STATES.has(snap.state) ? snap.state : 'idle',
    agent: isSet(snap.agent) ? snap.agent : null,
    at: num(snap.at),
    since: isSet(snap.since) ? num(snap.since) : null,
  };
}

function newRow(k, fields) {
  return {
    k, kind: 'agent', source: 'snap', group: null, reason: null, host: 0, cwd: null, win: null, agent: null,
    task: null, run: null, live: null, approvals: [], unread: 0, waitSince: 0, sortAt: 0, wsId: null, wsName: null,
    ...fields,
  };
}

// Entries with a text cwd and a window, grouped by their exact row key.
function indexByKey(list) {
  const index = new Map();
  for (const e of asList(list)) {
    if (!e || typeof e.cwd !== 'string' || !isSet(e.win)) continue;
    const k = rowKey(e.host, e.cwd, e.win);
    if (!index.has(k)) index.set(k, []);
    index.get(k).push(e);
  }
  return index;
}

function waitSinceOf(row, oldestApproval) {
  const { run, live } = row;
  if (row.reason === 'ciFailed' || row.reason === 'reviewComments') {
    const part = row.reason === 'ciFailed' ? run.followup.ci : run.followup.reviews;
    return isSet(part.detectedAt) ? num(part.detectedAt) : num(run.updatedAt);
  }
  if (oldestApproval !== null) return oldestApproval;
  if (live && live.since !== null) return live.since;
  if (run && isSet(run.updatedAt)) return num(run.updatedAt);
  if (live) return live.at;
  return 0;
}

function countGroups(groups) {
  const counts = {};
  for (const g of GROUPS) counts[g] = groups[g].length;
  return counts;
}

export function buildDashboard(input = {}) {
  const now = num(input.now, Date.now());
  const offlineIds = new Set(asList(input.hosts).filter((h) => h && h.online === false).map((h) => normHost(h.id)));
  const isOffline = (host) => host !== 0 && offlineIds.has(host);
  const offlineWithItems = new Set();
  const workspaces = asList(input.workspaces);
  const workspaceOf = (host, cwd) => workspaces.find((w) => w && w.localPath === cwd && normHost(w.host) === host)
    || workspaces.find((w) => w && w.localPath === cwd && normHost(w.host) === 0) || null;

  const snaps = new Map();
  for (const s of asList(input.agentSnaps)) {
    if (!s || typeof s.cwd !== 'string' || !isSet(s.win)) continue;
    const k = rowKey(s.host, s.cwd, s.win);
    snaps.set(k, { snap: s, live: liveOf(s), used: false });
  }

  const rows = new Map();
  const blocks = asList(input.tasks).filter(Boolean).map((b) => ({ host: normHost(b.host), items: asList(b.items) }));

  for (const { host, items } of blocks) {
    if (isOffline(host)) {
      if (items.length > 0) offlineWithItems.add(host);
      continue;
    }
    for (const task of items) {
      if (!task) continue;
      for (const run of asList(task.runs)) {
        if (!run || HIDDEN_RUN_STATES.has(run.state)) continue;
        const win = isSet(run.tid) ? Number(run.tid) : null;
        const k = rowKey(host, run.cwd, win);
        if (rows.has(k)) continue;  // the first run to claim a terminal wins
        let snap = snaps.get(k);
        if (!snap && win !== null && host !== 0) snap = snaps.get(rowKey(0, run.cwd, win));
        if (snap) snap.used = true;
        rows.set(k, newRow(k, {
          kind: 'run', source: 'task', host, cwd: isSet(run.cwd) ? String(run.cwd) : null, win,
          agent: isSet(run.agent) ? run.agent : null, task, run, live: snap ? snap.live : null,
          wsId: isSet(run.workspaceId) ? run.workspaceId : null,
        }));
      }
    }
  }

  for (const [k, { snap, live, used }] of snaps) {
    const host = normHost(snap.host);
    if (used || rows.has(k) || isOffline(host)) continue;
    const ws = workspaceOf(host, snap.cwd);
    rows.set(k, newRow(k, {
      host, cwd: snap.cwd, win: Number(snap.win), agent: live.agent, live,
      wsId: ws ? ws.id : null, wsName: ws ? ws.name : null,
    }));
  }

  for (const f of asList(input.terminalsFallback)) {
    if (!f || f.on !== true || typeof f.cwd !== 'string' || !isSet(f.win)) continue;
    const host = normHost(f.host);
    const k = rowKey(host, f.cwd, f.win);
    if (isOffline(host) || rows.has(k) || rows.has(rowKey(0, f.cwd, f.win))) continue;
    rows.set(k, newRow(k, {
      source: 'fallback', host, cwd: f.cwd, win: Number(f.win), agent: isSet(f.agent) ? f.agent : null,
      live: LIVE_STATES.has(f.state) ? { state: f.state, agent: isSet(f.agent) ? f.agent : null, at: 0, since: null } : null,
    }));
  }

  const approvals = indexByKey(input.approvals);
  const unread = indexByKey(input.unread);
  const oldestApproval = new Map();
  for (const row of rows.values()) {
    const keys = row.host !== 0 ? [row.k, rowKey(0, row.cwd, row.win)] : [row.k];
    let oldest = null;
    for (const k of keys) {
      for (const a of approvals.get(k) || []) {
        row.approvals.push(String(a.id));
        const at = num(a.createdAt);
        if (oldest === null || at < oldest) oldest = at;
      }
      for (const u of unread.get(k) || []) row.unread += num(u.count);
    }
    oldestApproval.set(row, oldest);
  }

  for (const { host, items } of blocks) {
    if (isOffline(host)) continue;
    for (const task of items) {
      if (!task || !TERMINAL_TASK_STATES.has(task.state)) continue;
      const at = isSet(task.closedAt) ? num(task.closedAt) : num(task.updatedAt);
      const k = `${host}|task:${task.id}`;
      if (now - at > DONE_KEEP_MS || rows.has(k)) continue;
      rows.set(k, newRow(k, {
        kind: 'task', source: 'task', host, task, sortAt: at,
        wsId: isSet(task.workspaceId) ? task.workspaceId : null,
      }));
    }
  }

  const groups = {};
  for (const g of GROUPS) groups[g] = [];
  for (const row of rows.values()) {
    row.reason = row.kind === 'task' ? null : needsInputReason(row);
    row.group = groupOf(row);
    if (row.kind !== 'task') {
      const run = row.run;
      const runAt = run ? (isSet(run.lastActivityAt) ? num(run.lastActivityAt) : num(run.updatedAt)) : 0;
      row.sortAt = Math.max(runAt, row.live ? row.live.at : 0);
    }
    row.waitSince = waitSinceOf(row, oldestApproval.get(row) ?? null);
    groups[row.group].push(row);
  }
  groups.needs_input.sort((a, b) => a.waitSince - b.waitSince || byCodeUnits(a.k, b.k));
  for (const g of GROUPS.slice(1)) groups[g].sort((a, b) => b.sortAt - a.sortAt || byCodeUnits(a.k, b.k));

  return { groups, offline: [...offlineWithItems].sort((a, b) => a - b), counts: countGroups(groups) };
}

// The rows of one computer and of unknown computers.
export function scopeToHost(result, host) {
  const h = normHost(host);
  const groups = {};
  for (const g of GROUPS) groups[g] = (result.groups[g] || []).filter((r) => r.host === h || r.host === 0);
  return { groups, offline: result.offline.filter((x) => x === h), counts: countGroups(groups) };
}

// Rows waiting for the user per known computer: {"<host>": count}.
export function needsInputByHost(result) {
  const out = {};
  for (const r of result.groups.needs_input || []) {
    if (r.host !== 0) out[r.host] = (out[r.host] || 0) + 1;
  }
  return out;
}

// The action bar of a review-ready run: {primary, hint, secondary, mergeDisabled}.
export function primaryAction({ task, run, gh } = {}) {
  const bar = (primary, hint, secondary, mergeDisabled = false) => ({ primary, hint, secondary, mergeDisabled });
  if (!task || !task.repo || !task.repo.github) return bar('mergeLocal', null, ['commit', 'discard']);
  if (gh && gh.ghInstalled === false) return bar('mergeLocal', 'ghMissing', ['commit', 'push', 'discard']);
  if (gh && gh.ghAuthed === false) return bar('ghLogin', null, ['mergeLocal', 'commit', 'push', 'discard']);
  const pr = run && run.pr;
  if (!pr) return bar('createPr', null, ['mergeLocal', 'commit', 'push', 'discard']);
  if (pr.state === 'merged') return bar('none', null, []);
  if (pr.state === 'closed') return bar('createPr', 'prClosed', ['mergeLocal', 'discard']);
  return bar('mergePr', null, ['openPr', 'push', 'discard'], pr.mergeable !== 'MERGEABLE');
}

// Whether a failure of a change operation leaves it unknown if the host ran it: then a retry by the
// user reuses the operation id (the daemon answers a repeated id with the recorded outcome), and
// the outcome is read from the task. One rule for the dashboard, the detail and the sheets.
const UNCERTAIN_CODES = new Set(['', 'TIMEOUT', 'E2EE_RELAY_FAILED', 'DAEMON_OFFLINE']);
export function isUncertain(code) {
  return UNCERTAIN_CODES.has(code === null || code === undefined ? '' : String(code));
}

// Whether two requests are the same one: equal plain data, whatever the order of object keys
// (a key whose value is undefined counts as absent).
export function sameRequest(a, b) {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) return a.length === b.length && a.every((x, i) => sameRequest(x, b[i]));
  const keys = (o) => Object.keys(o).filter((k) => o[k] !== undefined).sort();
  const ka = keys(a);
  const kb = keys(b);
  return ka.length === kb.length && ka.every((k, i) => k === kb[i] && sameRequest(a[k], b[k]));
}

// The operation id of a change request. `held` is {request, opId} of the request that failed
// uncertainly (or null): only the very same request may go again under its id, since the daemon
// answers a repeated id with what it did the first time. A request that differs in anything (an
// edited prompt, another computer) is another operation and gets a new id from `makeId`.
export function opIdFor(held, request, makeId) {
  return held && sameRequest(held.request, request) ? held.opId : makeId();
}
