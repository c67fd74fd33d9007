// The new-task sheet: one task in one repository of one computer with one or more agent runs.
// The operation id is kept across a retry of the same request after an uncertain failure (the
// daemon answers a repeated id with the task it already made); a first send, a send after a
// refusal, or a request changed since (another prompt, repository, agent, computer) gets a new one.
import { el } from '../core/dom.js';
import { fmtNumber } from '../i18n/index.js';
import { loadAgents } from '../agents/agents-view.js';
import { state, subscribe } from '../core/store.js';
import { tt, errText } from '../text/tasks.js';
import { taskRpc, newOpId, agentsRemote, hostHasTasks, serverHasTasks, isLocalHostId } from './tasks-api.js';
import { isTaskWorkspace, isUncertain, opIdFor } from './tasks-model.js';
import { utf8Bytes } from './automations-model.js';
import { pcDevices, selfHost, openTasksDashboard, agentName } from './tasks-view.js';
import { button, openOverlay } from './task-ui.js';

export const TASK_AGENTS = Object.freeze(['claude', 'codex', 'gemini']);
export const PROMPT_MAX_BYTES = 30000;
export const MAX_RUNS = 4;
export const INSTRUCTION_MAX_BYTES = 4000;
export { utf8Bytes, isUncertain };

const isSet = (v) => v !== null && v !== undefined;
const total = (agents) => Object.values(agents).reduce((a, b) => a + b, 0);

// This computer's agents through its daemon; another computer's through the remote list.
export async function loadHostAgents(host) {
  if (host === null || isLocalHostId(state, host)) {
    return (await loadAgents(false)).agents;
  }
  return (await agentsRemote(host)).agents;
}

// The model and reasoning-effort choices of one agent, or null when its record has no models.
export function agentModelRow(agent, sel, onChange, { noName = false } = {}) {
  if (!agent || !Array.isArray(agent.models) || agent.models.length === 0) return null;
  const row = el('div', 'tk-model-row');
  if (!noName) row.append(el('span', 'tk-model-agent', agent.name || agentName(agent.id)));
  const models = el('select', 'tk-input');
  const def = agent.defaultModel ? tt('defaultModelNamed', { name: agent.defaultModel }) : tt('defaultModel');
  models.append(Object.assign(el('option', '', def), { value: '' }));
  for (const m of agent.models) {
    models.append(Object.assign(el('option', '', m.hint ? `${m.label ?? m.id} · ${m.hint}` : String(m.label ?? m.id)), { value: m.id }));
  }
  models.value = sel.model || '';
  const chosen = agent.models.find((m) => m.id === models.value);
  const efforts = (chosen && Array.isArray(chosen.efforts) && chosen.efforts.length ? chosen.efforts : agent.efforts) || [];
  const effort = el('select', 'tk-input');
  const defEffort = (chosen && chosen.defaultEffort) || agent.defaultEffort;
  effort.append(Object.assign(el('option', '', defEffort ? tt('defaultModelNamed', { name: defEffort }) : tt('defaultModel')), { value: '' }));
  for (const e of efforts) effort.append(Object.assign(el('option', '', String(e)), { value: e }));
  effort.value = efforts.includes(sel.effort) ? sel.effort : '';
  models.addEventListener('change', () => {
    const m = agent.models.find((x) => x.id === models.value);
    const list = (m && Array.isArray(m.efforts) && m.efforts.length ? m.efforts : agent.efforts) || [];
    onChange({ model: models.value, effort: list.includes(sel.effort) ? sel.effort : '' });
  });
  effort.addEventListener('change', () => onChange({ model: models.value, effort: effort.value }));
  row.append(models);
  if (efforts.length) row.append(effort);
  return row;
}

let open = null;

function hostsOf() {
  if (serverHasTasks() === false) return selfHost() === null ? [] : [selfHost()];
  return pcDevices().filter((d) => d.online && hostHasTasks(d.id) !== false).map((d) => d.id);
}

function reposOf(host) {
  return (state.workspaces || []).filter((w) => w && w.localPath && !isTaskWorkspace(w) && (w.compute === 'local' || !w.compute))
    .filter((w) => {
      const h = isSet(w.hostDeviceId) ? Number(w.hostDeviceId) : selfHost();
      return h === host;
    });
}

export function openNewTaskSheet(prefill = {}) {
  if (open && !open.o.closed) {
    open.focus();
    return open;
  }
  const hosts = hostsOf();
  const first = hosts.includes(Number(prefill.host)) ? Number(prefill.host) : hosts.includes(selfHost()) ? selfHost() : hosts[0] ?? null;
  const s = {
    host: first, wsId: null, base: '', branches: null, branchErr: null, prompt: '', agents: {}, sels: {}, agentList: null,
    agentErr: null, copyEnv: true, fetch: false, busy: false, err: '', advanced: false,
    uncertain: null,  // {request, opId} of the create whose outcome is unknown
  };
  const repos = reposOf(s.host);
  s.wsId = repos.some((w) => w.id === prefill.wsId) ? prefill.wsId : repos[0]?.id ?? null;
  let branchReq = 0;
  let agentReq = 0;

  const o = openOverlay({ title: tt('newTask'), cls: 'tk-new-task', onClose: () => { open = null; } });
  const promptEl = el('textarea', 'tk-input tk-prompt-input');
  promptEl.placeholder = tt('promptPlaceholder');
  promptEl.addEventListener('input', () => { s.prompt = promptEl.value; draw(); });
  promptEl.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      start();
    }
  });
  const form = el('div', 'tk-form');
  const counter = el('div', 'tk-counter');
  const startBtn = button(tt('start'), () => start(), { cls: 'primary', action: 'start' });
  o.foot.append(button(tt('cancel'), () => o.close()), startBtn);
  o.body.append(form, promptEl, counter);

  const ws = () => (state.workspaces || []).find((w) => w && w.id === s.wsId) || null;

  async function loadBranches() {
    const mine = ++branchReq;
    const w = ws();
    const host = s.host;
    s.branches = null;
    s.branchErr = null;
    s.base = '';
    draw();
    if (!w) return;
    try {
      const r = await taskRpc('git.branches', { repo: w.localPath }, host);
      if (mine !== branchReq || s.host !== host || s.wsId !== w.id) return;
      s.branches = r || {};
      s.base = r.current || (Array.isArray(r.branches) && r.branches[0] ? r.branches[0].name : '');
    } catch (e) {
      if (mine !== branchReq) return;
      s.branchErr = e.code || '';
    }
    draw();
  }

  async function loadAgents() {
    const mine = ++agentReq;
    const host = s.host;
    s.agentList = null;
    s.agentErr = null;
    draw();
    try {
      const list = (await loadHostAgents(host)).filter((a) => a && TASK_AGENTS.includes(a.id));
      if (mine !== agentReq) return;
      s.agentList = list;
      const installed = new Set(list.filter((a) => a.installed !== false).map((a) => a.id));
      for (const id of Object.keys(s.agents)) if (!installed.has(id)) delete s.agents[id];
      if (total(s.agents) === 0) {
        const firstInstalled = list.find((a) => a.installed !== false);
        if (firstInstalled) s.agents[firstInstalled.id] = 1;
      }
    } catch (e) {
      if (mine !== agentReq) return;
      s.agentErr = e.code || 'ERR';
    }
    draw();
  }

  function select(options, value, onChange) {
    const sel = el('select', 'tk-input');
    for (const [v, label] of options) sel.append(Object.assign(el('option', '', String(label)), { value: String(v) }));
    sel.value = String(value ?? '');
    sel.addEventListener('change', () => onChange(sel.value));
    return sel;
  }

  function field(label, child) {
    const f = el('div', 'tk-field');
    f.append(el('span', 'tk-field-label', label), child);
    return f;
  }

  function chips() {
    const box = el('div', 'tk-chips');
    if (s.agentErr) {
      box.append(el('span', 'tk-err', tt('listFailed')));
      return box;
    }
    if (!s.agentList) {
      box.append(el('span', 'tk-muted', tt('loading')));
      return box;
    }
    for (const id of TASK_AGENTS) {
      const rec = s.agentList.find((a) => a.id === id);
      const installed = !!rec && rec.installed !== false;
      const n = s.agents[id] || 0;
      const chip = el('div', `tk-agent-chip${n ? ' on' : ''}`);
      chip.dataset.agent = id;
      const name = button(n ? `${agentName(id)} ×${n}` : agentName(id), () => {
        if (s.agents[id]) delete s.agents[id];
        else if (total(s.agents) < MAX_RUNS) s.agents[id] = 1;
        draw();
      }, { disabled: !installed, title: installed ? '' : tt('notInstalled'), action: 'agent' });
      chip.append(name);
      if (n) {
        chip.append(button('−', () => { s.agents[id] = Math.max(1, n - 1); draw(); }, { disabled: n <= 1, action: 'minus' }),
          button('+', () => { s.agents[id] = n + 1; draw(); }, { disabled: total(s.agents) >= MAX_RUNS, action: 'plus' }));
      }
      box.append(chip);
    }
    return box;
  }

  function branchLine() {
    if (!ws()) return el('span');
    if (s.branchErr !== null) return el('div', 'tk-err', s.branchErr === 'NOT_A_REPO' ? tt('notRepoLong') : errText(s.branchErr));
    if (!s.branches) return el('div', 'tk-muted', tt('loading'));
    const names = (s.branches.branches || []).map((b) => b.name);
    const box = el('div');
    box.append(select(names.map((n) => [n, n]), s.base, (v) => { s.base = v; draw(); }));
    if (Number(s.branches.dirtyCount) > 0) box.append(el('div', 'tk-muted', tt('dirtyNotIncluded', { name: ws().name || ws().localPath, n: s.branches.dirtyCount })));
    return box;
  }

  const bytes = () => utf8Bytes(s.prompt);
  const startable = () => !s.busy && !!ws() && !!s.base && s.prompt.trim() !== '' && bytes() <= PROMPT_MAX_BYTES
    && total(s.agents) >= 1 && total(s.agents) <= MAX_RUNS;

  // The repository choices as drawn: the sheet follows the workspace list while it is open.
  const repoChoices = () => JSON.stringify(reposOf(s.host).map((w) => [w.id, w.name || w.localPath]));
  let drawnRepos = '';

  function draw() {
    if (o.closed) return;
    drawnRepos = repoChoices();
    const parts = [];
    if (hosts.length >= 2) {
      parts.push(field(tt('computer'), select(hosts.map((h) => [h, pcDevices().find((d) => d.id === h)?.name || h]), s.host, (v) => {
        s.host = Number(v);
        const list = reposOf(s.host);
        s.wsId = list[0]?.id ?? null;
        loadBranches();
        loadAgents();
      })));
    }
    const repos = reposOf(s.host);
    parts.push(field(tt('repository'), select(repos.map((w) => [w.id, w.name || w.localPath]), s.wsId, (v) => {
      s.wsId = repos.find((w) => String(w.id) === v)?.id ?? v;  // the record's own id, a number or a text
      loadBranches();
    })));
    parts.push(field('base', branchLine()));
    parts.push(field(tt('agents'), chips()));
    for (const id of Object.keys(s.agents)) {
      const rec = s.agentList && s.agentList.find((a) => a.id === id);
      const row = agentModelRow(rec, s.sels[id] || { model: '', effort: '' }, (v) => { s.sels[id] = v; draw(); });
      if (row) parts.push(row);
    }
    const adv = el('details', 'tk-advanced');
    adv.open = s.advanced;
    adv.addEventListener('toggle', () => { s.advanced = adv.open; });
    const opt = (label, key) => {
      const l = el('label', 'tk-check');
      const c = el('input');
      c.type = 'checkbox';
      c.checked = s[key];
      c.addEventListener('change', () => { s[key] = c.checked; });
      l.append(c, el('span', '', label));
      return l;
    };
    adv.append(el('summary', '', tt('advanced')), opt(tt('copyEnv'), 'copyEnv'), opt(tt('fetchFirst'), 'fetch'));
    parts.push(adv);
    form.replaceChildren(...parts);
    counter.textContent = tt('byteCount', { a: fmtNumber(bytes()), d: fmtNumber(PROMPT_MAX_BYTES) });
    counter.classList.toggle('over', bytes() > PROMPT_MAX_BYTES);
    o.status.textContent = s.busy ? tt('opProgress') : s.err;
    startBtn.disabled = !startable();
  }

  async function start() {
    if (!startable()) return;
    const w = ws();
    s.busy = true;
    s.err = '';
    draw();
    const agents = Object.entries(s.agents).map(([id, count]) => {
      const a = { id, count };
      const sel = s.sels[id];
      if (sel && sel.model) a.model = sel.model;
      if (sel && sel.effort) a.effort = sel.effort;
      return a;
    });
    const host = s.host;
    const params = { repo: w.localPath, base: s.base, prompt: s.prompt, agents, copyEnv: s.copyEnv, fetch: s.fetch, workspaceId: w.id };
    const request = { host, params };
    const opId = opIdFor(s.uncertain, request, newOpId);
    s.uncertain = null;
    try {
      const r = await taskRpc('task.create', { opId, ...params }, host);
      o.close();
      openTasksDashboard({ taskId: r && r.task ? r.task.id : null, host });
    } catch (e) {
      s.busy = false;
      s.err = errText(e.code);
      // The host may have made the task: the same request asks again under the same id without
      // making it twice. A refusal made nothing.
      if (isUncertain(e.code)) s.uncertain = { request, opId };
      draw();
    }
  }

  draw();
  loadBranches();
  loadAgents();
  // A repository added, renamed or removed meanwhile: the choices follow; the one picked stays
  // picked while listed (else the first is, with its branches); the prompt and agents stay.
  o.disposer.add(subscribe(() => {
    if (o.closed || repoChoices() === drawnRepos) return;
    if (reposOf(s.host).some((w) => w.id === s.wsId)) draw();
    else {
      s.wsId = reposOf(s.host)[0]?.id ?? null;
      loadBranches();
    }
  }));
  promptEl.focus();
  open = { o, focus: () => promptEl.focus(), state: s };
  return open;
}
