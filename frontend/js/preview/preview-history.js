// The address bar's visit history, kept per account and workspace in a file of the workspace's
// host computer (so every device of the account sees the same list), and the search suggestions.
// The ranking and the file's name are pure rules; the rest reads and writes through the bridge.
import { api } from '../core/api.js';
import { state } from '../core/store.js';
import { SEARCH_URL } from './smart-url.js';

export const HISTORY_MAX = 300;
const CACHE_MS = 15_000;
const HISTORY_DIR = '.halvane/preview-history';

// The workspace's home-relative path with every run of non-word characters made one "-".
export function historySlug(localPath) {
  const slug = String(localPath ?? '').replace(/\W+/g, '-').replace(/^-+|-+$/g, '');
  return slug || 'root';
}

export function historyFile(accountId, localPath) {
  const who = accountId === null || accountId === undefined || accountId === '' ? 'anon' : String(accountId);
  return `${HISTORY_DIR}/u${who}--${historySlug(localPath)}.json`;
}

// The list after a visit: the address's entry in front with one more visit, the new title and
// favicon (else the old ones), at most HISTORY_MAX entries.
export function withVisit(entries, { url, title, favicon }, now) {
  const list = Array.isArray(entries) ? entries : [];
  const old = list.find((e) => e && e.u === url);
  const entry = {
    u: url,
    t: title || (old && old.t) || '',
    f: favicon || (old && old.f) || '',
    n: ((old && Number(old.n)) || 0) + 1,
    ts: now,
  };
  return [entry, ...list.filter((e) => e && e.u !== url)].slice(0, HISTORY_MAX);
}

// Entries matching a query, best first: 3 when the address without scheme and "www." starts with
// it, 2 when the address or title contains it; then by visits and last visit.
export function rankHistory(entries, query, limit = 5) {
  const q = String(query ?? '').trim().toLowerCase();
  const scored = [];
  for (const e of Array.isArray(entries) ? entries : []) {
    if (!e || typeof e.u !== 'string') continue;
    let score = 1;
    if (q) {
      const u = e.u.toLowerCase();
      const bare = u.replace(/^[a-z][\w+.-]*:\/\//, '').replace(/^www\./, '');
      if (bare.startsWith(q)) score = 3;
      else if (u.includes(q) || String(e.t ?? '').toLowerCase().includes(q)) score = 2;
      else continue;
    }
    scored.push({ e, score });
  }
  scored.sort((a, b) => b.score - a.score || (Number(b.e.n) || 0) - (Number(a.e.n) || 0) ||
    (Number(b.e.ts) || 0) - (Number(a.e.ts) || 0));
  return scored.slice(0, limit).map((x) => x.e);
}

// Only http(s) pages are remembered, and never the search engine's result pages.
export function recordable(url) {
  const u = String(url ?? '');
  return /^https?:\/\//i.test(u) && !u.startsWith(SEARCH_URL);
}

const cache = new Map();  // file -> {at, entries}

const accountId = () => state.me && state.me.id;

// Workspaces of another computer would go through that computer's file relay; this window reads
// and writes only its own home, so their history stays empty here.
const usable = (ctx) => ctx && (ctx.isLocal || ctx.hostDeviceId === null || ctx.hostDeviceId === undefined);

async function readEntries(file) {
  const hit = cache.get(file);
  if (hit && Date.now() - hit.at < CACHE_MS) return hit.entries;
  let entries = [];
  try {
    const doc = JSON.parse(String(await api.fsRead(file)));
    if (doc && Array.isArray(doc.entries)) entries = doc.entries;
  } catch (_) { /* missing or unreadable: empty */ }
  cache.set(file, { at: Date.now(), entries });
  return entries;
}

export async function recordVisit(ctx, { url, title, favicon }) {
  if (!usable(ctx) || !recordable(url)) return;
  const file = historyFile(accountId(), ctx.localPath);
  const entries = withVisit(await readEntries(file), { url, title, favicon }, Date.now());
  cache.set(file, { at: Date.now(), entries });
  const text = JSON.stringify({ v: 1, entries });
  try {
    await api.fsWrite(file, text);
  } catch (_) {
    try {
      await api.fsMkdir(HISTORY_DIR).catch(() => {});
      await api.fsWrite(file, text);
    } catch (_) { /* silent */ }
  }
}

export async function queryHistory(ctx, query, limit = 5) {
  if (!usable(ctx)) return [];
  return rankHistory(await readEntries(historyFile(accountId(), ctx.localPath)), query, limit);
}

// A typed address that starts with a scheme ("https://…", "about:…"); "localhost:3000" is a host
// and port, as the address rule reads it, not a scheme.
const SCHEME = /^(?:[a-z][\w+.-]*:\/\/|(?:about|data|javascript|mailto|file|blob|view-source):)/i;

export const wantsSuggestions = (q) => !!q && !SCHEME.test(q);

export async function googleSuggest(query, limit = 5) {
  const q = String(query ?? '').trim();
  if (!wantsSuggestions(q)) return [];
  try {
    const list = await api.previewSuggest(q);
    return (Array.isArray(list) ? list : []).filter((s) => typeof s === 'string' && s !== q).slice(0, limit);
  } catch (_) {
    return [];
  }
}
