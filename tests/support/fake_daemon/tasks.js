// The fake daemon's agent tasks, orchestration runs and automation bundle, kept in the `run`
// process for its life and seeded from the script's "tasks" entry:
//
//   "tasks": {
//     "items": [task records],              the daemon's tasks (runs included), as `task.list` answers them
//     "gh": {"ghInstalled", "ghAuthed"},     `task.list`'s caps.gh (default both true)
//     "diffs": {"<runId>": [files]},         `task.diff` files per run (default: one small file; an
//                                            omitted file's text comes only when asked for alone)
//     "branches": {"<repo>": {current, branches, dirtyCount}},  `git.branches` (default main only)
//     "agents": [agent records],             `agents.list`
//     "orch": {"runs", "notes", "sessions"}, `orch.list`
//     "conflicts": {"<runId>": [paths]},     a merge of that run ends in MERGE_CONFLICT with those paths
//     "faults": {"<method>": [{code, error, afterRun}]}  failures handed out in turn, one per call;
//                                            `afterRun` first does the work (the answer is lost)
//     "power": {status fields, "setupReads"} the keep-awake status (`power.status`); a set-up stays
//                                            "pending" for `setupReads` status reads (default 1)
//   }
//
// Change operations are answered `{accepted, opId}` and end at once in the run's `lastOp`; a
// repeated operation id is answered from the record (`task.create`: the same task; others:
// `{replay: true, lastOp}`). Every change sends `tasks.changed` (or `orch.changed`) to the
// attached UI connections, as the daemon does.
'use strict';

let seeded = false;
let items = [];
let gh = { ghInstalled: true, ghAuthed: true };
let diffs = {};
let branches = {};
let agents = [];
let orch = { runs: [], notes: [], sessions: [] };
let faults = {};
let conflicts = {};
let power = { active: false, reasons: [], keepAwake: false, lidClosed: false, setup: 'none' };
let setupReads = 1;
let pendingSetup = null;  // {reads left, the state it ends in}
const createdByOp = new Map();  // opId -> task id
const opsById = new Map();  // opId -> lastOp
let nextTask = 1;
let nextTid = 10;

const clone = (v) => JSON.parse(JSON.stringify(v));
const now = () => Date.now();
const ok = (result) => ({ ok: true, result: result === undefined ? {} : result });
const fail = (code, error) => ({ ok: false, code, error: error || code });

function seed(plan) {
  if (seeded) return;
  seeded = true;
  const p = plan && typeof plan === 'object' ? plan : {};
  items = Array.isArray(p.items) ? clone(p.items) : [];
  if (p.gh) gh = clone(p.gh);
  diffs = p.diffs ? clone(p.diffs) : {};
  branches = p.branches ? clone(p.branches) : {};
  agents = Array.isArray(p.agents) ? clone(p.agents) : [
    { id: 'claude', name: 'Claude', installed: true, models: [] },
    { id: 'codex', name: 'Codex', installed: true, models: [] },
    { id: 'gemini', name: 'Gemini', installed: false, models: [] },
  ];
  if (p.orch) orch = { runs: [], notes: [], sessions: [], ...clone(p.orch) };
  faults = p.faults ? clone(p.faults) : {};
  conflicts = p.conflicts ? clone(p.conflicts) : {};
  if (p.power) {
    const { setupReads: n, ...status } = clone(p.power);
    power = { ...power, ...status };
    if (Number.isInteger(n) && n >= 0) setupReads = n;
  }
}

// The keep-awake layer: `power.set` takes `keepAwake` and `lidClosed`; `power.setup` (or its
// removal with `remove`) is pending for a few status reads, as the system's password prompt is.
function powerReply(cmd, a) {
  if (cmd === 'power.status') {
    if (pendingSetup && pendingSetup.left-- <= 0) {
      power.setup = pendingSetup.end;
      pendingSetup = null;
    }
    return ok(clone(power));
  }
  if (cmd === 'power.set') {
    for (const k of ['keepAwake', 'lidClosed']) if (typeof a[k] === 'boolean') power[k] = a[k];
    return ok({ status: clone(power) });
  }
  if (cmd === 'power.setup') {
    power.setup = 'pending';
    pendingSetup = { left: setupReads, end: a.remove ? 'none' : 'done' };
    return ok({ status: clone(power) });
  }
  return fail('UNKNOWN_METHOD', 'unknown method ' + cmd);
}

const findTask = (id) => items.find((t) => t.id === id);

function taskAndRun(a) {
  const task = findTask(a.taskId);
  if (!task) return { err: fail('TASK_NOT_FOUND', 'no task ' + a.taskId) };
  if (a.runId === undefined || a.runId === null) return { task };
  const run = (task.runs || []).find((r) => r.id === a.runId);
  if (!run) return { err: fail('RUN_NOT_FOUND', 'no run ' + a.runId) };
  return { task, run };
}

// Ends an operation on a run at once: the run's lastOp carries it.
function finish(run, opId, okay, code, result) {
  const lastOp = { opId, ok: okay, code: code || null, result: result || null };
  run.op = null;
  run.lastOp = lastOp;
  run.updatedAt = now();
  opsById.set(opId, lastOp);
  return lastOp;
}

function accepted(opId) {
  return ok({ accepted: true, opId });
}

function createTask(a) {
  if (createdByOp.has(a.opId)) return ok({ task: clone(findTask(createdByOp.get(a.opId))) });
  if (typeof a.prompt !== 'string' || !a.prompt.trim()) return fail('BAD_PARAMS', 'prompt required');
  const id = 't' + nextTask++;
  const runs = [];
  for (const ag of Array.isArray(a.agents) ? a.agents : []) {
    for (let i = 0; i < (Number(ag.count) || 1); i++) {
      const idx = runs.length + 1;
      runs.push({
        id: `${id}-r${idx}`, idx, agent: ag.id, state: 'running', cwd: `.halvane/worktrees/${id}/r${idx}`, tid: nextTid++,
        branch: `halvane/${id}-${idx}`, workspaceId: null, terminalAlive: true, op: null, lastOp: null,
        diff: { files: 0, additions: 0, deletions: 0 }, commits: { ahead: 0 }, pushed: false, dirty: false,
        updatedAt: now(), lastActivityAt: now(),
      });
    }
  }
  const task = {
    id, title: a.title || a.prompt.split('\n')[0].slice(0, 60), state: 'open', base: a.base || 'main',
    repo: { name: String(a.repo || '').split('/').pop(), path: a.repo || '', subdir: a.subdir || '', github: null },
    runs, winnerRunId: null, workspaceId: a.workspaceId ?? null, prompt: a.prompt, updatedAt: now(),
    origin: a.origin || null,
  };
  items.push(task);
  createdByOp.set(a.opId, id);
  return ok({ task: clone(task) });
}

function discard(a) {
  if (opsById.has(a.opId)) return ok({ replay: true, lastOp: opsById.get(a.opId) });
  const { task, run, err } = taskAndRun(a);
  if (err) return err;
  const targets = run ? [run] : (task.runs || []).filter((r) => r.state !== 'discarded' && r.state !== 'merged');
  for (const r of targets) {
    if (r.dirty && !a.force) {
      finish(r, a.opId, false, 'UNCOMMITTED_CHANGES', { code: 'UNCOMMITTED_CHANGES' });
      continue;
    }
    r.state = 'discarded';
    r.cleanup = { recoveryRef: `refs/halvane/recovery/${r.id}` };
    finish(r, a.opId, true);
  }
  if ((task.runs || []).every((r) => r.state === 'discarded' || r.state === 'merged') && task.state === 'open') {
    task.state = 'closed';
    task.closedAt = now();
  }
  task.updatedAt = now();
  return accepted(a.opId);
}

function gitOp(cmd, a) {
  if (opsById.has(a.opId)) return ok({ replay: true, lastOp: opsById.get(a.opId) });
  const { task, run, err } = taskAndRun(a);
  if (err) return err;
  if (cmd === 'git.commit') {
    run.dirty = false;
    run.commits = { ahead: (run.commits?.ahead || 0) + 1 };
  } else if (cmd === 'git.push') {
    run.pushed = true;
  } else if ((cmd === 'git.merge.local' || cmd === 'git.pr.merge') && conflicts[run.id]) {
    // The merge stopped on conflicts: the call itself went fine.
    finish(run, a.opId, true, null, { code: 'MERGE_CONFLICT', files: conflicts[run.id] });
    return accepted(a.opId);
  } else if (cmd === 'git.merge.local' || cmd === 'git.pr.merge') {
    run.state = 'merged';
    task.state = 'merged';
    task.winnerRunId = run.id;
    task.closedAt = now();
    if (a.discardOthers) for (const r of task.runs) if (r !== run && r.state !== 'merged') r.state = 'discarded';
  }
  finish(run, a.opId, true);
  return accepted(a.opId);
}

function defaultDiff(run) {
  return [{ path: 'README.md', diffText: `diff --git a/README.md b/README.md\n--- a/README.md\n+++ b/README.md\n@@ -1 +1,2 @@\n # app\n+${run.id}\n`, truncated: false, omitted: false, binary: false }];
}

function taskReply(cmd, a) {
  switch (cmd) {
    case 'task.list': return ok({ items: clone(items.map(({ prompt, ...rest }) => rest)), caps: { gh: clone(gh) } });
    case 'task.get': {
      const task = findTask(a.taskId);
      return task ? ok({ task: clone(task) }) : fail('TASK_NOT_FOUND', 'no task ' + a.taskId);
    }
    case 'task.create': return createTask(a);
    case 'task.diff': {
      const { run, err } = taskAndRun(a);
      if (err) return err;
      let files = diffs[run.id] ? clone(diffs[run.id]) : defaultDiff(run);
      // A file marked omitted comes without its text unless it is asked for alone.
      if (a.file) files = files.filter((f) => f.path === a.file).map((f) => ({ ...f, omitted: false }));
      else files = files.map((f) => (f.omitted ? { ...f, diffText: '' } : f));
      return ok({ files, truncatedTotal: false });
    }
    case 'task.run.prompt': return ok({ delivered: true });
    case 'task.run.trust': {
      const { run, err } = taskAndRun(a);
      if (err) return err;
      run.trustPending = false;
      return ok({});
    }
    case 'task.run.reopen': {
      const { run, err } = taskAndRun(a);
      if (err) return err;
      if (run.state === 'failed') run.state = 'running';
      run.terminalAlive = true;
      run.agentGone = false;
      run.error = null;
      finish(run, a.opId, true);
      return accepted(a.opId);
    }
    case 'task.run.fix': case 'task.run.followup.dismiss': return ok({});
    case 'task.discard': return discard(a);
    case 'task.delete': {
      const before = items.length;
      items = items.filter((t) => t.id !== a.taskId);
      return before === items.length ? fail('TASK_NOT_FOUND', 'no task') : ok({});
    }
    case 'git.branches': return ok(clone(branches[a.repo] || { current: 'main', branches: [{ name: 'main' }], dirtyCount: 0 }));
    case 'git.gh.status': case 'git.pr.status': return ok({});
    case 'git.commit': case 'git.push': case 'git.pr.create': case 'git.pr.merge': case 'git.merge.local':
      return gitOp(cmd, a);
    default: return fail('UNKNOWN_METHOD', 'unknown method ' + cmd);
  }
}

function findWorker(pred) {
  for (const run of orch.runs) for (const w of run.workers || []) if (pred(w)) return { run, w };
  return null;
}

function orchReply(cmd, a) {
  switch (cmd) {
    case 'orch.list': return ok(clone(orch));
    case 'orch.reply': {
      const hit = findWorker((w) => w.question && w.question.id === a.id);
      if (!hit) return fail('NOT_FOUND', 'no question ' + a.id);
      hit.w.lastReply = String(a.body ?? '');
      hit.w.question = null;
      hit.w.uiState = 'working';
      hit.w.updatedAt = now();
      return ok({});
    }
    case 'orch.gateResolve': {
      for (const run of orch.runs) run.gates = (run.gates || []).filter((g) => g.id !== a.id);
      return ok({});
    }
    case 'orch.workerStop': {
      const hit = findWorker((w) => w.dispatchId === a.dispatch);
      if (!hit) return fail('NOT_FOUND', 'no worker');
      Object.assign(hit.w, { state: 'stopped', uiState: 'stopped', updatedAt: now() });
      return ok({});
    }
    case 'orch.workerRelease': {
      const hit = findWorker((w) => w.dispatchId === a.dispatch);
      if (!hit) return fail('NOT_FOUND', 'no worker');
      if (hit.w.state === 'ready' || hit.w.state === 'starting') return fail('DISPATCH_ACTIVE', 'still working');
      hit.w.terminal = 'released';
      return ok({});
    }
    case 'orch.runClose': {
      const run = orch.runs.find((r) => r.id === a.run);
      if (!run) return fail('NOT_FOUND', 'no run');
      const live = (run.workers || []).some((w) => w.state === 'ready' || w.state === 'starting');
      if (live && !a.force) return fail('DISPATCH_ACTIVE', 'workers still live');
      run.state = 'closed';
      return ok({});
    }
    default: return fail('UNKNOWN_METHOD', 'unknown method ' + cmd);
  }
}

function autoReply(cmd, a) {
  switch (cmd) {
    case 'dispatch.catalog': return ok({ agents: clone(agents), workspaces: [] });
    case 'dispatch.plan': return ok({ planId: 'p1', planner: { agent: 'claude' } });
    case 'dispatch.get': return ok({ state: 'done', plan: { tasks: [], questions: [], summary: '', planner: { mode: 'agent' } } });
    case 'power.status': case 'power.set': case 'power.setup': return powerReply(cmd, a);
    default: return fail('UNKNOWN_METHOD', 'unknown method ' + cmd);
  }
}

const isTaskCmd = (c) => c.startsWith('task.') || c.startsWith('git.');
const isOrchCmd = (c) => c.startsWith('orch.');
const isAutoCmd = (c) => c.startsWith('dispatch.') || (c.startsWith('power.') && c !== 'power.event');

function direct(cmd, a) {
  if (isTaskCmd(cmd)) return taskReply(cmd, a);
  if (isOrchCmd(cmd)) return orchReply(cmd, a);
  if (isAutoCmd(cmd)) return autoReply(cmd, a);
  if (cmd === 'agents.list') return ok({ agents: clone(agents), onboardedAt: 1 });
  return undefined;
}

const CHANGES = /^(task\.(create|discard|delete|run\.)|git\.(commit|push|pr\.(create|merge)|merge\.local))/;

// The answer for a method of these families (undefined for any other), with the notice the
// daemon sends after a change: notify(cmd, params) writes a UI command line.
function tasksReply(plan, cmd, args, notify) {
  if (typeof cmd !== 'string') return undefined;
  seed(plan);
  let c = cmd;
  let a = args && typeof args === 'object' ? args : {};
  if (c === 'e2ee.rpc') {
    c = String(a.method || '');
    a = a.params && typeof a.params === 'object' ? a.params : {};
  }
  if (!isTaskCmd(c) && !isOrchCmd(c) && !isAutoCmd(c) && c !== 'agents.list') return undefined;
  const queue = faults[c];
  const fault = Array.isArray(queue) && queue.length ? queue.shift() : null;
  if (fault && !fault.afterRun) return fail(fault.code || '', fault.error || 'fault');
  const answer = direct(c, a);
  if (answer.ok && CHANGES.test(c)) notify('tasks.changed', { host: null, taskIds: a.taskId ? [a.taskId] : [], reason: 'op' });
  if (answer.ok && isOrchCmd(c) && c !== 'orch.list') notify('orch.changed', { host: null, runIds: [], reason: c });
  if (answer.ok && (c === 'power.set' || c === 'power.setup')) notify('power.changed', { host: null });
  if (fault) return fail(fault.code || '', fault.error || 'fault');
  return answer;
}

// Control: {"op": "tasks", "items"?, "orch"?, "power"?} replaces what is given (the keep-awake
// status: sets the fields given) and answers the state.
function tasksControl(plan, msg) {
  seed(plan);
  if (Array.isArray(msg.items)) items = clone(msg.items);
  if (msg.orch) orch = { runs: [], notes: [], sessions: [], ...clone(msg.orch) };
  if (msg.power && typeof msg.power === 'object') Object.assign(power, clone(msg.power));
  return { items: clone(items), orch: clone(orch), power: clone(power) };
}

module.exports = { tasksReply, tasksControl };
