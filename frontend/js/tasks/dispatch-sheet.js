// The one-line instruction sheet: a sentence, every online computer's catalogue, a plan made by one
// computer's agent, shown for editing, and the planned tasks created one after another when the
// user starts them. Nothing starts by itself; every create keeps its own operation id across an
// uncertain failure, as long as the task is sent again unchanged.
import { el } from '../core/dom.js';
import { tt, errText } from '../text/tasks.js';
import { at } from '../text/auto.js';
import { taskRpc, newOpId } from './tasks-api.js';
import { isUncertain, opIdFor } from './tasks-model.js';
import { autoRpc, hostHasDispatch } from './automations-api.js';
import {
  normalizePlan, planStartable, planRunTotal, fallbackKey, pickPlannerHost, utf8Bytes, PLAN_MAX_RUNS,
} from './automations-model.js';
import { pcDevices, activeHost, openTasksDashboard, agentName, toast } from './tasks-view.js';
import { loadHostAgents, agentModelRow, TASK_AGENTS, INSTRUCTION_MAX_BYTES } from './new-task-sheet.js';
import { button, openOverlay } from './task-ui.js';

const POLL_MS = 2000;
const DEADLINE_MS = 120000;

let open = null;

export function onDispatchChanged({ planId } = {}) {
  if (open) open.wake(planId);
}

export function openDispatchSheet({ text = '' } = {}) {
  if (open && !open.o.closed) {
    open.focus();
    return open;
  }
  const hosts = pcDevices().filter((d) => d.online && hostHasDispatch(d.id) !== false);
  if (hosts.length === 0) {
    toast(at('noHosts'));
    return null;
  }
  const s = {
    phase: 'input', text, collected: 0, total: 0, catalogs: [], failedHosts: [], planner: { host: pickPlannerHost(hosts.map((d) => d.id), activeHost()), agent: '' },
    planId: null, planOpId: null, plan: null, err: '', startOps: {}, done: {}, pref: { agent: '', model: '', effort: '' }, prefAgents: [],
  };
  let runNo = 0;
  let wakeFn = null;
  const o = openOverlay({ title: at('sheetTitle'), cls: 'tk-dispatch', onClose: () => { runNo += 1; open = null; } });
  const input = el('textarea', 'tk-input');
  input.placeholder = at('placeholder');
  input.value = text;
  input.addEventListener('input', () => { s.text = input.value; draw(); });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      if (s.phase === 'plan' && planStartable(s.plan)) start();
      else plan();
    }
  });
  const ai = el('div', 'tk-chips');
  const planBox = el('div', 'tk-plan');
  const planBtn = button(at('plan'), () => plan(), { action: 'plan' });
  const startBtn = button(at('start'), () => start(), { cls: 'primary', action: 'start' });
  o.body.append(input, ai, planBox);
  o.foot.append(button(tt('cancel'), () => o.close()), planBtn, startBtn);

  const busy = () => ['collecting', 'planning', 'starting'].includes(s.phase);
  const instructionOk = () => {
    const n = utf8Bytes(s.text.trim());
    return n >= 1 && n <= INSTRUCTION_MAX_BYTES;
  };

  loadHostAgents(s.planner.host).then((list) => {
    s.prefAgents = list.filter((a) => a && TASK_AGENTS.includes(a.id) && a.installed !== false);
    draw();
  }, () => {});

  function drawAi() {
    const tiles = [['', at('auto')], ...s.prefAgents.map((a) => [a.id, a.name || agentName(a.id)])];
    const nodes = tiles.map(([id, label]) => {
      const b = button(label, () => { s.pref = { agent: id, model: '', effort: '' }; draw(); }, { cls: s.pref.agent === id ? 'on' : '', action: 'ai' });
      return b;
    });
    const rec = s.prefAgents.find((a) => a.id === s.pref.agent);
    const row = rec ? agentModelRow(rec, s.pref, (v) => { Object.assign(s.pref, v); draw(); }, { noName: true }) : null;
    ai.replaceChildren(...nodes, ...(row ? [row] : []));
  }

  function catalogOf(host) {
    return s.catalogs.find((c) => Number(c.host) === Number(host)) || null;
  }

  function taskEl(task) {
    const box = el('div', 'tk-plan-task');
    box.dataset.key = task.key;
    box.append(el('div', 'tk-plan-title', task.title || [...task.prompt].slice(0, 60).join('')));
    if (s.catalogs.length >= 2) {
      const pick = el('select', 'tk-input');
      for (const c of s.catalogs) pick.append(Object.assign(el('option', '', String(c.hostName || c.host)), { value: String(c.host) }));
      pick.value = String(task.host);
      pick.addEventListener('change', () => {
        task.host = Number(pick.value);
        const wss = (catalogOf(task.host) || {}).workspaces || [];
        task.workspaceId = wss.length === 1 ? wss[0].id : null;
        task.subdir = '';
        const installed = new Set(((catalogOf(task.host) || {}).agents || []).filter((a) => a.installed !== false).map((a) => a.id));
        for (const id of Object.keys(task.agents)) if (!installed.has(id)) delete task.agents[id];
        if (!Object.keys(task.agents).length) {
          const first = TASK_AGENTS.find((id) => installed.has(id));
          if (first) task.agents[first] = 1;
        }
        draw();
      });
      box.append(pick);
    }
    const repo = el('select', `tk-input${task.workspaceId ? '' : ' missing'}`);
    if (!task.workspaceId) repo.append(Object.assign(el('option', '', at('pickRepo')), { value: '' }));
    const wss = (catalogOf(task.host) || {}).workspaces || [];
    for (const w of wss) repo.append(Object.assign(el('option', '', String(w.name || w.path)), { value: String(w.id) }));
    repo.value = task.workspaceId ? String(task.workspaceId) : '';
    repo.addEventListener('change', () => {
      const w = wss.find((x) => String(x.id) === repo.value);
      task.workspaceId = w ? w.id : null;
      if (task.subdir && !(w && Array.isArray(w.topDirs) && w.topDirs.includes(task.subdir))) task.subdir = '';
      draw();
    });
    box.append(repo);
    if (task.subdir) box.append(el('div', 'tk-muted', task.subdir));
    const chips = el('div', 'tk-chips');
    const installed = ((catalogOf(task.host) || {}).agents || []).filter((a) => TASK_AGENTS.includes(a.id) && a.installed !== false);
    for (const a of installed) {
      const n = task.agents[a.id] || 0;
      // A chosen agent's run count goes down to 1 and up while the plan's total is below the limit.
      const chip = el('div', `tk-agent-chip${n ? ' on' : ''}`);
      chip.dataset.agent = a.id;
      chip.append(button(n ? `${agentName(a.id)} ×${n}` : agentName(a.id), () => {
        if (n) delete task.agents[a.id];
        else if (planRunTotal(s.plan) < PLAN_MAX_RUNS) task.agents[a.id] = 1;
        draw();
      }, { cls: n ? 'on' : '', action: 'agent' }));
      if (n) {
        chip.append(button('−', () => { task.agents[a.id] = Math.max(1, n - 1); draw(); }, { disabled: n <= 1, action: 'minus' }),
          button('+', () => { if (planRunTotal(s.plan) < PLAN_MAX_RUNS) task.agents[a.id] = n + 1; draw(); },
            { disabled: planRunTotal(s.plan) >= PLAN_MAX_RUNS, action: 'plus' }));
      }
      chips.append(chip);
    }
    box.append(chips);
    const det = el('details', 'tk-prompt');
    const area = el('textarea', 'tk-input');
    area.value = task.prompt;
    area.addEventListener('input', () => { task.prompt = area.value; startBtn.disabled = !(s.phase === 'plan' && planStartable(s.plan)); });
    det.append(el('summary', '', at('prompt')), area);
    box.append(det);
    if (task.why) box.append(el('div', 'tk-muted', String(task.why)));
    return box;
  }

  function drawPlan() {
    const nodes = [];
    for (const name of s.failedHosts) nodes.push(el('div', 'tk-warn', at('hostFailed', { name })));
    if (s.plan) {
      const fb = fallbackKey(s.plan.planner);
      if (fb) {
        const line = el('div', 'tk-fallback');
        line.append(el('span', 'tk-chip', at('simpleMatch')), el('span', '', at(fb)));
        nodes.push(line);
      }
      if (s.plan.questions.length) {
        nodes.push(el('div', 'tk-field-label', at('questions')));
        for (const q of s.plan.questions) nodes.push(el('div', 'tk-question', String(typeof q === 'string' ? q : q && q.text ? q.text : '')));
      }
      if (s.plan.summary) nodes.push(el('p', '', String(s.plan.summary)));
      if (s.plan.tasks.length) nodes.push(el('div', 'tk-field-label', at('tasks')));
      for (const task of s.plan.tasks) if (!s.done[task.key]) nodes.push(taskEl(task));
    }
    planBox.replaceChildren(...nodes);
  }

  function draw() {
    if (o.closed) return;
    drawAi();
    if (s.phase !== 'starting') drawPlan();
    planBtn.textContent = s.plan ? at('replan') : at('plan');
    planBtn.disabled = busy() || !instructionOk();
    startBtn.disabled = !(s.phase === 'plan' && planStartable(s.plan));
    let status = s.err;
    if (s.phase === 'collecting') status = at('collecting', { n: s.collected, d: s.total });
    else if (s.phase === 'planning') status = s.planner.agent ? at('planningWith', { agent: agentName(s.planner.agent) }) : at('planning');
    else if (s.phase === 'starting') status = at('starting');
    o.status.textContent = status;
  }

  const sleep = (ms, mine) => new Promise((res) => {
    const timer = setTimeout(res, ms);
    wakeFn = (planId) => {
      if (mine === runNo && (planId === undefined || planId === null || planId === s.planId)) {
        clearTimeout(timer);
        res();
      }
    };
  });

  const back = (code) => {
    s.phase = s.plan ? 'plan' : 'input';
    s.err = errText(code);
    draw();
  };

  async function plan() {
    if (busy() || !instructionOk()) return;
    const mine = ++runNo;
    s.phase = 'collecting';
    s.err = '';
    s.collected = 0;
    s.total = hosts.length;
    s.failedHosts = [];
    draw();
    const results = await Promise.all(hosts.map(async (d) => {
      try {
        const c = await autoRpc('dispatch.catalog', {}, d.id);
        return { ...(c || {}), host: d.id, hostName: d.name || String(d.id) };
      } catch (_) {
        s.failedHosts.push(d.name || String(d.id));
        return null;
      } finally {
        if (mine === runNo) { s.collected += 1; draw(); }
      }
    }));
    if (mine !== runNo) return;
    s.catalogs = results.filter(Boolean);
    s.phase = 'planning';
    s.planOpId = newOpId();
    draw();
    const prefer = {};
    if (s.pref.agent) {
      prefer.agent = s.pref.agent;
      if (s.pref.model) prefer.model = s.pref.model;
      if (s.pref.effort) prefer.effort = s.pref.effort;
    }
    try {
      const r = await autoRpc('dispatch.plan', { opId: s.planOpId, instruction: s.text.trim(), catalog: { hosts: s.catalogs }, prefer }, s.planner.host);
      if (mine !== runNo) return;
      s.planId = r && r.planId;
      s.planner.agent = (r && r.planner && r.planner.agent) || '';
    } catch (e) {
      if (mine !== runNo) return;
      s.phase = 'input';
      s.err = errText(e.code);
      draw();
      return;
    }
    draw();
    const until = Date.now() + DEADLINE_MS;
    while (mine === runNo && !o.closed) {
      if (Date.now() >= until) return back('TIMEOUT');
      try {
        const g = await autoRpc('dispatch.get', { planId: s.planId }, s.planner.host);
        if (mine !== runNo) return;
        if (g && g.state === 'done' && g.plan) {
          s.plan = normalizePlan(g.plan);
          s.done = {};
          s.startOps = {};
          s.phase = 'plan';
          s.err = '';
          draw();
          return;
        }
        if (g && g.state === 'failed') return back((g.error && g.error.code) || '');
      } catch (e) {
        if (mine !== runNo) return;
        if (e.code && e.code !== 'TIMEOUT') return back(e.code);
      }
      await sleep(POLL_MS, mine);
    }
  }

  async function start() {
    if (s.phase !== 'plan' || !planStartable(s.plan)) return;
    s.phase = 'starting';
    s.err = '';
    draw();
    let firstDone = Object.values(s.done)[0] || null;
    for (const task of s.plan.tasks) {
      if (s.done[task.key]) continue;
      const cat = catalogOf(task.host) || {};
      const w = (cat.workspaces || []).find((x) => String(x.id) === String(task.workspaceId)) || null;
      const agents = Object.entries(task.agents).map(([id, count]) => {
        const a = { id, count };
        if (id === s.pref.agent && s.pref.model) a.model = s.pref.model;
        if (id === s.pref.agent && s.pref.effort) a.effort = s.pref.effort;
        return a;
      });
      const params = {
        repo: (w && w.path) || task.repo, base: task.base || (w && w.branch) || '', prompt: task.prompt,
        title: task.title, agents, copyEnv: true, fetch: false, workspaceId: task.workspaceId, origin: { kind: 'dispatch', planId: s.planId },
      };
      if (task.subdir) params.subdir = task.subdir;
      // The id of a create whose outcome is unknown goes again only with the same task unchanged.
      const request = { host: task.host, params };
      const opId = opIdFor(s.startOps[task.key], request, newOpId);
      delete s.startOps[task.key];
      try {
        const r = await taskRpc('task.create', { opId, ...params }, task.host);
        s.done[task.key] = { taskId: r && r.task ? r.task.id : null, host: task.host };
        firstDone ||= s.done[task.key];
      } catch (e) {
        if (isUncertain(e.code)) s.startOps[task.key] = { request, opId };
        s.phase = 'plan';
        s.err = errText(e.code);
        draw();
        return;
      }
    }
    o.close();
    openTasksDashboard(firstDone ? { taskId: firstDone.taskId, host: firstDone.host } : {});
  }

  draw();
  input.focus();
  open = { o, focus: () => input.focus(), wake: (planId) => wakeFn && wakeFn(planId), state: s };
  return open;
}
