// The task detail: one task with its runs side by side, the selected run's pull request,
// follow-ups, operation line and actions, and a review of its changes. Loaded on first use.
// Change operations go out once with a fresh operation id; their end is read from the run record,
// and an uncertain failure is resolved by reading the task, never by sending the id again.
import { el } from '../core/dom.js';
import { api } from '../core/api.js';
import { t } from '../i18n/index.js';
import { userErrorText } from '../core/error-text.js';
import { terminalText } from '../terminal/terminal-input.js';
import { tt, errText, ERROR_KEY } from '../text/tasks.js';
import { taskRpc, newOpId } from './tasks-api.js';
import { primaryAction, runLocked, isUncertain, rowKey } from './tasks-model.js';
import {
  agentName, findTask, ghLiteOf, refreshHost, openRunTerminal, discardFlow, reopenRun, resendPrompt, waitOp, followupActions,
  followupActionsState, followupWhat, reviewLine, prLine, runStateKey, invalidate, selection, setSelection, toast, createRunReview, mountRunReview,
} from './tasks-view.js';
import { button, dot, openOverlay } from './task-ui.js';
import { listAgentSnaps, state } from '../core/store.js';

const PR_POLL_MS = 30000;
const MAX_CHECKS = 20;
const MAX_FAILED = 10;
const MAX_COMMENTS = 30;
const VOLATILE = new Set(['updatedAt', 'at', 'lastActivityAt']);

const tasks = new Map();  // "<host>|<taskId>" -> {task, at, loading, error}
const diffs = new Map();  // runId -> {data, rv (review state), panel, tried (omitted files asked for), loading, error, at}
const ops = new Map();  // runId -> {kind, opId, phase, code, files, stderrTail, timedOut}
const shown = { sig: null, sel: null, held: false };
let poll = { runId: null, timer: null };

const isSet = (v) => v !== null && v !== undefined;
const keyOf = (host, taskId) => `${Number(host)}|${taskId}`;

// The signature of what is shown: fields a pull-request poll touches are left out.
function stable(v) {
  return JSON.stringify(v, (k, x) => (VOLATILE.has(k) ? undefined : x));
}

async function loadTask(host, taskId) {
  const k = keyOf(host, taskId);
  const entry = tasks.get(k) || { task: null, at: 0, loading: false, error: null };
  if (entry.loading) return;
  entry.loading = true;
  tasks.set(k, entry);
  try {
    const r = await taskRpc('task.get', { taskId }, host);
    const before = stable(entry.task);
    entry.task = r && r.task ? r.task : null;
    entry.error = null;
    entry.at = Date.now();
    entry.loading = false;
    if (stable(entry.task) !== before) invalidate();
  } catch (e) {
    // A failure without a code still counts as one: the detail shows it and does not ask again
    // on every redraw (a change notice asks again).
    entry.loading = false;
    entry.error = e.code || 'ERROR';
    entry.at = Date.now();
    invalidate();
  }
}

// Whether the user has put anything into a review (those survive a reload of the diff).
const reviewed = (rv) => !!rv && (rv.comments.length > 0 || Object.keys(rv.decisions).length > 0 || !!rv.note);

export function onTaskChanged(host, taskId, reason) {
  if (reason === 'diff' || reason === 'op') {
    const entry = tasks.get(keyOf(host, taskId));
    for (const r of (entry && entry.task && entry.task.runs) || []) {
      if (!reviewed(diffs.get(r.id)?.rv)) diffs.delete(r.id);
    }
  }
  loadTask(host, taskId);
}

// The task as shown: the full record with the list's fresher fields over it.
function taskOf(host, taskId) {
  const listed = findTask(host, taskId);
  const entry = tasks.get(keyOf(host, taskId));
  if (!entry || (!entry.task && !entry.loading && !entry.error && !entry.at)) loadTask(host, taskId);
  const full = entry && entry.task;
  if (!full && !listed) return { task: null, error: entry ? entry.error : null };
  return { task: full ? { ...full, ...(listed || {}), prompt: full.prompt } : listed, error: null };
}

function liveOf(host, run) {
  if (!run || !isSet(run.tid)) return null;
  const k = rowKey(host, run.cwd, run.tid);
  const k0 = rowKey(0, run.cwd, run.tid);
  const snap = listAgentSnaps().find((s) => rowKey(s.host, s.cwd, s.win) === k) || listAgentSnaps().find((s) => rowKey(s.host, s.cwd, s.win) === k0);
  return snap ? { state: snap.state } : null;
}

// ---- change operations ----

// `git.commit`, `git.push`, `git.pr.create`, `git.pr.merge`, `git.merge.local` on a run; resolves
// with the line's final phase ("done", "error", "conflict", "checking").
async function runOp(host, task, run, kind, extra = {}) {
  const opId = newOpId();
  const line = { kind, opId, phase: 'progress', code: '', files: [], stderrTail: '', timedOut: false };
  ops.set(run.id, line);
  invalidate();
  let answer;
  try {
    answer = await taskRpc(kind, { opId, taskId: task.id, runId: run.id, ...extra }, host);
  } catch (e) {
    line.phase = 'checking';
    if (!isUncertain(e.code)) {
      line.phase = 'error';
      line.code = e.code;
      refreshHost(host);
    }
    invalidate();
    return line.phase;
  }
  let ended;
  if (answer && answer.replay) ended = { lastOp: answer.lastOp };
  else {
    ended = await waitOp(host, task.id, run.id, opId);
    if (!ended) {
      line.phase = 'checking';
      line.timedOut = true;
      invalidate();
      return 'checking';
    }
  }
  refreshHost(host);
  loadTask(host, task.id);
  const last = ended.lastOp || {};
  const result = last.result || {};
  const code = result.code || last.code || '';
  if (code === 'MERGE_CONFLICT') {
    Object.assign(line, { phase: 'conflict', code, files: Array.isArray(result.files) ? result.files : [] });
  } else if (last.ok === false) {
    Object.assign(line, { phase: 'error', code, stderrTail: result.stderrTail || '' });
  } else {
    ops.delete(run.id);
    diffs.delete(run.id);
  }
  invalidate();
  return ops.has(run.id) ? line.phase : 'done';
}

// Operations left in "checking" are settled when the run record shows their end.
function reconcileOps(task) {
  for (const run of task.runs || []) {
    const line = ops.get(run.id);
    if (!line || line.phase !== 'checking') continue;
    const stillRunning = run.op && run.op.opId === line.opId;
    if (!stillRunning && run.lastOp && run.lastOp.opId === line.opId) {
      if (run.lastOp.ok === false) {
        line.phase = 'error';
        line.code = (run.lastOp.result && run.lastOp.result.code) || run.lastOp.code || '';
      } else ops.delete(run.id);
    }
  }
}

// ---- sheets ----

function field(label, input) {
  const f = el('label', 'tk-field');
  f.append(el('span', 'tk-field-label', label), input);
  return f;
}

function textInput(value, { area = false } = {}) {
  const i = el(area ? 'textarea' : 'input', 'tk-input');
  i.value = value;
  return i;
}

function check(label, on) {
  const l = el('label', 'tk-check');
  const c = el('input');
  c.type = 'checkbox';
  c.checked = !!on;
  l.append(c, el('span', '', label));
  return { el: l, input: c };
}

function opSheet(title, build, submit) {
  const o = openOverlay({ title });
  const read = build(o.body);
  const go = button(title, async () => {
    const params = read();
    if (!params) return;
    go.disabled = true;
    o.status.textContent = tt('opProgress');
    const phase = await submit(params);
    if (o.closed) return;
    if (phase === 'done') return o.close();
    go.disabled = false;
    o.status.textContent = phase === 'checking' ? tt('opChecking') : '';
  }, { cls: 'primary', action: 'submit' });
  o.foot.append(button(tt('cancel'), () => o.close()), go);
  return o;
}

function commitSheet(host, task, run) {
  let msg;
  let noVerify;
  opSheet(tt('commit'), (body) => {
    msg = textInput(task.title || '');
    noVerify = check(tt('skipHooks'), false);
    body.append(field(tt('commit'), msg), noVerify.el);
    return () => (msg.value.trim() ? { message: msg.value.trim(), noVerify: noVerify.input.checked } : null);
  }, (p) => runOp(host, task, run, 'git.commit', p));
}

function prSheet(host, task, run) {
  opSheet(tt('createPr'), (body) => {
    const prompt = String(task.prompt || '').trim();
    const cut = [...prompt].length > 600 ? [...prompt].slice(0, 600).join('') + '…' : prompt;
    const commitMsg = run.dirty ? textInput(task.title || '') : null;
    const title = textInput(task.title || '');
    const text = textInput(`${cut}\n\nTask ${task.id}`, { area: true });
    const draft = check(tt('draftPr'), false);
    if (commitMsg) body.append(field(tt('commit'), commitMsg));
    body.append(field('PR', title), field('', text), draft.el);
    return () => {
      if (!title.value.trim() || (commitMsg && !commitMsg.value.trim())) return null;
      const p = { title: title.value.trim(), body: text.value, draft: draft.input.checked, push: true };
      if (commitMsg) p.commitMessage = commitMsg.value.trim();
      return p;
    };
  }, (p) => runOp(host, task, run, 'git.pr.create', p));
}

function mergeSheet(host, task, run, local) {
  const methods = local ? ['merge', 'squash', 'ff'] : ['squash', 'merge', 'rebase'];
  opSheet(local ? tt('mergeLocal') : tt('mergePr'), (body) => {
    const pick = el('select', 'tk-input');
    for (const m of methods) pick.append(Object.assign(el('option', '', m), { value: m }));
    body.append(field('', pick));
    const others = (task.runs || []).some((r) => r.id !== run.id && r.state !== 'discarded');
    const discardOthers = check(tt('discardOthers'), true);
    if (others) body.append(discardOthers.el);
    const commitMsg = local && run.dirty ? textInput(task.title || '') : null;
    if (commitMsg) body.append(field(tt('commit'), commitMsg));
    if (!local && run.pr && run.pr.checks && run.pr.checks.status === 'failing') body.append(el('p', 'tk-warn', errText('CHECKS_FAILING')));
    return () => {
      if (commitMsg && !commitMsg.value.trim()) return null;
      const p = { method: pick.value, discardOthers: others ? discardOthers.input.checked : false };
      if (commitMsg) p.commitMessage = commitMsg.value.trim();
      return p;
    };
  }, (p) => runOp(host, task, run, local ? 'git.merge.local' : 'git.pr.merge', p));
}

// ---- rendering ----

function runColumn(host, task, run, selected) {
  const col = el('div', `tk-run${selected ? ' selected' : ''}`);
  col.dataset.runId = run.id;
  const head = el('div', 'tk-run-head');
  head.append(el('span', '', [tt('runN', { n: run.idx }), agentName(run.agent)].join(' · ')));
  if (task.winnerRunId === run.id) head.append(el('span', 'tk-chip', tt('chosen')));
  col.append(head);
  if (run.state === 'review_ready') col.append(el('div', 'tk-run-line', reviewLine(run)));
  else col.append(el('div', 'tk-run-line', tt(runStateKey(run.state) || 'stateRunning')));
  if (run.state === 'failed') col.append(el('div', 'tk-run-err', errText(run.error && run.error.code)));
  else if (run.state !== 'review_ready' && run.diff && Number(run.diff.files) > 0) {
    col.append(el('div', 'tk-run-line', [tt('files', { n: run.diff.files }), `+${run.diff.additions || 0} −${run.diff.deletions || 0}`].join(' · ')));
  }
  // The review line already ends with the pull-request line.
  if (run.pr && run.state !== 'review_ready') col.append(el('div', 'tk-run-line', prLine(run)));
  if (run.branch) col.append(el('div', 'tk-branch', run.branch));
  const acts = el('div', 'tk-actions');
  if (run.state !== 'discarded' && run.state !== 'merged') {
    // A review that holds the user's input is shown again as it is; a fresh read would drop it.
    const review = () => { pickRun(run); if (!reviewed(diffs.get(run.id)?.rv)) loadDiff(host, task, run); };
    acts.append(button(tt('review'), review, { action: 'review' }),
      button(tt('openTerminal'), () => openRunTerminal(run.workspaceId, run.tid, { task }), {
        disabled: !isSet(run.workspaceId), title: isSet(run.workspaceId) ? '' : tt('noWorkspace'), action: 'terminal',
      }));
  }
  if (run.state === 'failed') acts.append(button(tt('reopen'), () => reopenRun(host, task, run), { action: 'reopen' }));
  col.append(acts);
  col.addEventListener('click', () => pickRun(run));
  return col;
}

function pickRun(run) {
  const sel = selection();
  if (sel && sel.runId !== run.id) setSelection({ ...sel, runId: run.id });
}

// The review state of a run's changed files; a file left out of a large diff keeps its mark and
// is fetched alone when shown.
function reviewFor(task, run, files) {
  const rv = createRunReview({
    reviewId: `task:${run.id}`, source: 'task',
    files: files.map((f) => ({ path: f.path, diffText: f.omitted ? '' : f.diffText, truncated: !!f.truncated })),
  });
  if (!rv) return null;
  rv.title = String(task.title ?? '');
  rv.files.forEach((f, i) => { f.omitted = !!files[i].omitted; f.binary = !!files[i].binary; });
  return rv;
}

async function loadDiff(host, task, run, file) {
  const d = diffs.get(run.id) || { data: null, rv: null, panel: null, tried: new Set(), loading: false, error: null };
  if (d.loading) return;
  d.loading = true;
  diffs.set(run.id, d);
  invalidate();
  try {
    const params = { taskId: task.id, runId: run.id };
    if (file) params.file = file;
    const r = await taskRpc('task.diff', params, host);
    if (file && d.data) {
      const one = (r.files || [])[0];
      d.data.files = d.data.files.map((f) => (f.path === file && one ? one : f));
      const fresh = one && d.rv && reviewFor(task, run, [one]);
      const at = fresh ? d.rv.files.findIndex((f) => f.path === file) : -1;
      if (at >= 0) d.rv.files[at] = fresh.files[0];
    } else {
      d.data = { files: Array.isArray(r.files) ? r.files : [], truncatedTotal: !!r.truncatedTotal };
      d.rv = null;
      d.tried = new Set();
    }
    d.error = null;
  } catch (e) {
    d.error = e.code || '';
  }
  d.loading = false;
  d.at = Date.now();
  invalidate();
}

// Review comments go to the run's terminal as typed text (cleaned like every text typed there);
// the review keeps what the user entered until it arrived.
async function sendComments(host, run, d, comments) {
  const rv = d.rv;
  const text = terminalText(comments);
  if (!rv || rv.sending || !text) return;
  rv.sending = true;
  rv.error = null;
  d.panel?.redraw();
  const body = { cwd: run.cwd, tid: run.tid, text, submit: true };
  if (Number.isFinite(Number(host)) && Number(host) > 0) body.hostDeviceId = Number(host);
  try {
    await api.chatInput(body);
    rv.comments = [];
    rv.decisions = {};
    rv.note = '';
    toast(t('코멘트 에이전트에게 보내기'));
  } catch (e) {
    rv.error = userErrorText(e, { codeText: (code) => (Object.hasOwn(ERROR_KEY, code) ? errText(code) : null), where: 'review comments' });
  }
  rv.sending = false;
  d.panel?.redraw();
}

function reviewArea(host, task, run) {
  const d = diffs.get(run.id);
  const box = el('div', 'tk-review');
  if (!d) return box;
  if (d.loading && !d.data) {
    box.append(el('div', 'tk-muted', tt('loading')));
    return box;
  }
  if (d.error !== null && !d.data) {
    box.append(el('div', 'tk-err', errText(d.error)));
    return box;
  }
  const files = d.data.files;
  if (!files.length) box.append(el('div', 'tk-muted', errText('NOTHING_TO_COMMIT')));
  if (d.data.truncatedTotal) box.append(el('div', 'tk-warn', tt('truncatedTotal')));
  if (d.error !== null) box.append(el('div', 'tk-err', errText(d.error)));
  if (!files.length) return box;
  d.rv ||= reviewFor(task, run, files);
  if (!d.rv) return box;
  d.rv.title = String(task.title ?? '');
  const panel = el('div', 'tk-review-panel');
  box.append(panel);
  d.panel = mountRunReview(panel, d.rv, {
    onShow: (i) => {
      const f = d.rv.files[i];
      if (!f || !f.omitted || d.tried.has(f.path)) return;
      d.tried.add(f.path);
      queueMicrotask(() => loadDiff(host, task, run, f.path));
    },
    // A redraw held back while a comment box was open runs once the review changed.
    onChange: () => { if (shown.held) queueMicrotask(invalidate); },
    onSendComments: (text) => sendComments(host, run, d, text),
  });
  return box;
}

function ghHint(host, task, run) {
  const gh = ghLiteOf(host);
  if (!gh || run.state === 'merged' || run.state === 'discarded') return null;
  const box = el('div', 'tk-hint');
  if (!task.repo || !task.repo.github) box.append(el('div', '', tt('notGithub')));
  else if (gh.ghInstalled === false) box.append(el('div', '', tt('ghMissing')), el('div', 'tk-muted', tt('ghInstallHint')));
  else if (gh.ghAuthed === false) {
    box.append(el('div', '', tt('ghNotAuthed')), el('div', 'tk-muted', tt('ghLoginHint')),
      button(tt('recheck'), async () => {
        try { await taskRpc('git.gh.status', { refresh: true }, host); } catch (_) { /* the list shows the state */ }
        refreshHost(host);
      }));
  } else return null;
  return box;
}

function prBlock(run) {
  const pr = run.pr;
  if (!pr) return null;
  const box = el('div', 'tk-pr');
  const head = el('div', 'tk-pr-head');
  const num = button(tt('prNumber', { n: pr.number }), () => pr.url && api.openExternal(pr.url).catch(() => {}), { cls: 'link' });
  head.append(num);
  if (pr.state === 'closed') head.append(el('span', 'tk-chip', tt('prClosed')));
  if (pr.isDraft) head.append(el('span', 'tk-chip', tt('prDraft')));
  if (pr.state === 'open') head.append(el('span', 'tk-chip', pr.mergeable === 'MERGEABLE' ? tt('mergeable') : tt('conflict')));
  box.append(head, el('div', 'tk-muted', prLine(run)));
  for (const c of ((pr.checks && pr.checks.items) || []).slice(0, MAX_CHECKS)) {
    const line = el('div', 'tk-check-item');
    line.append(dot(c.status === 'failing' ? 'error' : c.status === 'pending' ? 'spin' : 'none'), el('span', '', String(c.name ?? '')));
    box.append(line);
  }
  return box;
}

function followupBlock(host, task, run, live) {
  if (!run.followup || (live && live.state === 'working') || !followupWhat(run)) return null;
  const box = el('div', 'tk-followup');
  const f = run.followup;
  for (const c of ((f.ci && f.ci.failed) || []).slice(0, MAX_FAILED)) {
    const line = el('div', 'tk-fu-row');
    line.append(dot('error'), el('span', '', String(c.name ?? '')));
    if (c.url) line.addEventListener('click', () => api.openExternal(c.url).catch(() => {}));
    box.append(line);
  }
  for (const c of ((f.reviews && f.reviews.pending) || []).slice(0, MAX_COMMENTS)) {
    const line = el('div', 'tk-fu-row');
    const where = c.path ? `${c.path}${isSet(c.line) ? ':' + c.line : ''}` : String(c.state ?? '');
    line.append(el('b', '', String(c.author ?? '')), el('span', 'tk-muted', where), el('span', '', String(c.bodyHead ?? '')));
    if (c.url) line.addEventListener('click', () => api.openExternal(c.url).catch(() => {}));
    box.append(line);
  }
  const acts = el('div', 'tk-actions');
  acts.append(...followupActions(host, task, run));
  box.append(acts);
  return box;
}

function opLine(host, task, run) {
  const line = ops.get(run.id);
  if (!line) return null;
  const box = el('div', `tk-opline ${line.phase}`);
  const clear = () => { ops.delete(run.id); invalidate(); };
  if (line.phase === 'progress') box.append(el('span', '', tt('opProgress')));
  else if (line.phase === 'checking') {
    box.append(el('span', '', tt('opChecking')));
    if (line.timedOut) box.append(button(tt('ok'), clear));
  } else if (line.phase === 'conflict') {
    box.append(el('div', 'tk-err', tt('errConflict')), el('div', 'tk-muted', tt('conflictHint')));
    const list = el('ul', 'tk-paths');
    for (const f of line.files) list.append(el('li', '', String(f)));
    box.append(list, button(tt('openTerminal'), () => openRunTerminal(run.workspaceId, run.tid, { task })), button(tt('ok'), clear));
  } else {
    box.append(el('div', 'tk-err', errText(line.code, { base: task.base || '' })));
    if (line.stderrTail) {
      const det = el('details', 'tk-stderr');
      det.append(el('summary', '', 'stderr'), el('pre', '', String(line.stderrTail)));
      box.append(det);
    }
    if (line.code === 'COMMIT_HOOK_FAILED') {
      box.append(button(tt('skipHooksRetry'), () => runOp(host, task, run, 'git.commit', { message: task.title || 'commit', noVerify: true })));
    }
    box.append(button(tt('ok'), clear));
  }
  return box;
}

function actionBar(host, task, run, live) {
  const bar = el('div', 'tk-actions tk-run-actions');
  if (run.state === 'failed') {
    bar.append(button(tt('reopen'), () => reopenRun(host, task, run), { action: 'reopen' }),
      button(tt('resendPrompt'), () => resendPrompt(host, task, run), { action: 'resend' }),
      button(tt('discard'), () => discardFlow(host, task, run), { cls: 'danger', action: 'discard' }));
    return bar;
  }
  if (run.state === 'creating' || run.state === 'launching' || run.state === 'discarded' || run.state === 'merged') {
    if (run.state === 'discarded' && run.cleanup && run.cleanup.recoveryRef) {
      bar.append(el('span', 'tk-muted', tt('recoveryRef', { ref: String(run.cleanup.recoveryRef) })));
    }
    return bar;
  }
  const locked = runLocked({ live, run });
  const lockTitle = locked ? tt('agentBusy') : '';
  const plan = primaryAction({ task, run, gh: ghLiteOf(host) });
  const make = (kind, primary) => {
    const cls = primary ? 'primary' : '';
    switch (kind) {
      case 'createPr': return button(tt('createPr'), () => prSheet(host, task, run), { cls, disabled: locked, title: lockTitle, action: 'create-pr' });
      case 'mergePr': return button(tt('mergePr'), () => mergeSheet(host, task, run, false), {
        cls, disabled: locked || plan.mergeDisabled, action: 'merge-pr',
        title: locked ? lockTitle : plan.mergeDisabled ? (run.pr && run.pr.mergeable === 'CONFLICTING' ? tt('conflict') : errText('PR_NOT_MERGEABLE')) : '',
      });
      case 'mergeLocal': return button(tt('mergeLocal'), () => mergeSheet(host, task, run, true), { cls, disabled: locked, title: lockTitle, action: 'merge-local' });
      case 'ghLogin': return button(tt('recheck'), async () => {
        try { await taskRpc('git.gh.status', { refresh: true }, host); } catch (_) { /* shown by the list */ }
        refreshHost(host);
      }, { cls, action: 'gh-recheck' });
      case 'openPr': return button(tt('openPr'), () => run.pr && run.pr.url && api.openExternal(run.pr.url).catch(() => {}), { action: 'open-pr' });
      case 'commit': return button(tt('commit'), () => commitSheet(host, task, run), { disabled: locked, title: lockTitle, action: 'commit' });
      case 'push': return button(tt('push'), () => runOp(host, task, run, 'git.push'), { disabled: locked, title: lockTitle, action: 'push' });
      case 'discard': return button(tt('discard'), () => discardFlow(host, task, run), { cls: 'danger', disabled: locked, title: lockTitle, action: 'discard' });
      default: return null;
    }
  };
  const first = make(plan.primary, true);
  if (first) bar.append(first);
  for (const k of plan.secondary) if (k !== 'discard') { const b = make(k, false); if (b) bar.append(b); }
  if (plan.hint === 'prClosed') bar.append(el('span', 'tk-muted', tt('prClosed')));
  bar.append(button(tt('checkChanges'), () => { diffs.delete(run.id); loadDiff(host, task, run); }, { action: 'check-changes' }));
  if (plan.secondary.includes('discard')) bar.append(make('discard', false));
  return bar;
}

function startPrPoll(host, task, run) {
  const wanted = run && task.repo && task.repo.github && run.state !== 'merged' && run.state !== 'discarded' && (run.pr || run.pushed)
    ? run.id : null;
  if (poll.runId === wanted) return;
  clearInterval(poll.timer);
  poll = { runId: wanted, timer: null };
  if (!wanted) return;
  const tick = () => {
    if (state.view !== 'tasks' || !selection()) return stopPrPoll();
    taskRpc('git.pr.status', { taskId: task.id, runId: wanted }, host).then(() => refreshHost(host), () => {});
  };
  tick();
  poll.timer = setInterval(tick, PR_POLL_MS);
}

function stopPrPoll() {
  clearInterval(poll.timer);
  poll = { runId: null, timer: null };
}

// Whether the user is writing in the detail: a review comment box is open or an input has the
// focus (its redraw then waits until the box closes or the focus leaves).
function busyTyping(root) {
  const a = document.activeElement;
  return !!root.querySelector('.rv-box') || (!!a && root.contains(a) && a.matches('input, textarea, select, [contenteditable="true"]'));
}

export function renderTaskDetail(root, sel) {
  const host = sel.host;
  let body;
  let sig;
  const selSig = JSON.stringify([sel.host, sel.taskId, sel.runId, sel.k, sel.oneColumn]);
  if (!sel.taskId) {
    const row = sel.row;
    sig = JSON.stringify([selSig, row && [row.agent, row.wsName, row.cwd, row.live && row.live.state]]);
    if (sig === shown.sig && root.firstChild) return;
    body = el('div', 'tk-detail-inner');
    if (sel.oneColumn) body.append(button(tt('title'), sel.back, { cls: 'tk-back', action: 'back' }));
    if (row) {
      body.append(el('h2', 'tk-detail-title', agentName(row.agent)), el('div', 'tk-muted', row.wsName || row.cwd || ''));
      body.append(button(tt('openTerminal'), () => openRunTerminal(row.wsId, row.win, {}), { action: 'terminal', disabled: !isSet(row.wsId) }));
    }
    stopPrPoll();
  } else {
    const { task, error } = taskOf(host, sel.taskId);
    if (task) reconcileOps(task);
    const runs = (task && task.runs) || [];
    const run = runs.find((r) => r.id === sel.runId) || runs.find((r) => r.state !== 'discarded') || runs[0] || null;
    const live = liveOf(host, run);
    const d = run && diffs.get(run.id);
    const diffSig = d && { data: d.data, loading: d.loading, error: d.error };
    sig = JSON.stringify([selSig, stable(task), error, run && run.id, live, stable(diffSig), run && stable(ops.get(run.id)),
      run && followupActionsState(host, run)]);
    if (sig === shown.sig && root.firstChild) return;
    shown.held = shown.sel === selSig && !!root.firstChild && busyTyping(root);
    if (shown.held) return;
    body = el('div', 'tk-detail-inner');
    body.dataset.taskId = String(sel.taskId);
    if (sel.oneColumn) body.append(button(tt('title'), sel.back, { cls: 'tk-back', action: 'back' }));
    if (!task) {
      body.append(el('div', 'tk-muted', error !== null && error !== undefined ? errText(error) : tt('loading')));
    } else {
      const head = el('div', 'tk-detail-head');
      head.append(el('h2', 'tk-detail-title', task.title || tt('task')));
      const chips = el('div', 'tk-chips');
      chips.append(el('span', 'tk-chip state', tt({ open: 'taskOpen', merged: 'taskMerged', closed: 'taskClosed', failed: 'taskFailed' }[task.state] || 'taskOpen')),
        el('span', 'tk-chip', 'base'), el('span', 'tk-branch', String(task.base ?? '')));
      if (task.repo && task.repo.name) chips.append(el('span', 'tk-repo', String(task.repo.name)));
      head.append(chips);
      if (task.state === 'failed') head.append(el('div', 'tk-err', errText(task.error && task.error.code)));
      body.append(head);
      const prompt = el('details', 'tk-prompt');
      prompt.append(el('summary', '', tt('prompt')), el('pre', 'tk-prompt-text', isSet(task.prompt) ? String(task.prompt) : tt('loading')));
      body.append(prompt);
      const cols = el('div', 'tk-runs');
      for (const r of runs) cols.append(runColumn(host, task, r, run && r.id === run.id));
      body.append(cols);
      if (run) {
        const part = el('div', 'tk-selected-run');
        part.dataset.runId = run.id;
        for (const b of [ghHint(host, task, run), prBlock(run), followupBlock(host, task, run, live), opLine(host, task, run)]) if (b) part.append(b);
        part.append(actionBar(host, task, run, live));
        if (run.state !== 'discarded' && run.state !== 'merged') part.append(reviewArea(host, task, run));
        body.append(part);
      }
      startPrPoll(host, task, run);
    }
  }
  shown.sig = sig;
  shown.sel = selSig;
  root.replaceChildren(body);
}


