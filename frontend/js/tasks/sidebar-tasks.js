// The task rows the sidebar shows under each workspace of the selected computer, from that
// computer's task records and the dashboard's rows. Pure: no imports; the same rules as the other
// client of the service, keys and ids compared by code units.

const ORDER = ['needs_input', 'working', 'review_ready', 'idle'];
const SUB_KEY = { needs_input: 'groupNeedsInput', working: 'groupWorking', review_ready: 'groupReviewReady', idle: 'groupIdle' };
const HIDDEN_RUN_STATES = new Set(['merged', 'discarded']);
const DOT_OF_GROUP = { needs_input: 'warn', working: 'spin', review_ready: 'none', idle: 'none' };

const asList = (v) => (Array.isArray(v) ? v : []);
const isSet = (v) => v !== null && v !== undefined;
const byCodeUnits = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
const isTaskWorkspace = (w) => typeof w.localPath === 'string' && w.localPath.startsWith('.halvane/worktrees/');

function runDot(row) {
  if (!row) return 'none';
  if (row.group === 'needs_input') return row.reason === 'failed' || row.reason === 'opFailed' ? 'error' : 'warn';
  return row.group === 'working' ? 'spin' : 'none';
}

export function buildSidebarTasks({ host, workspaces, tasks, rows } = {}) {
  const h = Number(host);
  const hostId = Number.isFinite(h) ? h : 0;
  if (hostId === 0) return { groups: {} };
  const groups = {};
  const spaces = asList(workspaces).filter((w) => w && isSet(w.id) && !isTaskWorkspace(w));
  for (const w of spaces) groups[w.id] = { wsId: w.id, openCount: 0, needsInput: false, tasks: [] };

  const rowOfRun = new Map();
  for (const r of asList(rows)) {
    if (r && r.kind === 'run' && r.run && isSet(r.run.id) && !rowOfRun.has(r.run.id)) rowOfRun.set(r.run.id, r);
  }

  const placed = [];
  for (const task of asList(tasks)) {
    if (!task || task.state !== 'open') continue;
    const live = asList(task.runs).filter((r) => r && !HIDDEN_RUN_STATES.has(r.state));
    if (live.length === 0) continue;
    let wsId = isSet(task.workspaceId) && groups[task.workspaceId] ? task.workspaceId : null;
    if (wsId === null && task.repo && typeof task.repo.path === 'string') {
      const paths = [task.repo.path];
      if (task.repo.subdir) paths.push(`${task.repo.path}/${task.repo.subdir}`);
      let best = null;
      for (const w of spaces) {
        if (paths.includes(w.localPath) && (!best || w.localPath.length > best.localPath.length)) best = w;
      }
      wsId = best ? best.id : null;
    }
    if (wsId === null) continue;

    const runs = live.map((r, i) => [r, i])
      .sort((a, b) => (Number(a[0].idx) || 0) - (Number(b[0].idx) || 0) || a[1] - b[1]).map(([r]) => r);
    let recent = 0;
    const items = runs.map((run) => {
      const row = rowOfRun.get(run.id) || null;
      if (row && Number(row.sortAt) > recent) recent = Number(row.sortAt);
      const group = row && ORDER.includes(row.group) ? row.group : 'idle';
      return { run, group, dot: runDot(row) };
    });
    const group = ORDER.find((g) => items.some((i) => i.group === g)) || 'idle';
    let dot = DOT_OF_GROUP[group];
    if (group === 'needs_input' && items.some((i) => i.dot === 'error')) dot = 'error';
    const sub = { key: SUB_KEY[group], diff: null };
    if (group === 'working' && runs.every((r) => r.state === 'creating')) sub.key = 'stateCreating';
    if (group === 'review_ready') {
      const first = items.find((i) => i.group === 'review_ready');
      const d = (first && first.run.diff) || {};
      sub.diff = { a: Number(d.additions) || 0, d: Number(d.deletions) || 0 };
    }
    placed.push({
      wsId, recent, taskRow: {
        taskId: String(task.id), title: task.title ?? '', group, dot, sub, fanout: runs.length,
        runs: runs.length >= 2 ? items.map(({ run, group: g, dot: d }) => ({
          runId: run.id, agent: run.agent ?? null, branch: run.branch ?? null, workspaceId: run.workspaceId ?? null,
          tid: run.tid ?? null, group: g, dot: d,
        })) : [],
      },
    });
  }

  placed.sort((a, b) => ORDER.indexOf(a.taskRow.group) - ORDER.indexOf(b.taskRow.group)
    || b.recent - a.recent || byCodeUnits(a.taskRow.taskId, b.taskRow.taskId));
  for (const p of placed) {
    const g = groups[p.wsId];
    g.tasks.push(p.taskRow);
    g.openCount += 1;
    if (p.taskRow.group === 'needs_input') g.needsInput = true;
  }
  return { groups };
}
