// The display rules of agent transcripts: which messages show, tool labels and result marks, tool
// runs, diff lines, media references, sizes and times, the slash-command palette and the agents'
// display names. Pure: no page or bridge access; texts go through the catalogue.
import { t } from '../i18n/index.js';

export const CHAT = Object.freeze({
  OUTPUT_CLAMP_LINES: 6,
  PATCH_CLAMP_LINES: 12,
  THINKING_CHARS: 120,
  DRAFT_MAX: 4096,
  CMD_MAX: 60,
  OPEN_FAIL_RETRY_MS: 8000,
  TOOL_GROUP_MIN: 4,
});

const str = (v) => (typeof v === 'string' ? v : '');

// A thinking message shows only with text (the agent mostly sends an empty signature); anything
// else unless it is a diagnostic line.
export function isVisible(m) {
  if (!m) return false;
  if (m.hidden) return false;
  if (m.kind === 'thinking') return str(m.text).trim() !== '';
  return true;
}

export function isResult(m) {
  return !!m && m.kind === 'tool_result' && !!m.result;
}

export function toolLabel(m) {
  const tool = m && m.tool;
  if (!tool) return str(m && m.text) || t('도구');
  if (str(tool.title)) return tool.title;
  const name = str(tool.name) || t('도구');
  return str(tool.path) ? name + ' · ' + tool.path : name;
}

export function resultMark(result) {
  if (!result) return '…';
  return result.ok ? '✓' : '✕';
}

export function resultClass(result) {
  if (!result) return 'pending';
  return result.ok ? 'ok' : 'fail';
}

export function fmtBytes(n) {
  const v = Number(n) || 0;
  if (v >= 1024 * 1024) return (v / (1024 * 1024)).toFixed(1) + 'MB';
  if (v >= 1024) return Math.round(v / 1024) + 'KB';
  return v + 'B';
}

export function resultMeta(result) {
  if (!result) return '';
  const parts = [];
  const lines = Number(result.lines) || 0;
  const bytes = Number(result.bytes) || 0;
  const images = Array.isArray(result.images) ? result.images.length : Number(result.images) || 0;
  if (lines) parts.push(t('{n}줄', { n: lines }));
  if (bytes) parts.push(fmtBytes(bytes));
  if (images) parts.push(t('이미지 {n}', { n: images }));
  return parts.join(' · ');
}

// The first n lines and how many lines are left (0 when the text has at most n lines).
export function clampLines(text, n) {
  const lines = str(text).split('\n');
  if (lines.length <= n) return { text: str(text), rest: 0 };
  return { text: lines.slice(0, n).join('\n'), rest: lines.length - n };
}

// Numbered diff lines of a structured patch: {lines: [{sign, text, num}], more}. A gap line "⋯"
// without a number comes before every hunk but the first.
export function patchLines(patch, limit = 200) {
  const out = [];
  const hunks = patch && Array.isArray(patch.hunks) ? patch.hunks : [];
  for (let h = 0; h < hunks.length; h += 1) {
    const hunk = hunks[h];
    if (h > 0) {
      if (out.length >= limit) return { lines: out, more: true };
      out.push({ sign: 'gap', text: '⋯', num: null });
    }
    let oldN = Number(hunk.oldStart) || 0;
    let newN = Number(hunk.newStart) || 0;
    for (const raw of Array.isArray(hunk.lines) ? hunk.lines : []) {
      if (out.length >= limit) return { lines: out, more: true };
      const line = str(raw);
      const sign = line.charAt(0);
      const text = line.slice(1);
      if (sign === '+') out.push({ sign: '+', text, num: newN++ });
      else if (sign === '-') out.push({ sign: '-', text, num: oldN++ });
      else {
        out.push({ sign: ' ', text, num: newN });
        newN += 1;
        oldN += 1;
      }
    }
  }
  return { lines: out, more: !!(patch && patch.truncated) };
}

function runName(name) {
  const n = str(name);
  if (n === '') return t('도구');
  if (n === 'Bash' || n === 'shell') return t('셸');
  if (['Edit', 'Write', 'MultiEdit', 'apply_patch'].includes(n)) return t('편집');
  if (n === 'Read' || n === 'NotebookRead') return t('읽기');
  if (['Grep', 'Glob', 'Search'].includes(n)) return t('검색');
  if (n.startsWith('mcp__')) return n.split('__')[1] || n;
  return n;
}

// "셸 3 · 편집 2 · 읽기 1 외": the three most frequent display names with their counts.
export function toolRunLabel(names) {
  const counts = new Map();
  for (const name of names || []) {
    const d = runName(name);
    counts.set(d, (counts.get(d) || 0) + 1);
  }
  const order = [...counts.keys()];
  const top = [...order].sort((a, b) => (counts.get(b) - counts.get(a)) || (order.indexOf(a) - order.indexOf(b))).slice(0, 3);
  const text = top.map((d) => d + ' ' + counts.get(d)).join(' · ');
  return counts.size > 3 ? t('{list} 외', { list: text }) : text;
}

const IMAGE_EXT = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'heic', 'heif', 'tif', 'tiff', 'svg']);
const VIDEO_EXT = new Set(['mp4', 'm4v', 'mov', 'webm']);

// {via, kind, name, ext, target} of a media target, or null for an empty one.
export function mediaRefOf(target) {
  const tg = str(target).trim();
  if (tg === '') return null;
  const low = tg.toLowerCase();
  const via = ['http://', 'https://', '//', 'data:'].some((p) => low.startsWith(p)) ? 'url' : 'path';
  const bare = tg.replace(/[?#].*$/s, '').replace(/[/\\]+$/, '');
  const parts = bare.split(/[/\\]/);
  const last = parts[parts.length - 1] || '';
  const dot = last.lastIndexOf('.');
  const ext = dot > 0 ? last.slice(dot + 1).toLowerCase() : '';
  const kind = IMAGE_EXT.has(ext) ? 'image' : VIDEO_EXT.has(ext) ? 'video' : 'file';
  return { via, kind, name: last || tg, ext, target: tg };
}

const AGENT_NAMES = { claude: 'Claude', codex: 'Codex', gemini: 'Gemini' };

export function agentDisplayName(id) {
  const k = str(id).trim().toLowerCase();
  return Object.hasOwn(AGENT_NAMES, k) ? AGENT_NAMES[k] : '';
}

export function composerHasText(text) {
  return /\S/.test(str(text));
}

// The query of the slash-command palette, or null when the text is not a bare command.
export function slashQuery(text) {
  const m = /^[ \t]*\/([A-Za-z0-9:_-]*)$/.exec(str(text));
  return m ? m[1] : null;
}

export function filterCommands(items, query, max = CHAT.CMD_MAX) {
  const list = Array.isArray(items) ? items : [];
  const q = str(query).toLowerCase();
  if (q === '') return list.slice(0, max);
  const name = (it) => str(it && it.name).slice(1).toLowerCase();
  const head = list.filter((it) => name(it).startsWith(q));
  const inner = list.filter((it) => !name(it).startsWith(q) && name(it).includes(q));
  return head.concat(inner).slice(0, max);
}

export function commandBadges(cmd) {
  const out = [];
  if (cmd && cmd.source === 'project') out.push(t('프로젝트'));
  if (cmd && cmd.source === 'user') out.push(t('내 것'));
  if (cmd && cmd.chat === 'dialog') out.push(t('선택 화면'));
  if (cmd && cmd.chat === 'tui') out.push(t('터미널에서'));
  return out;
}

export function fmtTokens(n) {
  const v = Number(n) || 0;
  if (v >= 1000000) return (v / 1000000).toFixed(1).replace(/\.0$/, '') + 'M';
  if (v >= 1000) return Math.round(v / 1000) + 'k';
  return String(v);
}

// The reset time of a usage limit (epoch seconds) against now (milliseconds).
export function fmtReset(resetsAt, now) {
  const at = Number(resetsAt);
  if (!resetsAt || !Number.isFinite(at)) return '';
  const ms = at * 1000 - now;
  if (ms <= 0) return '';
  const min = ms / 60000;
  if (min < 60) return t('{n}분 후 리셋', { n: Math.max(1, Math.floor(min)) });
  if (min < 24 * 60) {
    const h = Math.floor(min / 60);
    const m = Math.floor(min % 60);
    return m === 0 ? t('{h}시간 후 리셋', { h }) : t('{h}시간 {m}분 후 리셋', { h, m });
  }
  return t('{n}일 후 리셋', { n: Math.max(1, Math.round(min / (24 * 60))) });
}

// Rows of label, value and sub-text for the usage details of a thread.
//   usage: {used, max, pct, limits: [{label, pct, resetsAt}], costUsd}
export function statusDetail(usage, now) {
  const rows = [];
  const u = usage || {};
  const usedKnown = Number.isFinite(Number(u.used)) && u.used !== null && u.used !== undefined;
  const pctKnown = Number.isFinite(Number(u.pct)) && u.pct !== null && u.pct !== undefined;
  if (usedKnown || pctKnown) {
    let value = usedKnown ? fmtTokens(u.used) : '';
    if (usedKnown && Number(u.max) > 0) value += ' / ' + fmtTokens(u.max);
    if (pctKnown) value += (value ? ' ' : '') + '(' + Math.round(Number(u.pct)) + '%)';
    rows.push({ label: t('컨텍스트'), value, sub: '' });
  }
  for (const lim of Array.isArray(u.limits) ? u.limits : []) {
    if (!Number.isFinite(Number(lim && lim.pct)) || lim.pct === null) continue;
    rows.push({ label: t('{label} 한도', { label: str(lim.label) }), value: Math.round(Number(lim.pct)) + '%', sub: fmtReset(lim.resetsAt, now) });
  }
  if (Number.isFinite(Number(u.costUsd)) && u.costUsd !== null && u.costUsd !== undefined) {
    rows.push({ label: t('이번 세션'), value: '$' + Number(u.costUsd).toFixed(2), sub: '' });
  }
  return rows;
}

export function remainMs(deadline, now) {
  return Math.max(0, Number(deadline) - now);
}

// "m:ss", the seconds rounded up (the approval cards' countdown).
export function fmtRemain(ms) {
  const s = Math.ceil(Math.max(0, Number(ms) || 0) / 1000);
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}
