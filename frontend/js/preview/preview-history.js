// The address bar's visit history, kept per account and workspace in a file of the workspace's
// host computer (so every device of the account sees the same list), and the search suggestions.
// The ranking and the file's name are pure rules; the file is read and written through this
// computer's file commands, or for a workspace of another computer through that computer's file
// adapter (handed in as a hook).
import { api } from '../core/api.js';
import { state } from '../core/store.js';
import { declareHooks } from '../core/hooks.js';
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

const hooks = declareHooks('preview-history', {
  remoteFiles: { shape: '(hostDeviceId) → that computer\'s file adapter (fsRead, fsWrite, fsMkdir)' },
});
export const configurePreviewHistory = (h) => hooks.configure(h);

const cache = new Map();  // "<host>|<file>" -> {at, entries}

const accountId = () => state.me && state.me.id;

const LOCAL_FILES = {
  fsRead: (p) => api.fsRead(p),
  fsWrite: (p, text) => api.fsWrite(p, text),
  fsMkdir: (p) => api.fsMkdir(p),
};

// Where the history file of the pane's workspace lives: {key, files}, or null when that
// computer's files cannot be reached (its history then stays empty).
function placeOf(ctx) {
  if (!ctx) return null;
  const file = historyFile(accountId(), ctx.localPath);
  if (ctx.isLocal || ctx.hostDeviceId === null || ctx.hostDeviceId === undefined) return { key: `local|${file}`, file, files: LOCAL_FILES };
  const files = hooks.call('remoteFiles', ctx.hostDeviceId);
  return files ? { key: `${ctx.hostDeviceId}|${file}`, file, files } : null;
}

async function readEntries(place) {
  const hit = cache.get(place.key);
  if (hit && Date.now() - hit.at < CACHE_MS) return hit.entries;
  let entries = [];
  try {
    const doc = JSON.parse(String(await place.files.fsRead(place.file)));
    if (doc && Array.isArray(doc.entries)) entries = doc.entries;
  } catch (_) { /* missing or unreadable: empty */ }
  cache.set(place.key, { at: Date.now(), entries });
  return entries;
}

export async function recordVisit(ctx, { url, title, favicon }) {
  const place = recordable(url) ? placeOf(ctx) : null;
  if (!place) return;
  const entries = withVisit(await readEntries(place), { url, title, favicon }, Date.now());
  cache.set(place.key, { at: Date.now(), entries });
  const text = JSON.stringify({ v: 1, entries });
  try {
    await place.files.fsWrite(place.file, text);
  } catch (_) {
    try {
      await place.files.fsMkdir(HISTORY_DIR).catch(() => {});
      await place.files.fsWrite(place.file, text);
    } catch (_) { /* silent */ }
  }
}

export async function queryHistory(ctx, query, limit = 5) {
  const place = placeOf(ctx);
  if (!place) return [];
  return rankHistory(await readEntries(place), query, limit);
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
