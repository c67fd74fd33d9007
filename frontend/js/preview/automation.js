// The "browser.*" commands by which agents drive a workspace's preview: they inject the page
// agent and evaluate calls to it. Changing operations run only on pages served from this
// computer's loopback addresses, checked before the call and again inside the evaluated script,
// so that a navigation between the two cannot hand an outside site to the agent. The rules are
// pure; the page access comes in through `deps`.
import { t } from '../i18n/index.js';
import { userErrorText } from '../core/error-text.js';
import { PAGE_AGENT_JS } from './page-agent.js';

export const LOCAL_HOSTS = Object.freeze(['localhost', '127.0.0.1', '[::1]', '::1']);
const WAIT_MAX_MS = 25_000;
const WAIT_STEP_MS = 500;

const num = (v) => typeof v === 'number' && Number.isFinite(v);
const text = (v) => (v === undefined || v === null ? '' : String(v));
const lit = (v) => JSON.stringify(text(v));

// Whether an operation changes the page (and so needs a local page).
export function isChanging(op, params = {}) {
  if (op === 'wait') return !!params.js;
  return ['click', 'type', 'fill', 'eval', 'press'].includes(op);
}

export function hostOf(url) {
  try { return new URL(String(url)).hostname.toLowerCase(); } catch (_) { return ''; }
}

export const isLocalPage = (url) => LOCAL_HOSTS.includes(hostOf(url));

export function refusal(url) {
  return t('로컬(localhost) 페이지가 아니어서 조작 거부: {url}', { url: url ? String(url) : t('(URL 없음)') });
}

// The script that runs one agent call and answers JSON text of {ok, result} or {ok: false,
// error}. With `guard`, the page's own host name is checked first.
export function wrapCall(expression, guard) {
  const mark = '\u0000';
  const [head, tail] = refusal(mark).split(mark);
  const check = guard
    ? `if (!${JSON.stringify(LOCAL_HOSTS)}.includes(location.hostname)) ` +
      `throw new Error(${JSON.stringify(head)} + location.href + ${JSON.stringify(tail ?? '')});\n`
    : '';
  return `(() => { try {\n${check}const a = window.__hvnAgent;\nreturn JSON.stringify({ ok: true, result: (${expression}) });\n` +
    `} catch (e) { return JSON.stringify({ ok: false, error: String(e && e.message !== undefined ? e.message : e) }); } })()`;
}

// The agent expression of an operation, or null for operations that are not agent calls.
export function agentExpression(op, p) {
  const target = p.target ?? p.ref ?? p.selector;
  switch (op) {
    case 'snapshot': return 'a.snapshot()';
    case 'click':
      return num(p.x) && num(p.y) ? `a.click(${lit(target)}, ${p.x}, ${p.y})` : `a.click(${lit(target)})`;
    case 'scroll': {
      const spec = { target: text(target) };
      for (const k of ['x', 'y', 'dx', 'dy']) if (num(p[k])) spec[k] = p[k];
      return `a.scroll(${JSON.stringify(spec)})`;
    }
    case 'press': {
      let modifiers = [];
      if (Array.isArray(p.modifiers)) modifiers = p.modifiers.map(text);
      else if (typeof p.mod === 'string' && p.mod) modifiers = p.mod.split(',').map((s) => s.trim()).filter(Boolean);
      const spec = { key: text(p.key), target: text(p.target ?? p.selector), modifiers };
      if (p.text !== undefined && p.text !== null) spec.text = text(p.text);
      return `a.press(${JSON.stringify(spec)})`;
    }
    case 'type': return `a.type(${lit(target)}, ${lit(p.text)})`;
    case 'fill': return `a.fill(${lit(target)}, ${lit(p.value ?? p.text)})`;
    case 'eval': return `a.eval(${lit(p.js ?? p.code)})`;
    case 'get': return `a.get(${lit(p.what ?? 'text')}, ${lit(p.selector)})`;
    case 'wait': return `a.wait(${JSON.stringify({ selector: text(p.selector), text: text(p.text), js: text(p.js) })})`;
    default: return null;
  }
}

export function waitDeadline(timeoutMs, now) {
  const ms = num(timeoutMs) && timeoutMs > 0 ? Math.min(timeoutMs, WAIT_MAX_MS) : WAIT_MAX_MS;
  return now + ms;
}

export function logLimit(limit, dflt, max) {
  const n = num(limit) && limit > 0 ? limit : dflt;
  return Math.max(1, Math.min(n, max));
}

// An agent's pattern is matched against text the page wrote, off the page's thread (`match`, a
// worker with a time limit); the pattern and the part of each entry it sees are capped.
export const PATTERN_MAX = 1000;
export const ENTRY_TEXT_MAX = 4000;

// The pattern to match, or null for none; throws for an over-long or invalid one.
export function checkPattern(pattern) {
  if (pattern === undefined || pattern === null || pattern === '') return null;
  const src = String(pattern);
  if (src.length > PATTERN_MAX) throw new Error(t('pattern이 너무 길어요(최대 {max}자)', { max: PATTERN_MAX }));
  try {
    new RegExp(src);  // compiling is cheap; only matching can run away
  } catch (_) {
    throw new Error(t('pattern 정규식 오류: {pattern}', { pattern: src }));
  }
  return src;
}

// The entries whose text matches the pattern, through `match(pattern, texts)` → booleans.
async function byPattern(list, pattern, field, match) {
  const src = checkPattern(pattern);
  if (src === null) return list;
  const hits = await match(src, list.map((e) => text(e[field]).slice(0, ENTRY_TEXT_MAX)));
  return list.filter((_, i) => hits[i] === true);
}

// Console entries kept by level and pattern, the last `limit`.
export async function filterConsole(entries, p, match) {
  const list = (Array.isArray(entries) ? entries : []).filter((e) => e &&
    (p.level === undefined || p.level === null || p.level === '' || e.lv === p.level));
  return (await byPattern(list, p.pattern, 'msg', match)).slice(-logLimit(p.limit, 100, 500));
}

function statusMatch(e, status) {
  if (status === undefined || status === null || status === '') return true;
  const s = Number(e.s);
  if (status === '4xx') return s >= 400 && s <= 499;
  if (status === '5xx') return s >= 500 && s <= 599;
  if (status === 'err') return s === 0 || !!e.err;
  return s === Number(status);
}

export async function filterNetwork(entries, p, match) {
  const list = (Array.isArray(entries) ? entries : []).filter((e) => e && statusMatch(e, p.status));
  return (await byPattern(list, p.pattern, 'u', match)).slice(-logLimit(p.limit, 50, 300));
}

function parseList(raw) {
  try {
    const v = JSON.parse(String(raw));
    return Array.isArray(v) ? v : [];
  } catch (_) {
    return [];
  }
}

// deps: surfaceId(params) → preview id (throws the "no preview" texts), info(id) → {url},
// evalJs(id, js) → text, screenshot(id) → base64, sleep(ms), now(), match(pattern, texts) →
// booleans (off the page's thread, with a time limit).
export async function handleBrowserCommand(op, params, deps) {
  const p = params && typeof params === 'object' ? params : {};
  try {
    const id = await deps.surfaceId(p);
    const guard = isChanging(op, p);
    if (guard) {
      let url = '';
      try { url = text((await deps.info(id))?.url); } catch (_) { url = ''; }
      if (!isLocalPage(url)) throw new Error(refusal(url));
    }
    const agentCall = async (expression) => {
      await deps.evalJs(id, PAGE_AGENT_JS);
      const raw = text(await deps.evalJs(id, wrapCall(expression, guard)));
      let answer;
      try { answer = JSON.parse(raw); } catch (_) { throw new Error(t('에이전트 응답 파싱 실패: {text}', { text: raw.slice(0, 200) })); }
      if (!answer || answer.ok !== true) throw new Error(answer && answer.error ? String(answer.error) : t('에이전트 실행 실패'));
      return answer.result;
    };
    if (op === 'wait') {
      const deadline = waitDeadline(p.timeoutMs, deps.now());
      const expr = agentExpression('wait', p);
      for (;;) {
        let ready = false;
        try { ready = (await agentCall(expr))?.ready === true; } catch (_) { ready = false; }
        if (ready) return { ok: true, result: { ready: true } };
        if (deps.now() >= deadline) return { ok: true, result: { ready: false, timeout: true } };
        await deps.sleep(WAIT_STEP_MS);
      }
    }
    if (op === 'screenshot') return { ok: true, result: { format: 'jpeg', base64: text(await deps.screenshot(id)) } };
    if (op === 'console' || op === 'network') {
      const name = op === 'console' ? '__hvnConsole' : '__hvnNet';
      if (p.clear) {
        await deps.evalJs(id, `(() => { if (window.${name}) window.${name}.clear(); return 'ok'; })()`);
        return { ok: true, result: { cleared: true } };
      }
      const raw = await deps.evalJs(id, `(() => JSON.stringify(window.${name} ? window.${name}.dump() : []))()`);
      const entries = op === 'console' ? await filterConsole(parseList(raw), p, deps.match)
        : await filterNetwork(parseList(raw), p, deps.match);
      return { ok: true, result: { entries, device: 'pc' } };
    }
    const expr = agentExpression(op, p);
    if (expr === null) return { ok: false, error: t('알 수 없는 browser 명령: {op}', { op: text(op) }) };
    return { ok: true, result: await agentCall(expr) };
  } catch (e) {
    // A native call rejects with its own text (Korean, or a transport error): worded for the
    // reader; the page's own failures are already worded.
    if (typeof e === 'string') return { ok: false, error: userErrorText(e, { where: 'browser.' + text(op) }) };
    return { ok: false, error: String(e && e.message !== undefined ? e.message : e) };
  }
}
