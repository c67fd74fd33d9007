// The workspace model over the store: the account's workspace and device lists (with the offline
// cache rule), which computer the sidebar looks at, the local display preferences (order, pins,
// colours, local names), activation, the offline gate and the metadata refresh. The sidebar, the
// workspace view, the new-workspace flow and the UI commands all change workspaces through here.
import { api } from '../core/api.js';
import {
  state, emit, wsPrefs, isLocal, isThisHost, ensureRuntime, forgetAgentStatesForHost,
} from '../core/store.js';
import { declareHooks } from '../core/hooks.js';
import { errorText } from '../core/errors.js';
import { t } from '../i18n/index.js';
import { isTaskWorkspace } from '../tasks/tasks-model.js';
import { normalizePorts } from '../agents/port-rules.js';

export { isLocal, isThisHost, ensureRuntime };

export const ACTIVE_DEVICE_KEY = 'hvn.activeDeviceId.v1';
export const LAST_WS_KEY = 'hvn.lastWsByDevice.v1';
export const RENAME_MAX = 80;
export const FOCUS_RETRY_MS = 400;

// What this model hands to the views: the toast, the task toast for a vanished task workspace, and
// bringing a notified terminal to the front.
const hooks = declareHooks('workspaces', {
  toast: { shape: '(text) (the workspace view\'s toast)' },
  taskWsRemoved: { shape: '() (the task workspace being viewed disappeared)' },
  focusTerminal: { shape: '(wsId, win) → whether the terminal was found in the layout' },
});

export function configureWorkspaces(h) {
  hooks.configure(h);
}

// ---- browser storage -----------------------------------------------------------------------

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch (_) {
    return null;
  }
}

export function readStored(key) {
  try {
    return storage()?.getItem(key) ?? null;
  } catch (_) {
    return null;
  }
}

export function writeStored(key, value) {
  try {
    storage()?.setItem(key, value);
  } catch (_) { /* storage refused: forgotten at the next start */ }
}

export function readStoredJson(key) {
  try {
    const v = JSON.parse(readStored(key) ?? 'null');
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch (_) {
    return {};
  }
}

// ---- records ---------------------------------------------------------------------------------

export const wsById = (id) => state.workspaces.find((w) => w && w.id === id) ?? null;

// The strict form used while the list comes from the cache: a null host counts as this PC's, any
// other host only when this PC's id is known and equal.
export function isThisHostStrict(w) {
  if (!isLocal(w)) return false;
  const host = w.hostDeviceId;
  if (host === null || host === undefined) return true;
  return state.currentDeviceId !== null && state.currentDeviceId !== undefined && host === state.currentDeviceId;
}

const sameId = (a, b) => a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b);

// The computers that hold folders: no phones ("controller") and no cloud runners.
export function pcDevices(devices = state.devices) {
  return (Array.isArray(devices) ? devices : [])
    .filter((d) => d && d.role !== 'controller' && d.runnerKind !== 'cloud');
}

const isCurrentDevice = (d) => !!d && (d.isCurrent === true || sameId(d.id, state.currentDeviceId));

// The PC whose workspaces the sidebar shows: the chosen one, the stored one, this PC, the first.
export function activeDeviceId() {
  const pcs = pcDevices();
  if (!pcs.length) return null;
  const listed = (id) => pcs.find((d) => sameId(d.id, id));
  const pick = listed(state.activeDeviceId) ?? listed(readStored(ACTIVE_DEVICE_KEY)) ?? pcs.find(isCurrentDevice) ?? pcs[0];
  return pick.id;
}

function rememberLastWs(host, wsId) {
  if (host === null || host === undefined) return;
  const map = readStoredJson(LAST_WS_KEY);
  map[String(host)] = wsId;
  writeStored(LAST_WS_KEY, JSON.stringify(map));
}

// The host a workspace belongs to for the sidebar: its own, else this PC.
function hostOf(w) {
  if (w.hostDeviceId !== null && w.hostDeviceId !== undefined) return w.hostDeviceId;
  const me = pcDevices().find(isCurrentDevice);
  return me ? me.id : state.currentDeviceId;
}

// A PC's local workspaces in display order.
export function workspacesForDevice(id) {
  return sortedWorkspaces().filter((w) => isLocal(w) && sameId(hostOf(w), id));
}

// Switches the sidebar to another PC and opens its last (else first) workspace; none clears the
// active workspace, so the header never keeps showing another PC's workspace.
export function setActiveDevice(id) {
  state.activeDeviceId = id;
  writeStored(ACTIVE_DEVICE_KEY, String(id));
  const list = workspacesForDevice(id);
  const last = readStoredJson(LAST_WS_KEY)[String(id)];
  const pick = list.find((w) => w.id === last) ?? list[0];
  if (pick) {
    setActive(pick.id);
    return;
  }
  state.activeWsId = null;
  emit();
}

// ---- display preferences -------------------------------------------------------------------

function reconcileOrder() {
  const ids = state.workspaces.filter(Boolean).map((w) => w.id);
  const known = new Set(ids);
  const order = wsPrefs.order.filter((id) => known.has(id));
  for (const id of ids) if (!order.includes(id)) order.push(id);
  wsPrefs.order = order;
  wsPrefs.pinned = wsPrefs.pinned.filter((id) => known.has(id));
}

// The listed workspaces without task workspaces, pinned first, then in the stored order.
export function sortedWorkspaces() {
  reconcileOrder();
  const pos = new Map(wsPrefs.order.map((id, i) => [id, i]));
  const pinned = new Set(wsPrefs.pinned);
  return state.workspaces.filter((w) => w && !isTaskWorkspace(w)).sort((a, b) => {
    const pa = pinned.has(a.id) ? 0 : 1;
    const pb = pinned.has(b.id) ? 0 : 1;
    return pa - pb || pos.get(a.id) - pos.get(b.id);
  });
}

export function applyWsVisualOrder(ids) {
  wsPrefs.order = Array.from(ids);
  reconcileOrder();
  emit();
}

export function moveWs(id, where) {
  const ids = sortedWorkspaces().map((w) => w.id);
  const i = ids.indexOf(id);
  if (i < 0) return;
  if (where === 'top') {
    ids.splice(i, 1);
    ids.unshift(id);
  } else {
    const j = where === 'up' ? i - 1 : where === 'down' ? i + 1 : -1;
    if (j < 0 || j >= ids.length) return;
    [ids[i], ids[j]] = [ids[j], ids[i]];
  }
  applyWsVisualOrder(ids);
}

export const wsPinned = (id) => wsPrefs.pinned.includes(id);
export const wsColor = (id) => wsPrefs.color[id] ?? null;

export function togglePinWs(id) {
  wsPrefs.pinned = wsPinned(id) ? wsPrefs.pinned.filter((x) => x !== id) : [...wsPrefs.pinned, id];
  emit();
}

export function setWsColor(id, color) {
  const next = { ...wsPrefs.color };
  if (color) next[id] = color;
  else delete next[id];
  wsPrefs.color = next;
  emit();
}

// A local display name: trimmed and cut to 80 characters; blank brings the backend's name back.
export function renameWs(id, name) {
  const text = Array.from(String(name ?? '').trim()).slice(0, RENAME_MAX).join('');
  const next = { ...wsPrefs.rename };
  if (text) next[id] = text;
  else delete next[id];
  wsPrefs.rename = next;
  emit();
}

export function wsDisplayName(w) {
  if (!w) return t('워크스페이스');
  return wsPrefs.rename[w.id] || w.name || t('워크스페이스');
}

// ---- the offline gate ------------------------------------------------------------------------

// While the list comes from the cache (the server did not answer) the operation is refused with
// the same words as the list's.
export function blockedOffline(what) {
  if (!state.wsStale) return false;
  hooks.call('toast', t('서버에 연결되지 않았어요 — {what}은(는) 서버에 연결된 뒤에 가능합니다', { what }));
  return true;
}

// The offline text as a toast, for an offline target PC while the list is fresh.
export function offlineNotice(what) {
  hooks.call('toast', t('오프라인 — {what}은(는) 서버에 연결된 뒤에 가능합니다', { what }));
}

// ---- loading ---------------------------------------------------------------------------------

function listOf(r) {
  if (Array.isArray(r)) return r;
  if (r && Array.isArray(r.workspaces)) return r.workspaces;
  if (r && Array.isArray(r.data)) return r.data;
  return [];
}

export async function loadWorkspaces() {
  const wasTask = isTaskWorkspace(wsById(state.activeWsId));
  try {
    const r = await api.fetchWorkspaces();
    const stale = !!(r && !Array.isArray(r) && r.stale === true);
    state.workspaces = listOf(r).filter((w) => w && w.id !== undefined && w.id !== null);
    state.wsStale = stale ? { cachedAt: r.cachedAt ?? null } : null;
    state.wsError = null;
    for (const w of state.workspaces) {
      if (isLocal(w) && w.hostOnline === false && w.localPath) forgetAgentStatesForHost(w.hostDeviceId, w.localPath);
    }
    if (state.activeWsId !== null && !wsById(state.activeWsId)) {
      state.activeWsId = null;
      if (wasTask) {
        state.view = 'tasks';
        hooks.call('taskWsRemoved');
      }
    }
    if (stale && state.activeWsId !== null && !isThisHostStrict(wsById(state.activeWsId))) state.activeWsId = null;
    if (state.activeWsId === null) {
      const candidates = state.workspaces.filter((w) => !isTaskWorkspace(w));
      const first = stale
        ? candidates.find((w) => isLocal(w) && isThisHostStrict(w))
        : candidates.find((w) => isLocal(w)) ?? candidates[0];
      if (first) {
        state.activeWsId = first.id;
        ensureRuntime(first);
      }
    }
  } catch (e) {
    state.wsError = errorText(e);
  }
  emit();
}

export async function loadDevices() {
  try {
    const r = await api.fetchDevices();
    state.devices = Array.isArray(r?.devices) ? r.devices : Array.isArray(r) ? r : [];
    if (r && r.currentDeviceId !== undefined) state.currentDeviceId = r.currentDeviceId;
  } catch (_) {
    state.devices = [];
  }
  emit();
}

// ---- activation ------------------------------------------------------------------------------

// A notification that belongs to a workspace: by id, else by folder.
export const ofWorkspace = (n, w) => !!w && (n.workspaceId === w.id || n.wsId === w.id || (!!w.localPath && n.cwd === w.localPath));

// The newest unread notification of a workspace that names a terminal.
export function newestUnreadWin(w) {
  let best = null;
  for (const n of state.notifications) {
    if (!n || n.read || typeof n.win !== 'number' || !ofWorkspace(n, w)) continue;
    if (!best || Number(n.ts ?? 0) > Number(best.ts ?? 0)) best = n;
  }
  return best ? best.win : null;
}

// Brings a workspace in front: refused for task workspaces (unless allowed) and, while the list is
// stale, for another PC's; the chosen PC follows the workspace's host. Answers whether it opened.
export function setActive(id, { allowTask = false } = {}) {
  const w = wsById(id);
  if (!w) return false;
  if (isTaskWorkspace(w) && !allowTask) return false;
  if (state.wsStale && !isThisHostStrict(w)) {
    blockedOffline(t('다른 기기의 워크스페이스 열기'));
    return false;
  }
  state.activeWsId = w.id;
  state.view = 'workspace';
  if (isLocal(w)) {
    const host = hostOf(w);
    if (host !== null && host !== undefined && !sameId(host, activeDeviceId())) {
      state.activeDeviceId = host;
      writeStored(ACTIVE_DEVICE_KEY, String(host));
    }
    if (!isTaskWorkspace(w)) rememberLastWs(host, w.id);
  }
  ensureRuntime(w);
  emit();
  const win = newestUnreadWin(w);
  if (win !== null && !hooks.call('focusTerminal', w.id, win)) {
    setTimeout(() => { if (state.activeWsId === w.id) hooks.call('focusTerminal', w.id, win); }, FOCUS_RETRY_MS);
  }
  return true;
}

// ---- the meta refresh ------------------------------------------------------------------------

// Workspace id → true when this PC reported the folder absent.
export const absentHere = new Map();

// This PC's answer counts for its own folders only: a check made before this PC's id was known
// may have asked about another PC's folder.
export function isMissing(w) {
  return !!w && ((w.git && w.git.missing === true) || (absentHere.get(w.id) === true && isThisHost(w)));
}

export function forgetMissing(id) {
  absentHere.delete(id);
}

async function metaOf(w) {
  const rt = ensureRuntime(w);
  if (isThisHost(w)) {
    try {
      absentHere.set(w.id, (await api.pathExists(w.localPath)) === false);
    } catch (_) { /* unknown: keep the last answer */ }
    try {
      rt.ports = normalizePorts(await api.portsLocal({ cwd: w.localPath }));
    } catch (_) {
      rt.ports = [];
    }
    return;
  }
  if (state.wsStale) {
    rt.ports = [];
    return;
  }
  try {
    rt.ports = normalizePorts(await api.previewPortsRemote(w.localPath, w.hostDeviceId));
  } catch (_) {
    rt.ports = [];
  }
}

// Folder presence and listening ports of every local workspace, then one emit.
export async function refreshWsMeta() {
  const list = state.workspaces.filter((w) => isLocal(w) && w.localPath && !isTaskWorkspace(w));
  await Promise.allSettled(list.map(metaOf));
  emit();
}
