// The rules of the one-line instruction plan and the keep-awake card. Pure: no imports, plain data
// in and out, so another client checks the same rules against the same fixtures.

export const PLAN_AGENTS = Object.freeze(['claude', 'codex', 'gemini']);
export const PLAN_MAX_RUNS = 4;
export const PLAN_PROMPT_MAX_BYTES = 30000;

const asList = (v) => (Array.isArray(v) ? v : []);
const isSet = (v) => v !== null && v !== undefined;

// UTF-8 bytes of a text (a lone surrogate counts as the three bytes of its replacement).
export function utf8Bytes(s) {
  let n = 0;
  const text = String(s ?? '');
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i += 1;
    } else n += 3;
  }
  return n;
}

function agentCounts(list) {
  const out = {};
  for (const a of asList(list)) {
    if (!a || !PLAN_AGENTS.includes(a.id)) continue;
    const c = Math.floor(Number(a.count));
    out[a.id] = Number.isFinite(c) && c >= 1 ? c : 1;
  }
  return out;
}

const hostNum = (v) => (isSet(v) && v !== '' && Number.isFinite(Number(v)) ? Number(v) : null);

export function normalizePlan(plan) {
  if (!plan || typeof plan !== 'object') return null;
  return {
    ...plan,
    tasks: asList(plan.tasks).map((t, i) => ({
      key: `t${i}`, host: hostNum(t && t.host), workspaceId: isSet(t && t.workspaceId) ? t.workspaceId : null,
      repo: (t && t.repo) ?? '', subdir: (t && t.subdir) ?? '', base: (t && t.base) ?? '', title: (t && t.title) ?? '',
      prompt: (t && t.prompt) ?? '', why: (t && t.why) ?? '', agents: agentCounts(t && t.agents),
    })),
    automations: asList(plan.automations).map((a, i) => ({
      key: `a${i}`, host: hostNum(a && a.host), draft: (a && a.draft) ?? null, why: (a && a.why) ?? '', include: true,
    })),
    questions: asList(plan.questions).slice(0, 3),
  };
}

const sumValues = (m) => Object.values(m || {}).reduce((a, b) => a + (Number(b) || 0), 0);

export function planRunTotal(plan) {
  if (!plan) return 0;
  return asList(plan.tasks).reduce((n, t) => n + sumValues(t && t.agents), 0);
}

export function planStartable(plan) {
  if (!plan) return false;
  const tasks = asList(plan.tasks);
  const included = asList(plan.automations).filter((a) => a && a.include);
  if (tasks.length === 0 && included.length === 0) return false;
  if (planRunTotal(plan) > PLAN_MAX_RUNS) return false;
  for (const t of tasks) {
    if (!t || !isSet(t.workspaceId) || t.workspaceId === '') return false;
    if (sumValues(t.agents) < 1) return false;
    if (typeof t.prompt !== 'string' || t.prompt.trim() === '') return false;
    if (utf8Bytes(t.prompt) > PLAN_PROMPT_MAX_BYTES) return false;
  }
  return true;
}

export function fallbackKey(planner) {
  if (!planner || planner.mode !== 'fallback') return null;
  if (planner.fallbackReason === 'PLANNER_UNAVAILABLE') return 'fallbackNoAgent';
  if (planner.fallbackReason === 'PLANNER_TIMEOUT') return 'fallbackTimeout';
  return 'fallbackFailed';
}

export function pickPlannerHost(hosts, activeId) {
  const list = asList(hosts).map(Number).filter(Number.isFinite);
  if (list.length === 0) return null;
  const active = Number(activeId);
  return isSet(activeId) && list.includes(active) ? active : list[0];
}

export function powerStatusKeys(status) {
  const s = status || {};
  const out = [];
  const reasons = asList(s.reasons);
  if (s.active) {
    const tasks = reasons.filter((r) => typeof r === 'string' && r.startsWith('task:')).length;
    out.push({ key: 'awakeStatus', vars: { n: tasks || reasons.length }, kind: 'ok' });
  } else {
    out.push({ key: 'asleepAllowed', vars: {}, kind: 'muted' });
  }
  if (s.setup === 'pending') out.push({ key: 'setupPending', vars: {}, kind: 'warn' });
  if (s.lidClosed && s.lidBlocked === 'battery') out.push({ key: 'onBattery', vars: {}, kind: 'warn' });
  if (s.lidClosed && s.lidBlocked === 'sudo') out.push({ code: 'POWER_SUDO_MISSING', kind: 'err' });
  if (s.setup === 'failed' && s.setupError) {
    const e = s.setupError;
    out.push({ code: typeof e === 'object' && e.code ? String(e.code) : String(e), kind: 'err' });
  }
  return out;
}
