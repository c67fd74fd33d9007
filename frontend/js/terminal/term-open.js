// What a click on a link in a terminal opens. A URL goes to the workspace's browser pane when it
// can show it, else to the system; a path is looked for among the candidates the path rule gives
// (the workspace's folder, the home folder) through the pane's file access and opens in the editor.
import { api } from '../core/api.js';
import { state } from '../core/store.js';
import { termPathCandidates } from './term-paths.js';

// `ctx`: the pane's context (onOpenUrl, onOpenIde, localPath, hostDeviceId), read at each use.
export function openTermUrl(uri, event, ctx) {
  const u = String(uri ?? '');
  if (/^file:\/\//i.test(u)) {
    let p = u;
    try { p = decodeURIComponent(new URL(u).pathname); } catch (_) { /* as it is */ }
    openTermPath(p, ctx);
    return;
  }
  const forced = !!(event && (event.metaKey || event.ctrlKey));
  const browsable = /^https?:\/\//i.test(u);
  if (forced || !browsable || !ctx.onOpenUrl || ctx.onOpenUrl(u) === false) {
    api.openExternal(u).catch(() => {});
  }
}

async function exists(rel, local, hostDeviceId) {
  const cut = rel.lastIndexOf('/');
  const parent = cut < 0 ? '' : rel.slice(0, cut);
  try {
    const r = local ? await api.fsTree(parent, 1) : await api.remoteFsList(parent, hostDeviceId);
    const items = Array.isArray(r) ? r : (r && Array.isArray(r.items) ? r.items : []);
    return items.some((n) => n && n.path === rel);
  } catch (_) {
    return false;
  }
}

export async function openTermPath(p, ctx) {
  const local = ctx.hostDeviceId == null || ctx.hostDeviceId === state.currentDeviceId;
  let home = '';
  if (local) {
    try { home = String(await api.fsAbs('')); } catch (_) { home = ''; }
  }
  const candidates = termPathCandidates(p, home, ctx.localPath ?? '');
  if (!candidates.length) {
    if (local) api.openPath(p).catch(() => {});
    return;
  }
  for (const c of candidates) {
    if (await exists(c, local, ctx.hostDeviceId)) { ctx.onOpenIde?.(c); return; }
  }
  ctx.onOpenIde?.(candidates[0]);
}
