// The rows of a sidebar workspace group after its local row: the agent sessions of the folder with
// the orchestration workers in the same folder, one row per separate work folder (worktree) with its
// workers, and the open tasks with one row per run while a task's fan-out is expanded.
//
// `folderModel` turns the orchestration snapshot and the task tree into plain display data (the
// sidebar's render signature is that data as JSON, so a row is rebuilt exactly when something it
// shows changed); `drawFolderRows` draws it. What a click opens is handed in by the sidebar (`env`).
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { state } from '../core/store.js';
import { icons, agentMarkHtml } from '../theme/icons.js';
import { agentGlyphHtml } from '../agents/agent-glyph.js';
import { sessionTree, worktreeGroups, inWorktree, noteFor, attentionCount, shortAgo, isSettled } from '../orch/orch-model.js';
import { GLYPH_TEXT } from '../orch/orch-roles.js';
import { ot, wsStatusText, workerPhaseText } from '../text/orch.js';
import { tt } from '../text/tasks.js';
import { eachLeaf, isTermTab } from '../layout/tiling.js';

// Kept in memory only: task ids whose runs are shown, and "<wsId>:<row key>" of folded agent rows.
const expandedTasks = new Set();
const foldedAgents = new Set();

const isSet = (v) => v !== null && v !== undefined && v !== '';
const firstLine = (s) => String(s ?? '').split('\n')[0];
const CHAT_OPEN_DELAY_MS = 120;
// A time of 0 is no time (the record did not say).
const ago = (at, now) => (Number(at) > 0 ? shortAgo(at, now) : '');

export const isTaskExpanded = (taskId) => expandedTasks.has(String(taskId));
export const isAgentFolded = (wsId, key) => foldedAgents.has(`${wsId}:${key}`);

export function toggleTaskFanout(taskId) {
  const k = String(taskId);
  if (expandedTasks.has(k)) expandedTasks.delete(k);
  else expandedTasks.add(k);
}

export function toggleAgentFold(wsId, key) {
  const k = `${wsId}:${key}`;
  if (foldedAgents.has(k)) foldedAgents.delete(k);
  else foldedAgents.add(k);
}

// The title of the tab that shows terminal `tid` in the workspace's layout, or "".
function tabTitle(wsId, tid) {
  let title = '';
  eachLeaf(state.ws[wsId]?.layout, (l) => {
    if (title || l.kind !== 'terminal' || !Array.isArray(l.tabs)) return;
    const tab = l.tabs.find((x) => isTermTab(x) && Number(x.win) === Number(tid));
    if (tab && tab.title) title = String(tab.title);
  });
  return title;
}

// A parent's trail: what needs a person, what runs, what failed; the successes only once nothing
// is live or waiting.
function rollupTrail(r) {
  const parts = [];
  const waiting = r.attention + r.gates;
  if (waiting) parts.push(ot('attention', { n: waiting }));
  if (r.live) parts.push(ot('live', { n: r.live }));
  if (r.failed) parts.push(ot('failed', { n: r.failed }));
  if (!r.live && !waiting && r.ok) parts.push(ot('ok', { n: r.ok }));
  return parts.join(' · ');
}

function workerItem(c, now) {
  // The trail of a working worker with no question is its phase.
  const phase = !c.needsReply && !isSettled(c.worker);
  return {
    key: c.key, runId: c.runId, glyph: c.glyph, state: ot(c.textKey), agent: c.agent, lead: c.lead || ot('worker'),
    trail: firstLine(phase ? workerPhaseText(c.trail) : c.trail), model: c.model ?? null, ago: ago(c.at, now), tid: c.tid ?? null,
    needsReply: !!c.needsReply, released: c.terminal === 'released', worker: c.worker,
  };
}

// Everything the group of workspace `w` shows from the orchestration snapshot `snap` and its entry
// of the task tree (`taskGroup`), as plain data.
export function folderModel(w, snap, taskGroup, { now = Date.now(), agentName = (a) => String(a ?? '') } = {}) {
  const cwd = w.localPath;
  const tree = snap ? sessionTree(snap, cwd) : [];
  const children = tree.flatMap((r) => r.children);
  const agents = tree.map((r) => {
    const here = r.children.filter((c) => !inWorktree(c));
    const parent = r.runIds.length > 0;
    const folded = here.length > 0 && isAgentFolded(w.id, r.key);
    return {
      key: r.key, glyph: r.glyph, agent: r.agent ?? null, chat: !!r.chat, threadId: r.threadId ?? null, tid: r.tid ?? null,
      lead: r.lead || (isSet(r.tid) ? tabTitle(w.id, r.tid) : '') || r.title || (r.agent ? agentName(r.agent) : '') || t('코디네이터'),
      trail: parent ? rollupTrail(r.rollup) : firstLine(r.trail), model: r.model ?? null, ago: ago(r.at, now),
      parent, runIds: r.runIds, foldable: here.length > 0, folded, hidden: folded ? here.length : 0,
      workers: folded ? [] : here.map((c) => workerItem(c, now)),
    };
  });
  const active = state.activeWsId !== null ? (state.workspaces || []).find((x) => x && x.id === state.activeWsId) : null;
  const trees = worktreeGroups(children).map((g) => ({
    key: g.key, branch: g.branch, taskId: g.taskId,
    active: !!active && active.localPath !== cwd && g.workers.some((c) => isSet(c.cwd) && c.cwd === active.localPath),
    workers: g.workers.map((c) => workerItem(c, now)),
  }));
  // A task an orchestration worker works on is shown as that worker.
  const byWorker = new Set(children.map((c) => c.taskId).filter(isSet).map(String));
  const tasks = (taskGroup?.tasks ?? []).filter((x) => !byWorker.has(String(x.taskId))).map((x) => ({
    ...x, expanded: x.runs.length > 1 && isTaskExpanded(x.taskId),
    runs: x.runs.map((r) => ({ ...r, agentName: r.agent ? agentName(r.agent) : '' })),
  }));
  return {
    agents, trees, tasks,
    openCount: taskGroup?.openCount ?? 0, needsInput: !!taskGroup?.needsInput,
    workers: children.filter((c) => c.terminal !== 'released').length,
    attention: snap ? attentionCount(snap, cwd) : 0,
    note: snap ? noteFor(snap, cwd) : null,
  };
}

// The model as text for the render signature (the raw worker records are not shown as such).
export const folderSig = (m) => JSON.stringify(m, (k, v) => (k === 'worker' ? undefined : v));

// ---- drawing --------------------------------------------------------------------------------

function glyphEl(glyph, title) {
  const box = el('span', 'sb-glyph');
  box.innerHTML = agentGlyphHtml(glyph, title);
  return box;
}

function logoEl(agent, chat) {
  const box = el('span', 'sb-logo');
  box.innerHTML = (agent && agentMarkHtml(agent, { size: 12 })) || (chat ? icons.chat({ size: 12 }) : icons.terminal({ size: 12 }));
  return box;
}

function dotEl(kind) {
  const d = el('span', `sb-dot ${kind || 'none'}`);
  d.setAttribute('aria-hidden', 'true');
  return d;
}

function rowButton(cls, attr, id) {
  const b = el('button', `sb-child sb-row ${cls}`);
  b.type = 'button';
  b.dataset[attr] = id;
  return b;
}

// The second line of an agent or worker row: trail, model and elapsed time.
function metaLine(item, lead = []) {
  const line = el('span', 'sb-row-sub');
  for (const n of lead) line.append(n);
  if (item.trail) line.append(el('span', 'sb-trail', item.trail));
  const meta = [item.model, item.ago].filter(Boolean).join(' · ');
  if (meta) line.append(el('span', 'sb-row-meta', meta));
  return line;
}

function workerRow(w, item, env) {
  const row = rowButton('sb-worker', 'worker', `${w.id}:${item.key}`);
  if (item.needsReply) row.classList.add('asks');
  const top = el('span', 'sb-row-top');
  top.append(glyphEl(item.glyph, item.state), logoEl(item.agent, false), el('span', 'sb-lead', item.lead));
  row.append(top, metaLine(item));
  row.addEventListener('click', () => {
    if (item.needsReply || !isSet(item.tid) || item.released) env.openSheet(item.runId);
    else env.openWorker(item.worker, w.id);
  });
  row.addEventListener('contextmenu', (e) => env.menu(e, w));
  return row;
}

function agentRow(w, a, env) {
  const row = rowButton('sb-agent', 'agent', `${w.id}:${a.key}`);
  if (a.parent) row.classList.add('parent');
  const top = el('span', 'sb-row-top');
  const fold = el('span', 'sb-fold' + (a.foldable ? (a.folded ? '' : ' open') : ' none'));
  if (a.foldable) fold.innerHTML = icons.caretRight({ size: 10 });
  top.append(fold, glyphEl(a.glyph, GLYPH_TEXT[a.glyph] ? ot(GLYPH_TEXT[a.glyph]) : ''), logoEl(a.agent, a.chat), el('span', 'sb-lead', a.lead));
  if (a.hidden) top.append(el('span', 'sb-plus', `+${a.hidden}`));
  if (a.parent) {
    const orch = el('span', 'sb-orch');
    orch.innerHTML = icons.orch({ size: 12 });
    orch.title = ot('sheetTitle');
    top.append(orch);
  }
  row.append(top, metaLine(a));
  row.addEventListener('click', (e) => {
    if (a.foldable && e.target.closest('.sb-fold')) { env.foldAgent(a.key); return; }
    if (a.parent && (e.target.closest('.sb-orch') || (!a.chat && !isSet(a.tid)))) { env.openSheet(a.runIds[0]); return; }
    if (a.chat) { env.openChat(a.threadId, a.lead, CHAT_OPEN_DELAY_MS); return; }
    if (isSet(a.tid)) env.openTerminal(a.tid);
  });
  row.addEventListener('keydown', (e) => {
    if (!a.foldable || (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft')) return;
    if ((e.key === 'ArrowLeft') !== a.folded) { e.preventDefault(); env.foldAgent(a.key); }
  });
  row.addEventListener('contextmenu', (e) => env.menu(e, w));
  return row;
}

function worktreeRow(w, g, env) {
  const row = rowButton('sb-worktree' + (g.active ? ' active' : ''), 'worktree', `${w.id}:${g.key}`);
  const top = el('span', 'sb-row-top');
  const ic = el('span', 'sb-logo');
  ic.innerHTML = icons.gitBranch({ size: 12 });
  top.append(ic, el('span', 'sb-lead', g.branch || g.workers[0]?.lead || ''));
  row.append(top);
  row.addEventListener('click', () => {
    const first = g.workers[0];
    const ref = first?.worker?.taskRef;
    if (ref && isSet(ref.taskId)) env.openWorker(first.worker, w.id);
    else if (isSet(g.taskId)) env.openTask(g.taskId);
    else if (first) env.openSheet(first.runId);
  });
  row.addEventListener('contextmenu', (e) => env.menu(e, w));
  return row;
}

function diffText(diff) {
  return diff ? `+${diff.a} −${diff.d}` : '';
}

function taskRow(w, x, env) {
  const row = rowButton('sb-task', 'task', `${w.id}:${x.taskId}`);
  row.dataset.group = x.group;
  const top = el('span', 'sb-row-top');
  top.append(el('span', 'sb-lead', x.title || tt('task')));
  const fans = x.runs.length > 1;
  if (fans) {
    const fan = el('span', 'sb-fan' + (x.expanded ? ' open' : ''));
    fan.append(el('span', 'sb-fan-n', `×${x.fanout}`));
    const caret = el('span', 'sb-fan-caret');
    caret.innerHTML = icons.caretRight({ size: 10 });
    fan.append(caret);
    top.append(fan);
  }
  const sub = el('span', 'sb-row-sub');
  sub.append(dotEl(x.dot), el('span', 'sb-trail', tt(x.sub.key)));
  if (x.sub.diff) sub.append(el('span', 'sb-diff', diffText(x.sub.diff)));
  row.append(top, sub);
  row.addEventListener('click', (e) => {
    if (fans && e.target.closest('.sb-fan')) env.toggleTask(x.taskId);
    else env.openTask(x.taskId);
  });
  row.addEventListener('keydown', (e) => {
    if (!fans || (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft')) return;
    if ((e.key === 'ArrowRight') !== x.expanded) { e.preventDefault(); env.toggleTask(x.taskId); }
  });
  row.addEventListener('contextmenu', (e) => env.menu(e, w));
  return row;
}

function runRow(w, x, r, env) {
  const row = rowButton('sb-run', 'run', `${w.id}:${r.runId}`);
  const top = el('span', 'sb-row-top');
  top.append(dotEl(r.dot), el('span', 'sb-lead', r.agentName || r.agent || ''));
  if (r.branch) top.append(el('span', 'sb-row-meta', r.branch));
  row.append(top);
  row.addEventListener('click', () => {
    if (isSet(r.workspaceId)) env.openRun(r.workspaceId, r.tid);
    else env.openTask(x.taskId, r.runId);
  });
  row.addEventListener('contextmenu', (e) => env.menu(e, w));
  return row;
}

// The rows after the local row, in order: agent rows (each followed by its same-folder workers
// unless folded), worktree rows with their workers, task rows (each followed by its runs when its
// fan-out is expanded).
export function drawFolderRows(box, w, m, env) {
  for (const a of m.agents) {
    box.append(agentRow(w, a, env));
    for (const item of a.workers) box.append(workerRow(w, item, env));
  }
  for (const g of m.trees) {
    box.append(worktreeRow(w, g, env));
    for (const item of g.workers) box.append(workerRow(w, item, env));
  }
  for (const x of m.tasks) {
    box.append(taskRow(w, x, env));
    if (x.expanded) for (const r of x.runs) box.append(runRow(w, x, r, env));
  }
}

// The head's counts of a collapsed group: open tasks (warning when one needs input) and the
// orchestration workers not released (warning when anything needs a person).
export function headCounts(m) {
  const out = [];
  if (m.openCount > 0) {
    const b = el('span', 'sb-badge sb-count-tasks' + (m.needsInput ? ' warn' : ''), String(m.openCount));
    b.title = tt('task');
    out.push(b);
  }
  if (m.workers > 0) {
    const b = el('span', 'sb-badge sb-count-workers' + (m.attention > 0 ? ' warn' : ''), String(m.workers));
    b.title = ot('worker');
    out.push(b);
  }
  return out;
}

// The note an agent left on the folder: its status tag and comment.
export function noteLine(note) {
  if (!note) return null;
  const line = el('div', 'sb-ws-note');
  const tag = wsStatusText(note.status);
  if (tag) line.append(el('span', `sb-note-tag ${note.status}`, tag));
  if (note.comment) line.append(el('span', 'sb-note-text', firstLine(note.comment)));
  return line;
}
