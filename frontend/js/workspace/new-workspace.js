// New workspaces and host binding: a folder of this PC through the native folder chooser, a
// folder of another PC through a column browser over the backend's relay, the PC chooser card
// between them, and the boot's binding of host-less (or orphaned) workspaces to this PC.
import { api } from '../core/api.js';
import { state, emit, isLocal, ensureRuntime } from '../core/store.js';
import { errorText } from '../core/errors.js';
import { el } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { createDisposer } from '../core/disposer.js';
import { reportFailure } from '../core/report.js';
import { t } from '../i18n/index.js';
import { isTaskWorkspace } from '../tasks/tasks-model.js';
import { blockedOffline, offlineNotice, loadWorkspaces, isThisHost, wsById } from './workspaces.js';
import { OVERLAY } from '../core/overlay-kinds.js';

const stripEnd = (p) => String(p ?? '').replace(/\/+$/, '');
const stripBoth = (p) => stripEnd(p).replace(/^\/+/, '');

// Opens an already listed workspace (or one just made) as the active one.
function openCreated(w) {
  state.activeWsId = w.id;
  state.view = 'workspace';
  ensureRuntime(w);
}

function appendCreated(r, host) {
  if (!r || r.id === undefined || r.id === null) return null;
  let w = wsById(r.id);
  if (!w) {
    w = { hostDeviceId: host, hostOnline: true, ...r };
    if (w.hostDeviceId === undefined || w.hostDeviceId === null) w.hostDeviceId = host;
    state.workspaces = [...state.workspaces, w];
  }
  return w;
}

// A workspace of this PC for the chosen absolute folder: an existing one whose path ends the
// folder is opened without asking the backend; else the backend registers the folder.
export async function createLocalWorkspace() {
  if (blockedOffline(t('워크스페이스 추가'))) return;
  if (state.creatingWs) return;
  state.creatingWs = true;
  emit();
  try {
    const picked = await api.pickFolder();
    if (!picked) return;
    const abs = stripEnd(picked);
    const existing = state.workspaces.find((w) => isLocal(w) && isThisHost(w) && !isTaskWorkspace(w) &&
      stripEnd(w.localPath) && abs.endsWith('/' + stripEnd(w.localPath)));
    if (existing) {
      openCreated(existing);
      return;
    }
    const r = await api.createWorkspace(abs);
    const host = state.currentDeviceId ?? r?.hostDeviceId ?? null;
    const w = appendCreated(r, host);
    if (w) {
      if (state.currentDeviceId !== null && state.currentDeviceId !== undefined) w.hostDeviceId = state.currentDeviceId;
      openCreated(w);
      loadWorkspaces().catch(() => {});
    }
  } catch (e) {
    state.wsError = errorText(e);
    console.error('create workspace', e);
  } finally {
    state.creatingWs = false;
    emit();
  }
}

// ---- host backfill -----------------------------------------------------------------------------

// Binds workspaces without a host, and those bound to a device that is not online, to this PC
// when their folder exists here. Runs only while paired and the list is fresh.
export async function reconcileWorkspaceHosts() {
  if (!state.paired || state.wsStale) return;
  const me = state.currentDeviceId;
  const local = state.workspaces.filter((w) => isLocal(w) && w.localPath);
  const hostless = local.filter((w) => w.hostDeviceId === null || w.hostDeviceId === undefined);
  let orphaned = [];
  if (me !== null && me !== undefined) {
    const bound = local.filter((w) => w.hostDeviceId !== null && w.hostDeviceId !== undefined && String(w.hostDeviceId) !== String(me));
    if (bound.length) {
      try {
        const r = await api.fetchDevices();
        const list = Array.isArray(r?.devices) ? r.devices : Array.isArray(r) ? r : [];
        const online = new Set(list.filter((d) => d && d.online === true).map((d) => String(d.id)));
        orphaned = bound.filter((w) => !online.has(String(w.hostDeviceId)));
      } catch (_) {
        orphaned = [];
      }
    }
  }
  let changed = false;
  for (const w of [...hostless, ...orphaned]) {
    try {
      if ((await api.pathExists(w.localPath)) !== true) continue;
      const r = await api.claimWorkspace(w.id);
      const host = r?.hostDeviceId ?? r?.data?.hostDeviceId;
      if (host === undefined || host === null) continue;
      changed = true;
      if (host !== w.hostDeviceId) api.debugLog(`[ws] host of ${w.id} bound: ${w.hostDeviceId ?? 'none'} -> ${host}`);
      w.hostDeviceId = host;
    } catch (_) { /* this one stays as it is */ }
  }
  if (changed) emit();
}

// ---- the overlay: PC chooser card and column browser ------------------------------------------

let overlay = null;  // { root, d }

export function closeNewWorkspace() {
  overlay?.d.dispose();
  overlay = null;
}

function openOverlay(card) {
  closeNewWorkspace();
  const d = createDisposer();
  const root = d.element(el('div', `${OVERLAY.workspaceSheet} nw-overlay`));
  root.append(card);
  root.addEventListener('mousedown', (e) => { if (e.target === root) closeNewWorkspace(); });
  document.body.append(root);
  d.add(holdKeyboard(card, { close: closeNewWorkspace }));
  overlay = { root, d };
  return d;
}

const isHost = (d) => d && (d.role === 'host' || d.role === undefined || d.role === null) &&
  d.runnerKind !== 'cloud' && d.id !== 'cloud';

async function hostDevices() {
  try {
    const r = await api.fetchDevices();
    const list = Array.isArray(r?.devices) ? r.devices : Array.isArray(r) ? r : [];
    return list.filter(isHost);
  } catch (_) {
    return [];
  }
}

const isMe = (d) => d.isCurrent === true || (state.currentDeviceId !== null && String(d.id) === String(state.currentDeviceId));

// The new-workspace flow, for a target PC or (none) for the PC chooser.
export async function openNewWorkspace(hostDeviceId = null) {
  if (blockedOffline(t('워크스페이스 추가'))) return;
  const hosts = await hostDevices();
  const external = hosts.filter((d) => d.online === true && !isMe(d));
  if (hostDeviceId !== null && hostDeviceId !== undefined) {
    const target = hosts.find((d) => String(d.id) === String(hostDeviceId));
    if (target && isMe(target)) return createLocalWorkspace();
    if (target) {
      if (target.online !== true) {
        // An offline target is told as a toast whether or not the list is stale.
        offlineNotice(t('{name} 에 워크스페이스 추가', { name: target.name || 'PC' }));
        return;
      }
      openColumnBrowser(target);
      return;
    }
  }
  if (!external.length) return createLocalWorkspace();
  openChooser(hosts.find(isMe) ?? null, external);
}

function openChooser(me, external) {
  const card = el('div', 'nw-card');
  card.append(el('div', 'nw-title', t('어느 PC에 만들까요?')), el('div', 'nw-sub', t('워크스페이스를 만들 PC를 선택하세요.')));
  const list = el('div', 'nw-list');
  const row = (name, sub, onClick) => {
    const b = el('button', 'nw-row');
    b.type = 'button';
    b.append(el('span', 'nw-row-name', name));
    if (sub) b.append(el('span', 'nw-row-sub', sub));
    b.addEventListener('click', onClick);
    list.append(b);
  };
  row(t('{name} (이 PC)', { name: me?.name || t('내 PC') }), me?.platform || '', () => { closeNewWorkspace(); createLocalWorkspace(); });
  for (const d of external) row(d.name || 'PC', d.platform || '', () => openColumnBrowser(d));
  const cancel = el('button', 'nw-btn', t('취소'));
  cancel.type = 'button';
  cancel.addEventListener('click', closeNewWorkspace);
  card.append(list, el('div', 'nw-actions'));
  card.lastChild.append(cancel);
  openOverlay(card);
}

// ---- column browser ----------------------------------------------------------------------------

async function listColumn(path, hostDeviceId) {
  try {
    const r = await api.remoteFsList(path, hostDeviceId);
    const items = (Array.isArray(r?.items) ? r.items : []).filter((i) => i && i.dir === true)
      .map((i) => ({ name: String(i.name ?? ''), path: String(i.path ?? '') }));
    return { path: typeof r?.root === 'string' ? r.root : path, items, loading: false };
  } catch (_) {
    return { path, items: [], loading: false };
  }
}

export function openColumnBrowser(host) {
  const b = { hostId: host.id, hostName: host.name || 'PC', columns: [{ path: '', items: [], loading: true }], selected: [], editing: -1, busy: false };
  const card = el('div', 'nw-card nw-browser');
  const pathLine = el('div', 'nw-path');
  const cols = el('div', 'nw-cols');
  const actions = el('div', 'nw-actions');
  const newFolder = el('button', 'nw-btn', t('+ 새 폴더'));
  const cancel = el('button', 'nw-btn', t('취소'));
  const designate = el('button', 'nw-btn nw-primary', t('이 폴더로 지정'));
  for (const x of [newFolder, cancel, designate]) x.type = 'button';
  actions.append(newFolder, el('span', 'nw-gap'), cancel, designate);
  card.append(pathLine, cols, actions);
  const d = openOverlay(card);

  const target = () => (b.selected.length ? b.selected[b.selected.length - 1] : '');

  function paint() {
    const segs = stripBoth(target()).split('/').filter(Boolean);
    pathLine.textContent = segs.length ? [b.hostName, ...segs].join(' / ') : t('{host} / 홈', { host: b.hostName });
    cols.replaceChildren();
    b.columns.forEach((c, i) => {
      const col = el('div', 'nw-col');
      if (i === b.editing) col.append(folderField(i));
      if (c.loading) col.append(el('div', 'nw-note', t('불러오는 중…')));
      else if (!c.items.length && i !== b.editing) col.append(el('div', 'nw-note', t('하위 폴더 없음')));
      for (const it of c.items) {
        const r = el('button', 'nw-item');
        r.type = 'button';
        r.append(el('span', 'nw-item-name', it.name));
        if (b.selected[i] === it.path) r.classList.add('selected');
        if (it.path === target() && b.selected.length - 1 === i) r.append(el('span', 'nw-check', '✓'));
        r.addEventListener('click', () => choose(i, it.path));
        col.append(r);
      }
      cols.append(col);
    });
    cols.scrollLeft = cols.scrollWidth;
  }

  async function load(i, path) {
    const c = await listColumn(path, b.hostId);
    if (d.disposed || b.columns[i]?.path !== path) return;
    b.columns[i] = c;
    paint();
  }

  function choose(i, path) {
    b.selected = b.selected.slice(0, i);
    b.selected[i] = path;
    b.columns = b.columns.slice(0, i + 1);
    b.columns.push({ path, items: [], loading: true });
    paint();
    load(i + 1, path);
  }

  function folderField(i) {
    const input = el('input', 'nw-field');
    input.placeholder = t('새 폴더');
    let done = false;
    const commit = async (keep) => {
      if (done) return;
      done = true;
      b.editing = -1;
      const name = input.value.trim();
      if (!keep || !name) { paint(); return; }
      const base = b.columns[i].path;
      try {
        await api.remoteFsMkdir(base ? `${stripEnd(base)}/${name}` : name, b.hostId);
        b.columns[i] = { ...b.columns[i], loading: true };
        paint();
        await load(i, base);
      } catch (e) {
        console.error('new folder', e);
        paint();
      }
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') commit(true);
      else if (e.key === 'Escape') { e.stopPropagation(); commit(false); }
    });
    input.addEventListener('blur', () => commit(true));
    queueMicrotask(() => input.focus());
    return input;
  }

  newFolder.addEventListener('click', () => { b.editing = b.columns.length - 1; paint(); });
  cancel.addEventListener('click', closeNewWorkspace);
  designate.addEventListener('click', async () => {
    if (b.busy) return;
    b.busy = true;
    designate.disabled = true;
    designate.textContent = t('지정 중…');
    const path = stripBoth(target());
    const sameHost = (w) => w.hostDeviceId === null || w.hostDeviceId === undefined || String(w.hostDeviceId) === String(b.hostId);
    const existing = state.workspaces.find((w) => w && w.compute === 'local' && stripEnd(w.localPath) === path && sameHost(w));
    try {
      if (existing) {
        closeNewWorkspace();
        openCreated(existing);
        emit();
        return;
      }
      const r = await api.remoteWsCreate(path, b.hostId);
      closeNewWorkspace();
      const w = appendCreated(r, b.hostId);
      if (w) {
        openCreated(w);
        emit();
        loadWorkspaces().catch(() => {});
      }
    } catch (e) {
      b.busy = false;
      designate.disabled = false;
      designate.textContent = t('이 폴더로 지정');
      reportFailure('designate workspace folder', e);
    }
  });
  paint();
  load(0, '');
}
