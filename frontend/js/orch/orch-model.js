// The rules of an orchestration snapshot: which workers are shown, a run's summary dot, the role of
// every terminal, the agent sessions of a folder as rows, and short elapsed times. Pure: plain data
// in, plain data out, no imports; another client applies the same rules to the same fixtures.

// Worker display state → [dot, text key, glyph].
const UI_STATES = {
  starting: ['spin', 'wStarting', 'working'],
  working: ['spin', 'wWorking', 'working'],
  asking: ['warn', 'wAsking', 'waiting'],
  blocked: ['warn', 'wBlocked', 'blocked'],
  needs_input: ['warn', 'wNeedsInput', 'waiting'],
  idle_no_report: ['warn', 'wIdleNoReport', 'unverifiable'],
  exited: ['error', 'wExited', 'unverifiable'],
  succeeded: ['none', 'wSucceeded', 'done'],
  failed: ['error', 'wFailed', 'failed'],
  stopped: ['off', 'wStopped', 'interrupted'],
  abandoned: ['error', 'wAbandoned', 'interrupted'],
};
const UNKNOWN = ['none', 'wUnknown', 'unverifiable'];
const uiRow = (s) => (typeof s === 'string' && Object.hasOwn(UI_STATES, s) ? UI_STATES[s] : UNKNOWN);

export const ATTENTION_STATES = Object.freeze(['asking', 'blocked', 'needs_input', 'idle_no_report']);
const FAILED_STATES = new Set(['failed', 'exited', 'abandoned']);
const LIVE_STATES = new Set(['working', 'starting']);
const SETTLED = new Set(['succeeded', 'failed', 'stopped', 'abandoned']);

export const workerDot = (uiState) => uiRow(uiState)[0];
export const workerTextKey = (uiState) => uiRow(uiState)[1];
export const workerGlyph = (uiState) => uiRow(uiState)[2];
export const isSettled = (worker) => !!worker && SETTLED.has(worker.state);

const asList = (v) => (Array.isArray(v) ? v : []);
const isSet = (v) => v !== null && v !== undefined;
const numOr0 = (v) => (Number.isFinite(Number(v)) && isSet(v) ? Number(v) : 0);
const byCodeUnits = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
const key = (cwd, tid) => `${cwd}\n${tid}`;
const isActive = (run) => !!run && run.state === 'active';
const hasTid = (v) => isSet(v) && v !== '';

export function sessionGlyph(state, hasDetail) {
  if (state === 'working') return 'working';
  if (state === 'permission' || state === 'needsInput') return 'waiting';
  if (state === 'idle') return hasDetail ? 'done' : 'idle';
  return 'idle';
}

// Workers shown for a run: a finished attempt that handed its terminal on is replaced by the next.
export function visibleWorkers(run) {
  return asList(run && run.workers)
    .filter((w) => w && (w.terminal !== 'transferred' || w.state === 'ready' || w.state === 'starting'))
    .map((w, i) => [w, i])
    .sort((a, b) => numOr0(a[0].createdAt) - numOr0(b[0].createdAt) || a[1] - b[1])
    .map(([w]) => w);
}

export function runRollup(run) {
  const r = { total: 0, attention: 0, failed: 0, live: 0, ok: 0, gates: asList(run && run.gates).length, dot: 'none' };
  for (const w of visibleWorkers(run)) {
    r.total += 1;
    if (ATTENTION_STATES.includes(w.uiState)) r.attention += 1;
    else if (FAILED_STATES.has(w.uiState)) r.failed += 1;
    else if (LIVE_STATES.has(w.uiState)) r.live += 1;
    else if (w.uiState === 'succeeded') r.ok += 1;
  }
  if (r.attention || r.gates) r.dot = 'warn';
  else if (r.failed) r.dot = 'error';
  else if (r.live) r.dot = 'spin';
  return r;
}

export function runsForCwd(snapshot, cwd) {
  return asList(snapshot && snapshot.runs)
    .filter((r) => isActive(r) && r.cwd === cwd)
    .map((r, i) => [r, i])
    .sort((a, b) => numOr0(a[0].createdAt) - numOr0(b[0].createdAt) || a[1] - b[1])
    .map(([r]) => r);
}

export function noteFor(snapshot, cwd) {
  const n = asList(snapshot && snapshot.notes).find((x) => x && x.cwd === cwd && (x.comment || x.status));
  return n ? { comment: n.comment || '', status: n.status || '' } : null;
}

export function attentionCount(snapshot, cwd) {
  let n = 0;
  for (const run of runsForCwd(snapshot, cwd)) {
    const r = runRollup(run);
    n += r.attention + r.gates;
  }
  return n;
}

const TITLE_MAX = 60;
export function runTitle(run) {
  const line = String((run && run.objective) || '').split('\n').map((l) => l.trim()).find((l) => l) || '';
  const chars = [...line];
  return chars.length > TITLE_MAX ? chars.slice(0, TITLE_MAX - 1).join('') + '…' : line;
}

const released = (w) => w.terminal === 'released';

// "<cwd>\n<tid>" → role. A terminal that is a worker and the coordinator of a sub-run is a worker.
export function terminalRoles(snapshot) {
  const roles = new Map();
  const runs = asList(snapshot && snapshot.runs).filter(isActive);
  for (const run of runs) {
    const c = run.coordinator;
    if (!c || !hasTid(c.tid)) continue;
    const k = key(c.cwd, c.tid);
    if (!roles.has(k)) roles.set(k, { role: 'coordinator', runId: run.id, dot: runRollup(run).dot, title: run.objective || '' });
  }
  for (const run of runs) {
    for (const w of visibleWorkers(run)) {
      if (!hasTid(w.tid) || released(w)) continue;
      roles.set(key(w.cwd, w.tid), {
        role: 'worker', runId: run.id, dispatchId: w.dispatchId, uiState: w.uiState, title: w.title || '', dot: workerDot(w.uiState),
      });
    }
  }
  return roles;
}

// The coordinator terminal that a new worker terminal of this folder belongs to, or null.
export function coordinatorTidOf(snapshot, cwd, tid) {
  for (const run of runsForCwd(snapshot, cwd)) {
    const mine = visibleWorkers(run).some((w) => !released(w) && w.cwd === cwd && hasTid(w.tid) && Number(w.tid) === Number(tid));
    if (mine && run.coordinator && hasTid(run.coordinator.tid)) return run.coordinator.tid;
  }
  return null;
}

export function inWorktree(row) {
  return !!row && row.placement === 'worktree';
}

// Child rows placed in a work folder, grouped by branch (one group per worker without a branch yet).
export function worktreeGroups(rows) {
  const groups = new Map();
  for (const r of asList(rows)) {
    if (!inWorktree(r)) continue;
    const k = r.branch ? `b:${r.branch}` : `d:${r.dispatchId}`;
    if (!groups.has(k)) groups.set(k, { key: k, branch: r.branch || null, taskId: r.taskId ?? null, workers: [] });
    groups.get(k).workers.push(r);
  }
  return [...groups.values()];
}

const firstLine = (s) => String(s || '').split('\n')[0];

function workerRow(run, w) {
  const settled = isSettled(w);
  let trail = w.phase || '';
  if (w.question) trail = firstLine(w.question.text);
  else if (settled) trail = firstLine(w.result && w.result.summary);
  return {
    kind: 'worker', key: `d:${w.dispatchId}`, runId: run.id, dispatchId: w.dispatchId, glyph: workerGlyph(w.uiState),
    textKey: workerTextKey(w.uiState), agent: w.agent ?? null, lead: w.title || '', trail, model: w.model ?? null,
    at: settled ? numOr0(w.updatedAt) : numOr0(w.createdAt), tid: w.tid ?? null, cwd: w.cwd ?? null,
    placement: w.placement || 'current', terminal: w.terminal ?? null, branch: w.branch ?? null,
    taskId: (w.taskRef && w.taskRef.taskId) ?? null, needsReply: !!w.question, worker: w,
  };
}

const ROLLUP_KEYS = ['total', 'live', 'attention', 'ok', 'failed', 'gates'];

// The agent sessions of a folder as rows for the sidebar and the tabs.
export function sessionTree(snapshot, cwd) {
  const runs = runsForCwd(snapshot, cwd);
  const workerKeys = new Set();
  for (const run of asList(snapshot && snapshot.runs).filter(isActive)) {
    for (const w of visibleWorkers(run)) if (!released(w) && hasTid(w.tid)) workerKeys.add(key(w.cwd, w.tid));
  }
  const sessions = asList(snapshot && snapshot.sessions).filter((s) => s && s.cwd === cwd);
  const rows = [];
  const termRows = sessions.filter((s) => !s.chat && hasTid(s.tid) && !workerKeys.has(key(cwd, s.tid)))
    .sort((a, b) => Number(a.tid) - Number(b.tid));
  for (const s of termRows) {
    rows.push({
      kind: 'session', key: `s:${s.tid}`, tid: s.tid, agent: s.agent ?? null, glyph: sessionGlyph(s.state, !!s.detail),
      lead: '', trail: s.detail || '', at: numOr0(s.since), runIds: [], rollup: null, children: [], title: s.title || '',
      model: s.model ?? null,
    });
  }
  const chats = sessions.filter((s) => s.chat && isSet(s.threadId))
    .sort((a, b) => byCodeUnits(String(a.threadId), String(b.threadId)));
  for (const s of chats) {
    rows.push({
      kind: 'session', key: `c:${s.threadId}`, chat: true, threadId: s.threadId, agent: s.agent ?? null,
      glyph: sessionGlyph(s.state, !!s.detail), lead: s.title || '', trail: s.detail || '', at: numOr0(s.since),
      runIds: [], rollup: null, children: [], model: s.model ?? null,
    });
  }
  for (const run of runs) {
    const c = run.coordinator || {};
    let parent = c.cwd === cwd && hasTid(c.tid) ? rows.find((r) => !r.chat && r.key === `s:${c.tid}`) : null;
    if (!parent) {
      parent = {
        kind: 'session', key: `r:${run.id}`, tid: null, agent: c.agent ?? null, glyph: 'idle', lead: '', trail: '',
        at: numOr0(run.createdAt), runIds: [], rollup: null, children: [], gone: true,
      };
      rows.push(parent);
    }
    parent.runIds.push(run.id);
    if (!parent.lead) parent.lead = runTitle(run);
    const r = runRollup(run);
    parent.rollup ||= Object.fromEntries(ROLLUP_KEYS.map((k) => [k, 0]));
    for (const k of ROLLUP_KEYS) parent.rollup[k] += r[k];
    for (const w of visibleWorkers(run)) parent.children.push(workerRow(run, w));
  }
  for (const r of rows) {
    const waiting = r.rollup && (r.rollup.attention > 0 || r.rollup.gates > 0);
    if (waiting && (r.gone || r.glyph === 'idle' || r.glyph === 'done')) r.glyph = 'waiting';
  }
  return rows;
}

export function shortAgo(at, now) {
  if (!isSet(at) || !Number.isFinite(Number(at))) return '';
  const ms = Number(now) - Number(at);
  if (!(ms >= 0)) return '';
  const min = Math.floor(ms / 60000);
  if (min < 1) return '<1m';
  if (min < 60) return `${min}m`;
  const h = Math.floor(min / 60);
  if (h < 24) return `${h}h`;
  return `${Math.floor(h / 24)}d`;
}
