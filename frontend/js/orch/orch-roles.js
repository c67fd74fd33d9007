// Per-terminal lookups over the orchestration mirror for the pane tabs and the sidebar: the role of
// a terminal, the glyph and title of its session, and a signature to redraw tab headers only when
// something shown changed. Cached per host and snapshot time.
import { state } from '../core/store.js';
import { terminalRoles, sessionTree, workerGlyph } from './orch-model.js';

// Glyph → text key of the orchestration table.
export const GLYPH_TEXT = Object.freeze({
  working: 'wWorking', waiting: 'wNeedsInput', blocked: 'wBlocked', failed: 'wFailed', interrupted: 'wStopped',
  done: 'wSucceeded', unverifiable: 'wIdleNoReport',
});

const cache = new Map();  // host -> {at, roles}

function hostKey(host) {
  const h = host === null || host === undefined ? state.daemon && state.daemon.deviceId : host;
  return h === null || h === undefined ? null : String(Number(h));
}

function snapshotOf(host) {
  const k = hostKey(host);
  return k === null ? null : state.orch.byHost[k] || null;
}

function rolesOf(host) {
  const snap = snapshotOf(host);
  if (!snap) return null;
  const k = hostKey(host);
  const hit = cache.get(k);
  if (hit && hit.at === snap.at && hit.snap === snap) return hit.roles;
  const roles = terminalRoles(snap);
  cache.set(k, { at: snap.at, snap, roles });
  return roles;
}

export function orchTabRole(host, cwd, win) {
  if (win === null || win === undefined || win === '' || !Number.isFinite(Number(win))) return null;
  const roles = rolesOf(host);
  return (roles && roles.get(`${cwd}\n${Number(win)}`)) || (roles && roles.get(`${cwd}\n${win}`)) || null;
}

export function tabSession(host, cwd, { win, threadId } = {}) {
  const role = orchTabRole(host, cwd, win);
  if (role && role.role === 'worker') return { glyph: workerGlyph(role.uiState), title: role.title, worker: true };
  const snap = snapshotOf(host);
  if (!snap) return null;
  const rows = sessionTree(snap, cwd);
  const row = threadId !== undefined && threadId !== null
    ? rows.find((r) => r.chat && String(r.threadId) === String(threadId))
    : rows.find((r) => !r.chat && r.tid !== null && r.tid !== undefined && Number(r.tid) === Number(win));
  return row ? { glyph: row.glyph, title: row.lead, worker: false } : null;
}

export function orchRolesSig(host) {
  const snap = snapshotOf(host);
  if (!snap) return '';
  const parts = [];
  for (const [k, r] of rolesOf(host) || []) parts.push(['r', k, r.role, r.dot, r.uiState ?? '', r.title].join('\u0001'));
  for (const s of snap.sessions || []) {
    parts.push(['s', s.cwd, s.tid ?? '', s.threadId ?? '', s.state, s.detail ? 1 : 0, s.title ?? ''].join('\u0001'));
  }
  return parts.sort().join('\u0002');
}
