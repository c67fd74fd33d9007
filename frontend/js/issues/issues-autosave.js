// The issue sheet's saving rules: which fields count, when a save goes out, what a newer copy from
// another device does to the fields being edited, the title shown for an untitled issue and the
// workspace choices. Pure apart from the injected calls and timers.
import { t } from '../i18n/index.js';

export const FIELD_KEYS = Object.freeze(['title', 'body', 'status', 'priority', 'cwd', 'labels']);
export const SAVE_DELAY_MS = 700;
export const SAVE_DELAY_EXT_MS = 2500;
export const RETRY_MS = Object.freeze([2000, 5000, 15000]);
const MAX_FLUSH_SENDS = 8;

const text = (v) => (v === null || v === undefined ? '' : String(v));

export function labelsText(v) {
  const items = Array.isArray(v) ? v.map(text) : text(v).split(',');
  return items.map((s) => s.trim()).filter(Boolean).join(', ');
}

export const labelsList = (v) => (labelsText(v) ? labelsText(v).split(', ') : []);

export function normFields(f = {}) {
  return {
    title: text(f.title).trim(),
    body: text(f.body),
    status: text(f.status) || 'todo',
    priority: text(f.priority) || 'none',
    cwd: text(f.cwd),
    labels: labelsText(f.labels),
  };
}

export function isBlank(f = {}) {
  return text(f.title).trim() === '' && text(f.body).trim() === '';
}

// The keys of `keys` whose normalised values differ, with the values of `next`.
export function diffFields(prev, next, keys = FIELD_KEYS) {
  const a = normFields(prev);
  const b = normFields(next);
  const out = {};
  for (const k of keys) if (a[k] !== b[k]) out[k] = next[k];
  return out;
}

const IMAGE_LINK = /!\[[^\]]*\]\([^)]*\)/g;
const LINK = /\[([^\]]*)\]\([^)]*\)/g;
const LEAD_MARK = /^\s*(?:#{1,6}\s+|>\s*|[-*+]\s+\[[ xX]\]\s+|[-*+]\s+|\d+[.)]\s+)*/;
const TITLE_MAX = 80;

// {text, derived}: the title, else the first meaningful body line, else "Untitled".
export function displayTitle(issue) {
  const title = text(issue?.title).trim();
  if (title) return { text: title, derived: false };
  for (const raw of text(issue?.body).split('\n')) {
    if (/^\s*(```|~~~)/.test(raw)) continue;
    let line = raw.replace(IMAGE_LINK, '').replace(LINK, '$1').replace(LEAD_MARK, '').replace(/[*_~`]/g, '').trim();
    if (!line || /^-{3,}$/.test(line)) continue;
    line = Array.from(line).slice(0, TITLE_MAX).join('');
    return { text: line, derived: true };
  }
  return { text: t('제목 없음'), derived: true };
}

const VM_SEAT = /(?:^|\/)\.halvane\/vm\/(macos|linux)\/ws(?:\/|$)/;

// "macos" or "linux" for a folder inside an agent VM's seat, else null.
export function vmOsOfCwd(cwd) {
  const m = VM_SEAT.exec(text(cwd));
  return m ? m[1] : null;
}

export function isSeatOrWorktree(cwd) {
  const c = text(cwd).replace(/^\/+/, '');
  return vmOsOfCwd(c) !== null || c.startsWith('.halvane/worktrees/');
}

const lastSegment = (p) => text(p).replace(/\/+$/, '').split('/').pop() || text(p);
const parentOf = (p) => { const c = text(p).replace(/\/+$/, ''); const i = c.lastIndexOf('/'); return i > 0 ? c.slice(0, i) : '~'; };

// The sheet's workspace choices ({value, label}) from the PC's workspaces in sidebar order
// ({cwd, name}) and the folder the issue names, which is always offered.
export function workspaceOptions(workspaces, issueCwd = '') {
  const out = [];
  const seen = new Set();
  for (const w of workspaces || []) {
    const cwd = text(w?.cwd);
    if (!cwd || seen.has(cwd) || isSeatOrWorktree(cwd)) continue;
    seen.add(cwd);
    out.push({ value: cwd, label: text(w.name) || lastSegment(cwd) });
  }
  const own = text(issueCwd);
  if (own && !seen.has(own)) {
    const match = (workspaces || []).find((w) => text(w?.cwd) === own);
    let label = text(match?.name) || lastSegment(own);
    const os = vmOsOfCwd(own);
    if (os) label = `${label} · ${os === 'macos' ? 'macOS' : 'Linux'} (VM)`;
    out.push({ value: own, label });
  }
  const counts = new Map();
  for (const o of out) counts.set(o.label, (counts.get(o.label) || 0) + 1);
  return out.map((o) => (counts.get(o.label) > 1 ? { ...o, label: `${o.label} — ${parentOf(o.value)}` } : o));
}

// One saver per sheet (and per save that outlives its sheet). `create(fields)` → {id, rev};
// `update(id, patch)` → {rev}. The answer never writes into the fields: what was sent is saved.
export function createAutosaver({
  id = null, fields = {}, rev = 0, keys = FIELD_KEYS, delay = SAVE_DELAY_MS, create, update,
  onStatus = () => {}, onCreated = () => {}, setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (h) => clearTimeout(h), retryMs = RETRY_MS,
} = {}) {
  let issueId = id ?? null;
  let desired = { ...normFields(fields), ...fields };
  let saved = issueId !== null ? normFields(fields) : null;
  let revision = Number(rev) || 0;
  let force = false;
  let timer = null;
  let inflight = null;
  let retries = 0;
  let deferred = null;
  let status = '';

  const setStatus = (s) => {
    if (s === status) return;
    status = s;
    try { onStatus(s); } catch (_) { /* the sheet's fault */ }
  };

  function dirty() {
    if (issueId === null) return force || !isBlank(desired);
    const d = normFields(desired);
    return keys.some((k) => d[k] !== saved[k]);
  }

  const restStatus = () => (issueId === null ? 'idle' : 'saved');
  setStatus(dirty() ? 'dirty' : restStatus());

  function cancel() {
    if (timer !== null) { clearTimer(timer); timer = null; }
  }

  function schedule(ms) {
    cancel();
    timer = setTimer(() => { timer = null; sendOnce(); }, ms);
  }

  // One request; answers whether it worked (true also when there was nothing to send).
  async function sendOnce() {
    while (inflight) await inflight;
    if (!dirty()) return true;
    const sentNorm = normFields(desired);
    const patch = {};
    for (const k of keys) if (issueId === null || sentNorm[k] !== saved[k]) patch[k] = desired[k];
    setStatus('saving');
    let ok = true;
    inflight = (async () => {
      try {
        if (issueId === null) {
          const r = await create(patch);
          if (!r || r.id === null || r.id === undefined) throw new Error('no issue id');
          issueId = r.id;
          force = false;
          saved = normFields(desired);
          for (const k of keys) saved[k] = sentNorm[k];
          revision = Math.max(revision, Number(r.rev) || 0);
          try { onCreated(issueId, r); } catch (_) { /* the sheet's fault */ }
        } else {
          const r = await update(issueId, patch);
          for (const k of Object.keys(patch)) saved[k] = sentNorm[k];
          revision = Math.max(revision, Number(r?.rev) || 0);
        }
      } catch (_) {
        ok = false;
      }
    })();
    await inflight;
    inflight = null;
    if (ok) {
      retries = 0;
      if (dirty()) { setStatus('dirty'); if (timer === null) schedule(delay); } else setStatus('saved');
    } else {
      setStatus('error');
      schedule(retryMs[Math.min(retries, retryMs.length - 1)]);
      retries += 1;
    }
    return ok;
  }

  function set(patch) {
    desired = { ...desired, ...patch };
    if (!dirty()) {
      if (!inflight) { cancel(); setStatus(restStatus()); }
      return;
    }
    if (status !== 'saving') setStatus('dirty');
    if (!inflight) { retries = 0; schedule(delay); }
  }

  async function flush() {
    cancel();
    for (let i = 0; i < MAX_FLUSH_SENDS; i += 1) {
      if (!dirty() && !inflight) break;
      if (!(await sendOnce())) return { id: issueId, ok: false };
      cancel();
    }
    return { id: issueId, ok: !dirty() };
  }

  async function ensureCreated() {
    if (issueId !== null) return issueId;
    force = true;
    const r = await flush();
    if (!r.ok || issueId === null) { force = false; return null; }
    return issueId;
  }

  // A newer copy from another device (or, without one, the copy held back while a field was being
  // edited). Answers the keys whose shown value changed.
  function mergeRemote(remote, editing = new Set()) {
    if (issueId === null) return [];
    const copy = remote ?? deferred;
    if (!copy) return [];
    if ((Number(copy.updatedAt) || 0) <= revision) { if (!remote) deferred = null; return []; }
    const rn = normFields(copy);
    const mine = normFields(desired);
    const changed = [];
    let held = false;
    for (const k of keys) {
      if (rn[k] === saved[k]) continue;
      if (mine[k] !== saved[k]) { saved[k] = rn[k]; continue; }
      if (editing.has(k)) { held = true; continue; }
      saved[k] = rn[k];
      desired[k] = copy[k];
      changed.push(k);
    }
    if (held) deferred = copy;
    else { deferred = null; revision = Math.max(revision, Number(copy.updatedAt) || 0); }
    if (dirty() && !inflight && timer === null) schedule(delay);
    else if (!dirty() && !inflight) setStatus(restStatus());
    return changed;
  }

  return {
    set,
    flush,
    ensureCreated,
    mergeRemote,
    sendNow: sendOnce,
    stop: cancel,
    get id() { return issueId; },
    get status() { return status; },
    get rev() { return revision; },
    get fields() { return { ...desired }; },
    get saving() { return !!inflight; },
    dirty,
  };
}
