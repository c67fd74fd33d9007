// The account's workspace and device lists as the boot, the login gate and `daemon-changed` load
// them. The sidebar and workspace views build on these.
import { api } from '../core/api.js';
import { state, emit } from '../core/store.js';
import { errorText } from '../core/errors.js';

function listOf(r) {
  if (Array.isArray(r)) return r;
  if (r && Array.isArray(r.workspaces)) return r.workspaces;
  if (r && Array.isArray(r.data)) return r.data;
  return [];
}

export async function loadWorkspaces() {
  try {
    const r = await api.fetchWorkspaces();
    const stale = !!(r && !Array.isArray(r) && r.stale === true);
    state.workspaces = listOf(r);
    state.wsStale = stale ? { cachedAt: r.cachedAt ?? null } : null;
    state.wsError = null;
    if (state.activeWsId !== null && !state.workspaces.some((w) => w.id === state.activeWsId)) state.activeWsId = null;
    if (state.activeWsId === null) {
      const first = state.workspaces.find((w) => w && w.localPath) ?? state.workspaces[0];
      if (first) state.activeWsId = first.id;
    }
  } catch (e) {
    state.wsError = errorText(e);
  }
  emit();
}

export async function loadDevices() {
  try {
    const r = await api.fetchDevices();
    state.devices = Array.isArray(r?.devices) ? r.devices : [];
    if (r && r.currentDeviceId !== undefined) state.currentDeviceId = r.currentDeviceId;
  } catch (_) {
    state.devices = [];
  }
  emit();
}
