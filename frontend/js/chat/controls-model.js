// Rules of the conversation controls: permission modes, agents, models, effort levels and the
// usage state, all from what the daemon says is possible (`conv.caps`). Nothing is guessed: an
// empty list hides its control. Pure functions; labels go through the catalogue.
import { t } from '../i18n/index.js';
import { agentDisplayName } from '../conv/chat-model.js';

// Permission modes in menu order; a hidden mode is listed only while it is the current one, so a
// dangerous mode cannot be switched on by accident from a chat.
export const CONV_MODES = [
  { id: 'default', label: '매번 물어보기', desc: '매번 승인받고 진행' },
  { id: 'acceptEdits', label: '파일 수정은 자동 허용', desc: '파일 편집은 자동 수락' },
  { id: 'plan', label: '계획만 세우기', desc: '계획만, 변경 안 함' },
  { id: 'auto', label: '자동', desc: '안전한 작업은 자동 진행' },
  { id: 'bypassPermissions', label: '모두 허용', desc: '모든 승인 건너뜀', hidden: true },
  { id: 'dontAsk', label: '묻지 않고 거절', desc: '', hidden: true },
];
const EXTRA_MODE_DESC = { codexDefault: '평소대로 실행', codexPlan: '계획만 세우고 실행하지 않음' };

const str = (v) => (typeof v === 'string' ? v : '');
const modeOf = (id) => CONV_MODES.find((m) => m.id === id) || null;

export function convModeLabel(id) {
  const m = modeOf(id);
  return m ? t(m.label) : str(id);
}

export function convModeDesc(id) {
  const m = modeOf(id);
  if (m) return m.desc ? t(m.desc) : '';
  return Object.hasOwn(EXTRA_MODE_DESC, id) ? t(EXTRA_MODE_DESC[id]) : '';
}

// Menu rows of the mode pill: catalogue modes that are current, or not hidden and allowed.
export function convModeChoices(current, allowed) {
  const ids = (Array.isArray(allowed) ? allowed : []).map((m) => (typeof m === 'string' ? m : str(m?.id))).filter(Boolean);
  const ok = (id) => !ids.length || ids.includes(id);
  const rows = CONV_MODES.filter((m) => m.id === current || (!m.hidden && ok(m.id)))
    .map((m) => ({ id: m.id, label: t(m.label), desc: m.desc ? t(m.desc) : '', on: m.id === current }));
  if (current && !modeOf(current)) rows.push({ id: current, label: current, desc: convModeDesc(current), on: true });
  return rows;
}

// Agents to choose from: only when at least two are available.
export function agentChoices(caps) {
  const rows = (Array.isArray(caps?.agents) ? caps.agents : [])
    .filter((a) => a && str(a.id) && a.available)
    .map((a) => ({ id: a.id, label: agentDisplayName(a.id) || str(a.label) || a.id }));
  return rows.length >= 2 ? rows : [];
}

export function agentCaps(caps, agent) {
  return (Array.isArray(caps?.agents) ? caps.agents : []).find((a) => a && a.id === agent) || null;
}

function modelList(caps, agent) {
  const a = agentCaps(caps, agent);
  const src = Array.isArray(a?.models) && a.models.length ? a.models : (Array.isArray(caps?.models) ? caps.models : []);
  const out = [];
  const seen = new Set();
  for (const e of src) {
    const id = typeof e === 'string' ? e : str(e?.id) || str(e?.value);
    if (!id || seen.has(id)) continue;
    seen.add(id);
    const row = { id, label: (typeof e === 'object' && str(e.label)) || id };
    if (typeof e === 'object' && str(e.hint)) row.hint = e.hint;
    out.push(row);
  }
  return out;
}

// The listed entry of the same family as a full id: the first entry whose id or label (3 letters
// at least) equals one of the id's tokens.
function familyEntry(list, id) {
  const tokens = str(id).toLowerCase().split(/[-_.[\]\s]+/).filter(Boolean);
  return list.find((e) => [e.id, e.label].some((v) => v.length >= 3 && tokens.includes(v.toLowerCase()))) || null;
}

// Model rows; empty when the daemon names no models.
export function modelChoices(caps, agent, current) {
  const list = modelList(caps, agent);
  if (!list.length) return [];
  const cur = str(current);
  let onId = '';
  if (cur) onId = list.some((e) => e.id === cur) ? cur : (familyEntry(list, cur)?.id || '');
  const rows = list.map((e) => ({ ...e, on: e.id === onId }));
  if (cur && !onId) rows.unshift({ id: cur, label: prettyModelId(cur), on: true });
  return rows;
}

const VERSIONED = /^claude-(opus|sonnet|fable|haiku)-(\d+)-(\d{1,2})(?:-(\d{8}))?$/;
const FAMILIES = ['opus', 'sonnet', 'fable', 'haiku'];

// The model menu: the newest version of each family on top, older ones under "더 많은 모델".
export function modelSplit(choices, caps, agent) {
  const def = str(agentCaps(caps, agent)?.defaultModel);
  const rows = Array.isArray(choices) ? choices : [];
  const versioned = rows.filter((r) => VERSIONED.test(r.id));
  if (!versioned.length) {
    return { top: rows.map((r) => ({ ...r, badge: r.id === def ? t('기본값') : '' })), more: [] };
  }
  const merged = new Map();  // family|major|minor -> row
  for (const r of versioned) {
    const [, fam, maj, min] = VERSIONED.exec(r.id);
    const k = `${fam}|${maj}|${min}`;
    const held = merged.get(k);
    if (held) held.on = held.on || r.on;
    else merged.set(k, { ...r, fam, maj: Number(maj), min: Number(min) });
  }
  const defFam = (VERSIONED.exec(def)?.[1]) || FAMILIES.find((f) => def.toLowerCase() === f) || '';
  const top = [];
  const more = [];
  for (const fam of FAMILIES) {
    const list = [...merged.values()].filter((r) => r.fam === fam).sort((a, b) => b.maj - a.maj || b.min - a.min);
    if (!list.length) continue;
    const aliasOn = rows.some((r) => r.on && !VERSIONED.test(r.id) && familyEntry([{ id: fam, label: fam }], r.id));
    const clean = ({ fam: _f, maj: _a, min: _b, ...r }) => r;
    top.push({ ...clean(list[0]), on: list[0].on || aliasOn, badge: fam === defFam ? t('기본값') : '' });
    for (const r of list.slice(1)) more.push({ ...clean(r), badge: '' });
  }
  return { top, more };
}

export function prettyModelId(id) {
  let s = str(id).trim().replace(/\[[^\]]*\]$/, '').replace(/[-@]\d{8}$/, '');
  if (!s.startsWith('claude-')) return s;
  const parts = s.slice('claude-'.length).split('-').filter(Boolean);
  const words = parts.filter((p) => !/^\d+$/.test(p)).map((w) => w[0].toUpperCase() + w.slice(1));
  const nums = parts.filter((p) => /^\d+$/.test(p));
  return [...words, nums.join('.')].filter(Boolean).join(' ');
}

export function modelLabel(id, caps, agent) {
  const list = modelList(caps, agent);
  const hit = list.find((e) => e.id === id) || familyEntry(list, id);
  return hit ? hit.label : prettyModelId(id);
}

const EFFORTS = { low: '낮음', medium: '중간', high: '높음', xhigh: '매우 높음', max: '최대', ultra: '울트라' };

export function effortLabel(id) {
  const k = str(id);
  if (!k) return '';
  return Object.hasOwn(EFFORTS, k) ? t(EFFORTS[k]) : k;
}

const clampPct = (n) => Math.max(0, Math.min(100, Math.round(n)));

function limitLabel(kind) {
  const k = str(kind).toLowerCase();
  if (!k) return t('사용량');
  if (/five|5h|hour/.test(k)) return t('5시간');
  if (/seven|week|7d/.test(k)) return t('주간');
  return kind;
}

// The usage state of a thread record; null when there is nothing to show.
export function usageStatus(thread) {
  if (!thread) return null;
  const u = thread.usage && typeof thread.usage === 'object' ? thread.usage : {};
  const st = { model: str(u.model) || str(thread.model), contextUsed: u.contextTokens ?? null };
  if (Number(u.contextMax) > 0) st.contextMax = Number(u.contextMax);
  if (Number.isFinite(u.contextPct)) st.contextPct = clampPct(u.contextPct);
  else if (Number.isFinite(st.contextUsed) && st.contextMax) st.contextPct = clampPct(st.contextUsed / st.contextMax * 100);
  if (Number.isFinite(u.costUsd)) st.costUsd = u.costUsd;
  st.limits = [];
  const rl = u.rateLimit;
  if (rl && Number.isFinite(rl.utilization)) {
    st.limits.push({
      id: str(rl.kind) || 'rate', label: limitLabel(rl.kind), pct: clampPct(rl.utilization * 100),
      resetsAt: Number.isFinite(rl.resetsAt) ? rl.resetsAt : null,
    });
  }
  if (!st.model && st.contextPct === undefined && !st.limits.length) return null;
  return st;
}
