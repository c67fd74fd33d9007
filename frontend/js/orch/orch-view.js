// The per-computer orchestration mirror and the run sheet. The mirror is filled by pulling
// (`orch.list`), on notices and every 30 seconds as the safety net; a failed read keeps the last
// snapshot. The sheet shows one run: its gates, workers with their questions and actions, and its
// tasks; every action runs one at a time and refreshes the computer.
import { el, drawIfChanged } from '../core/dom.js';
import { state, setOrchForHost } from '../core/store.js';
import { declareHooks } from '../core/hooks.js';
import { ot, orchErrText, workerPhaseText } from '../text/orch.js';
import { orchRpc, hostHasOrch } from './orch-api.js';
import {
  visibleWorkers, runRollup, runTitle, workerDot, workerTextKey, isSettled, coordinatorTidOf,
} from './orch-model.js';
import { orchRolesSig } from './orch-roles.js';
import { surfaceIcon } from '../layout/pane-labels.js';
import { pcDevices, selfHost, openTasksDashboard, openRunTerminal, findTask, toast, agentName } from '../tasks/tasks-view.js';
import { button, dot, openOverlay } from '../tasks/task-ui.js';

const POLL_MS = 30000;
const NOTICE_MS = 300;

const hooks = declareHooks('orch-view', {
  redrawHeaders: { shape: '() (the active workspace\'s terminal and chat pane headers)' },
});
export const configureOrchView = (h) => hooks.configure(h);

const mirror = { inflight: new Map(), timers: new Map(), started: false, poll: null, sheet: null };
const isHostId = (v) => v !== null && v !== undefined && v !== '' && Number.isFinite(Number(v)) && Number(v) > 0;

export function orchSnapshot(host) {
  const h = isHostId(host) ? Number(host) : selfHost();
  return h === null ? null : state.orch.byHost[String(h)] || null;
}

export function refreshOrchHost(host) {
  if (!isHostId(host)) return Promise.resolve();
  const h = Number(host);
  if (mirror.inflight.has(h)) return mirror.inflight.get(h);
  const p = (async () => {
    const before = orchRolesSig(h);
    try {
      const r = (await orchRpc('orch.list', {}, h)) || {};
      const list = (v) => (Array.isArray(v) ? v : []);
      setOrchForHost(h, { runs: list(r.runs), notes: list(r.notes), sessions: list(r.sessions), at: Date.now() });
      if (orchRolesSig(h) !== before) hooks.call('redrawHeaders');
    } catch (_) {
      // A short outage keeps the last snapshot; an old daemon simply never had one.
    }
    if (mirror.sheet && mirror.sheet.host === h) mirror.sheet.draw();
  })().finally(() => mirror.inflight.delete(h));
  mirror.inflight.set(h, p);
  return p;
}

export function refreshOrchAll() {
  const hosts = pcDevices().filter((d) => d.online && isHostId(d.id) && hostHasOrch(d.id) !== false).map((d) => d.id);
  return Promise.all(hosts.map(refreshOrchHost));
}

export function onOrchChanged(params) {
  const p = params || {};
  if (!isHostId(p.host)) return refreshOrchAll();
  const h = Number(p.host);
  clearTimeout(mirror.timers.get(h));
  mirror.timers.set(h, setTimeout(() => {
    mirror.timers.delete(h);
    refreshOrchHost(h);
  }, NOTICE_MS));
  return undefined;
}

export function startOrchBackground() {
  refreshOrchAll();
  if (mirror.started) return;
  mirror.started = true;
  mirror.poll = setInterval(() => {
    if (typeof document !== 'undefined' && document.visibilityState === 'hidden') return;
    if (!state.paired) return;
    refreshOrchAll();
  }, POLL_MS);
}

// The store's hook: the pane of the coordinator that a new worker terminal of this workspace
// belongs to, so that the pool places the worker beside it.
export function coordinatorPane(workspace, win) {
  if (!workspace || !workspace.localPath) return null;
  const snap = orchSnapshot(workspace.hostDeviceId);
  const tid = snap ? coordinatorTidOf(snap, workspace.localPath, win) : null;
  if (tid === null) return null;
  const rt = state.ws[workspace.id];
  return rt ? paneOfWin(rt.layout, Number(tid)) : null;
}

function paneOfWin(node, win) {
  if (!node) return null;
  if (Array.isArray(node.tabs)) return node.tabs.some((t) => t && t.win === win) ? node.id : null;
  return paneOfWin(node.first, win) || paneOfWin(node.second, win);
}

function wsOfFolder(host, cwd) {
  return (state.workspaces || []).find((w) => w && w.localPath === cwd && (w.hostDeviceId === undefined || w.hostDeviceId === null
    || Number(w.hostDeviceId) === Number(host))) || null;
}

export async function openWorkerTerminal(host, worker, wsId) {
  if (!worker) return false;
  if (worker.placement === 'worktree' && worker.taskRef && worker.taskRef.taskId) {
    const task = findTask(host, worker.taskRef.taskId);
    const run = task && (task.runs || []).find((r) => r.id === worker.taskRef.runId);
    if (run && run.workspaceId) return openRunTerminal(run.workspaceId, run.tid, { task });
    openTasksDashboard({ taskId: worker.taskRef.taskId, runId: worker.taskRef.runId, host });
    return true;
  }
  const target = wsId ?? (wsOfFolder(host, worker.cwd) || {}).id;
  if (target === undefined || target === null) return false;
  return openRunTerminal(target, worker.tid, {});
}

// ---- the run sheet ----

const TASK_STATUS = {
  pending: 'tPending', ready: 'tReady', dispatched: 'tDispatched', completed: 'tCompleted', failed: 'tFailed', blocked: 'tBlocked',
};

export function openOrchSheet({ host, runId }) {
  if (mirror.sheet) mirror.sheet.o.close();
  const h = isHostId(host) ? Number(host) : selfHost();
  const drafts = new Map();  // question id -> text being typed
  let busy = false;
  let armed = false;
  const o = openOverlay({ title: ot('sheetTitle'), cls: 'orch-sheet', onClose: () => { if (mirror.sheet === sheet) mirror.sheet = null; } });
  const runOf = () => ((orchSnapshot(h) || {}).runs || []).find((r) => r.id === runId && r.state === 'active') || null;

  async function action(method, params, okKey) {
    if (busy) return;
    busy = true;
    try {
      await orchRpc(method, params, h);
      toast(ot(okKey));
      return true;
    } catch (e) {
      toast(orchErrText(e.code));
      return false;
    } finally {
      busy = false;
      await refreshOrchHost(h);
      draw();
    }
  }

  function workerEl(run, w) {
    const box = el('div', 'orch-worker');
    box.dataset.dispatch = String(w.dispatchId);
    if (w.tid !== null && w.tid !== undefined) box.dataset.tid = String(w.tid);
    const head = el('div', 'orch-worker-head');
    // The agent's logo (its name as the tooltip), else the terminal glyph.
    const logo = el('span', 'orch-agent');
    logo.innerHTML = surfaceIcon('terminal', { agent: w.agent ? String(w.agent) : null });
    if (w.agent) {
      logo.dataset.agent = String(w.agent);
      logo.title = agentName(w.agent);
    }
    head.append(logo, el('span', 'orch-worker-title', w.title || ot('worker')),
      dot(workerDot(w.uiState)));
    box.append(head);
    const line = [ot(workerTextKey(w.uiState))];
    if (!isSettled(w) && w.phase) line.push(workerPhaseText(w.phase));
    line.push(w.placement === 'worktree' ? ot('ownFolder') : ot('sameFolder'));
    box.append(el('div', 'orch-worker-line', line.join(' · ')));
    if (w.question) {
      const q = el('div', 'orch-question');
      q.append(el('div', 'orch-label', ot('question')), el('div', 'orch-question-text', String(w.question.text ?? '')));
      const opts = el('div', 'tk-actions');
      for (const opt of Array.isArray(w.question.options) ? w.question.options : []) {
        opts.append(button(String(opt), () => action('orch.reply', { id: w.question.id, body: String(opt) }, 'sent'), { action: 'option' }));
      }
      const input = el('input', 'tk-input orch-reply');
      input.placeholder = ot('replyPlaceholder');
      input.dataset.question = String(w.question.id);
      input.value = drafts.get(w.question.id) || '';
      input.addEventListener('input', () => drafts.set(w.question.id, input.value));
      const send = async () => {
        const text = input.value.trim();
        if (!text) return input.focus();
        if (await action('orch.reply', { id: w.question.id, body: text }, 'sent')) drafts.delete(w.question.id);
        return undefined;
      };
      input.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); send(); } });
      const row = el('div', 'orch-reply-row');
      row.append(input, button(ot('reply'), send, { cls: 'primary', action: 'reply' }));
      q.append(opts, row);
      box.append(q);
    }
    if (w.result && w.result.summary) {
      box.append(el('div', 'orch-label', ot('result')), el('div', 'orch-result', String(w.result.summary)));
    }
    const acts = el('div', 'tk-actions');
    const settled = isSettled(w);
    if (w.tid !== null && w.tid !== undefined && w.terminal !== 'released') {
      acts.append(button(ot('openTerminal'), () => openWorkerTerminal(h, w), { action: 'terminal' }));
    }
    if (!settled) acts.append(button(ot('stop'), () => action('orch.workerStop', { dispatch: w.dispatchId }, 'stopped'), { action: 'stop' }));
    if (settled && w.terminal === 'owned') {
      if (w.placement === 'worktree' && w.state === 'succeeded') {
        acts.append(button(ot('mergeRelease'), () => action('orch.workerRelease', { dispatch: w.dispatchId, merge: true }, 'released'), { action: 'merge-release' }));
      }
      acts.append(button(ot('release'), () => action('orch.workerRelease', { dispatch: w.dispatchId }, 'released'), { action: 'release' }));
    }
    box.append(acts);
    return box;
  }

  function draw() {
    if (o.closed) return;
    const run = runOf();
    if (!run) {
      o.close();
      return;
    }
    // Keep what is being typed and where the keyboard is.
    const focused = document.activeElement && o.box.contains(document.activeElement) ? document.activeElement : null;
    const focusQ = focused && focused.dataset ? focused.dataset.question : undefined;
    const caret = focused && typeof focused.selectionStart === 'number' ? focused.selectionStart : null;
    const title = runTitle(run) || ot('sheetTitle');
    if (o.title.textContent !== title) o.title.textContent = title;
    const r = runRollup(run);
    const parts = [ot('workers', { n: r.total })];
    if (r.live) parts.push(ot('live', { n: r.live }));
    if (r.attention + r.gates) parts.push(ot('attention', { n: r.attention + r.gates }));
    if (r.ok) parts.push(ot('ok', { n: r.ok }));
    if (r.failed) parts.push(ot('failed', { n: r.failed }));
    const body = [];
    const status = el('div', 'orch-status');
    status.append(el('span', '', parts.join(' · ')));
    const c = run.coordinator;
    if (c && c.tid !== null && c.tid !== undefined) {
      const open = button(ot('openCoordinator'), () => {
        const ws = wsOfFolder(h, c.cwd);
        if (ws) openRunTerminal(ws.id, c.tid, {});
      }, { action: 'coordinator' });
      Object.assign(open.dataset, { tid: String(c.tid), cwd: String(c.cwd ?? '') });
      status.append(open);
    }
    body.push(status);
    for (const g of Array.isArray(run.gates) ? run.gates : []) {
      const card = el('div', 'orch-gate');
      card.dataset.gate = String(g.id);
      card.append(el('div', 'orch-label', ot('gateTitle')), el('div', '', String(g.question ?? '')));
      const acts = el('div', 'tk-actions');
      for (const opt of Array.isArray(g.options) ? g.options : []) {
        acts.append(button(String(opt), () => action('orch.gateResolve', { id: g.id, resolution: String(opt) }, 'sent'), { action: 'gate' }));
      }
      card.append(acts);
      body.push(card);
    }
    const list = el('div', 'orch-workers');
    for (const w of visibleWorkers(run)) list.append(workerEl(run, w));
    body.push(list);
    const tasks = Array.isArray(run.tasks) ? run.tasks : [];
    if (tasks.some((t) => (Array.isArray(t.deps) && t.deps.length) || ['pending', 'ready', 'blocked'].includes(t.status))) {
      const box = el('div', 'orch-tasks');
      box.append(el('div', 'orch-label', ot('tasks')));
      for (const t of tasks) {
        const line = el('div', 'orch-task');
        line.append(el('span', '', String(t.title ?? '')), el('span', 'tk-muted', TASK_STATUS[t.status] ? ot(TASK_STATUS[t.status]) : ''));
        box.append(line);
      }
      body.push(box);
    }
    // The refresh every 30 seconds draws the same sheet again: what did not change stays in place,
    // so a click pressed across it reaches its button. Every handler's data is in the drawn
    // attributes or text, so a kept button never acts on an outdated copy.
    drawIfChanged(o.body, (box) => box.append(...body));
    const live = (run.workers || []).filter((w) => w.state === 'ready' || w.state === 'starting').length;
    if (!live) armed = false;
    const closeBtn = button(armed ? ot('closeRunArmed') : ot('closeRun'), async () => {
      if (live && !armed) {
        armed = true;
        draw();
        return;
      }
      if (await action('orch.runClose', { run: run.id, force: live > 0 }, 'runClosed')) o.close();
    }, { cls: armed ? 'danger' : '', action: 'close-run', title: armed ? ot('closeRunTip', { n: live }) : '' });
    closeBtn.dataset.live = String(live);
    drawIfChanged(o.foot, (box) => box.append(button(ot('close'), () => o.close(), { action: 'close' }), closeBtn));
    if (focusQ !== undefined) {
      const again = o.body.querySelector(`input[data-question="${CSS.escape(focusQ)}"]`);
      if (again) {
        again.focus();
        if (caret !== null) again.setSelectionRange(caret, caret);
      }
    }
  }

  const sheet = { o, host: h, runId, draw };
  mirror.sheet = sheet;
  draw();
  return sheet;
}

// A notice for the mirror and the sheet from elsewhere (the sidebar's row click, a palette command).
export function orchRunsOf(host) {
  return ((orchSnapshot(host) || {}).runs || []).filter((r) => r.state === 'active');
}
