// The palette's matching and ranking. Every score is an integer and every tie has a fixed order, so
// the same input ranks the same rows the same way on every device that uses this rule. Pure.

export const MODE_FILE = 'file';
export const MODE_COMMAND = 'command';

// "> term" searches the commands; anything else the files (and tabs and agents).
export function parseQuery(input) {
  const text = String(input ?? '');
  const lead = text.replace(/^\s+/, '');
  if (lead.startsWith('>')) return { mode: MODE_COMMAND, term: lead.slice(1).trim() };
  return { mode: MODE_FILE, term: text.trim() };
}

const SEPARATORS = new Set(['/', '-', '_', '.', ' ', '\\']);
const isAsciiUpper = (c) => c >= 'A' && c <= 'Z';
const isAsciiLower = (c) => c >= 'a' && c <= 'z';

export function isWordStart(text, lower, i) {
  if (i === 0) return true;
  if (SEPARATORS.has(lower[i - 1])) return true;
  return isAsciiUpper(text[i]) && isAsciiLower(text[i - 1]);
}

const FOLLOW = 8;
const SCATTER = 1;
const WORD_START = 6;
const LEAD_CAP = 20;

// Greedy in-order match of the term's characters (blanks skipped); null when one is missing.
export function fuzzyScore(text, term) {
  const src = String(text ?? '');
  const lower = src.toLowerCase();
  const q = String(term ?? '').toLowerCase();
  if (q === '') return 0;
  let score = 0;
  let prev = -2;
  let first = -1;
  for (const ch of q) {
    if (ch === ' ') continue;
    const at = lower.indexOf(ch, prev + 1);
    if (at < 0) return null;
    if (first < 0) first = at;
    score += at === prev + 1 ? FOLLOW : SCATTER;
    if (isWordStart(src, lower, at)) score += WORD_START;
    prev = at;
  }
  if (first < 0) return 0;
  return score - Math.min(first, LEAD_CAP);
}

const BASE_BONUS = 12;

export function scorePath(path, term) {
  const p = String(path ?? '');
  const cut = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  const base = p.slice(cut + 1) || p;
  const b = fuzzyScore(base, term);
  const f = fuzzyScore(p, term);
  if (b === null && f === null) return null;
  if (b === null) return f;
  if (f === null) return b + BASE_BONUS;
  return Math.max(b + BASE_BONUS, f);
}

const KEYWORD_PENALTY = 30;

export function scoreLabeled(label, keywords, term) {
  if (String(term ?? '') === '') return 0;
  const s = fuzzyScore(label, term);
  if (s !== null) return s;
  const k = fuzzyScore(keywords ?? '', term);
  return k === null ? null : k - KEYWORD_PENALTY;
}

const codeUnitOrder = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

// Higher score first, then the shorter sort key, then the sort key by code units; a new list.
export function rankByScore(rows) {
  return rows.slice().sort((a, b) => (b.score - a.score)
    || (String(a.sortKey).length - String(b.sortKey).length)
    || codeUnitOrder(String(a.sortKey), String(b.sortKey)));
}

export function rankRows(rows, term, limit = 50) {
  if (String(term ?? '').trim() === '') return rows.slice(0, limit);
  return rankByScore(rows).slice(0, limit);
}

export function rankPaths(paths, term, limit = 50) {
  if (String(term ?? '').trim() === '') return paths.slice(0, limit);
  const rows = [];
  for (const path of paths) {
    const score = scorePath(path, term);
    if (score !== null) rows.push({ path, score, sortKey: path });
  }
  return rankByScore(rows).slice(0, limit).map((r) => r.path);
}
