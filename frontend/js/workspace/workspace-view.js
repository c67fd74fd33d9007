// The workspace view (the place "workspace"): the header line, the file-tree panel beside the
// pane grid, the pane context every pane reads, the add menu, the toast, attention marks, the
// conversation gate, and the helpers the palette and the UI commands use to find and place
// surfaces. The split rendering and the cache of recently used workspace views are the layout
// view's (`showWorkspaceLayout`); the tree panel, file opening, previews and conversations come
// from other modules through the hooks declared below, so this view works without them.
import { t } from '../i18n/index.js';
import { el, drawIfChanged } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { registerPlace } from '../core/places.js';
import { createDisposer } from '../core/disposer.js';
import { declareHooks } from '../core/hooks.js';
import { reportFailure } from '../core/report.js';
import {
  state, emit, activeWs, focusPane, closePane, agentStateOf, readScope, claimPoolWin, setLayoutArea,
  switchTab, patchTab, patchLeaf, toggleSidebar, flushRender,
} from '../core/store.js';
import { setDesktopOs, osVmLabel, osOfDeviceId } from '../core/desktop-os.js';
import { handOverBodies, settleHandOver, getPane } from '../terminal/pane.js';
import { icons, iconBtn } from '../theme/icons.js';
import { eachLeaf, findLeaf, firstLeafId, isTermTab } from '../layout/tiling.js';
import {
  paneContext, setPaneContextFactory, showWorkspaceLayout, disposeAllLayouts, focusShownPane, wireLayoutStore,
  paneView, paneViews, smartAdd as layoutSmartAdd, focusNeighbor as layoutFocusNeighbor, refitAll, checkAttachments,
} from '../layout/layout-view.js';
import { surfaceLabel } from '../layout/pane-labels.js';
import { pickConvTab } from '../conv/conv-links.js';
import { startTabDrag, dropZoneAt, fileSplitTree } from './pane-drag.js';
import { confirmEmulatorClose } from '../screens/emulator-close.js';
import { tx } from '../text/index.js';
import { WS_TEXT } from '../text/workspace.js';
import { hostCaps, serverHasCap, refreshHostCaps } from '../tasks/tasks-api.js';
import { isTaskWorkspace } from '../tasks/tasks-model.js';
import { wsById, wsDisplayName, isThisHost, isLocal, ofWorkspace, ensureRuntime } from './workspaces.js';
import { openPortsMenu, portUrl } from '../agents/ports.js';
import { OVERLAY } from '../core/overlay-kinds.js';

export const TOAST_MS = 2800;
export const TOAST_FADE_MS = 220;
export const MARK_BLINK_MS = 900;
const SUBMENU_CLOSE_MS = 180;

// The seams to the modules built beside this one. Every hook is optional: without it the view
// shows no tree panel, opens files as new file panes and addresses as new browsers.
const hooks = declareHooks('workspace-view', {
  mountTreePanel: { shape: '(container, ctx) → {update(meta), dispose()} (the file-tree panel of a workspace)' },
  toggleFileTree: { shape: '() (show or hide the file-tree panel)' },
  showFileTree: { shape: '() (show the file-tree panel)' },
  fileTreeOpen: { shape: '() → whether the file-tree panel is shown' },
  openFileSmart: { shape: '(path, opts) → whether it handled the opening' },
  openUrlSmart: { shape: '(url) → whether it handled the address' },
  buildTopControls: { shape: '() → element (the sidebar\'s toggle and bell, for a collapsed sidebar)' },
  openPalette: { shape: '() (the command palette)' },
  paletteCombo: { shape: '() → the palette\'s key combination as text' },
  openWebviewMenu: { shape: '(anchor) (the open-ports menu)' },
  agentMenuRows: { shape: '() → [{name, agent}] (the installed agents for the terminal submenu)' },
  onNotify: { shape: '(wsId, paneId, win, title, body) (the terminal notification handler)' },
  taskTitle: { shape: '(workspace) → the task title of a task workspace, or null' },
  openTaskBoard: { shape: '() (back to the task dashboard)' },
  approvalsFor: { shape: '(wsId) → pending approvals [{win, deadline, id}]' },
  adoptErrorText: { shape: '(code) → the text of a failed "continue in chat" for that error code' },
});

export function configureWorkspaceView(h) {
  hooks.configure(h);
}

// ---- module state --------------------------------------------------------------------------

let root = null;
let header = null;
let body = null;
let treeSlot = null;
let area = null;
let emptyNote = null;
let toastEl = null;
let d = null;          // the view's disposer
let tree = null;       // {wsId, panel}
let menu = null;       // the open add menu: its disposer
const acknowledged = new Set();  // approval ids whose attention mark the user clicked away
const marked = new Set();        // pane ids marked now

// ---- toast -----------------------------------------------------------------------------------

let toastTimer = null;
let fadeTimer = null;

// A text at the bottom centre for 2.8 s, then faded out over 220 ms.
export function wvToast(text) {
  if (!toastEl) {
    toastEl = el('div', 'wv-toast');
    document.body.append(toastEl);
  }
  clearTimeout(toastTimer);
  clearTimeout(fadeTimer);
  toastEl.textContent = String(text ?? '');
  toastEl.classList.remove('fading');
  toastEl.hidden = false;
  toastTimer = setTimeout(() => {
    toastEl.classList.add('fading');
    fadeTimer = setTimeout(() => { toastEl.hidden = true; toastEl.classList.remove('fading'); }, TOAST_FADE_MS);
  }, TOAST_MS);
}

// ---- runtime helpers -----------------------------------------------------------------------

const runtimeOf = (wsId) => (wsId !== null && wsId !== undefined ? state.ws[wsId] ?? null : null);
const activeRuntime = () => runtimeOf(state.activeWsId);

function leavesOf(rt) {
  const out = [];
  eachLeaf(rt && rt.layout, (l) => out.push(l));
  return out;
}

function focusedLeafId(rt) {
  if (!rt || !rt.layout) return null;
  return findLeaf(rt.layout, rt.focusId) ? rt.focusId : firstLeafId(rt.layout);
}

// The focused leaf first, then the others in layout order.
function leavesFocusFirst(rt) {
  const all = leavesOf(rt);
  const f = focusedLeafId(rt);
  return [...all.filter((l) => l.id === f), ...all.filter((l) => l.id !== f)];
}

export function focusCurrentPane() {
  focusShownPane();
}

export function focusNeighbor(dir) {
  return layoutFocusNeighbor(dir);
}

export function smartAdd(kind, extra = {}) {
  return layoutSmartAdd(kind, extra);
}

// ---- the host's state ------------------------------------------------------------------------

function hostIdOf(w) {
  if (!w) return null;
  if (w.hostDeviceId !== null && w.hostDeviceId !== undefined) return w.hostDeviceId;
  return isThisHost(w) ? state.currentDeviceId : null;
}

// A local workspace whose host is reported offline (by the list, or by its PC's device record).
export function hostOfflineOf(w) {
  if (!isLocal(w)) return false;
  if (w.hostOnline === false) return true;
  const dev = (state.devices || []).find((x) => x && w.hostDeviceId !== null && w.hostDeviceId !== undefined && String(x.id) === String(w.hostDeviceId));
  return !!dev && dev.online === false;
}

// ---- conversations ---------------------------------------------------------------------------

// Whether chat is available for a workspace: null while unknown (no host, or capabilities not read).
export function convGate(w = activeWs()) {
  const host = hostIdOf(w);
  if (host === null || host === undefined) return null;
  const caps = hostCaps(host);
  const server = serverHasCap('conv.v1');
  if (caps === null || server === null) return null;
  return caps.includes('conv.v1') && server === true;
}

export async function addChatGated() {
  let gate = convGate();
  if (gate === null) {
    await refreshHostCaps();
    gate = convGate();
    if (gate !== true) {
      wvToast(t('지금은 채팅을 쓸 수 없어요.'));
      return null;
    }
  }
  if (gate === false) {
    const caps = hostCaps(hostIdOf(activeWs()));
    const pcLacks = Array.isArray(caps) && !caps.includes('conv.v1') && serverHasCap('conv.v1') === true;
    wvToast(pcLacks ? t('이 PC 앱을 업데이트해야 채팅을 쓸 수 있어요') : t('지금은 채팅을 쓸 수 없어요.'));
    return null;
  }
  return smartAdd('chat', {});
}

// The chat panes and chat tabs of the active layout in layout order.
function convCandidates(rt) {
  const out = [];
  const f = focusedLeafId(rt);
  for (const l of leavesOf(rt)) {
    if (l.kind === 'chat') out.push({ paneId: l.id, index: null, threadId: l.threadId ?? null, focused: l.id === f });
    else if (l.kind === 'terminal' && Array.isArray(l.tabs)) {
      l.tabs.forEach((tab, i) => {
        if (tab && tab.kind === 'chat') out.push({ paneId: l.id, index: i, threadId: tab.threadId ?? null, focused: l.id === f && l.active === i });
      });
    }
  }
  return out;
}


function showCandidate(c) {
  if (c.index !== null) {
    const v = paneView(c.paneId);
    if (v && typeof v.switchTab === 'function') v.switchTab(c.index);
    else switchTab(state.activeWsId, c.paneId, c.index);
  }
  focusPane(c.paneId);
  paneView(c.paneId)?.focus?.();
}

export function openConvTab(threadId, title) {
  const rt = activeRuntime();
  if (!rt) return null;
  const cands = convCandidates(rt);
  const pick = pickConvTab(cands, threadId);
  const c = pick.index !== undefined ? cands[pick.index] : null;
  if ((pick.kind === 'focus' || pick.kind === 'reuse') && c) {
    if (pick.kind === 'reuse') {
      // Written into the leaf or tab, so a view made later opens the thread itself.
      if (c.index === null) patchLeaf(state.activeWsId, c.paneId, { threadId, ...(title ? { title } : {}) });
      else patchTab(state.activeWsId, c.paneId, c.index, { threadId, ...(title ? { title } : {}) });
    }
    showCandidate(c);
    return c.paneId;
  }
  return smartAdd('chat', { threadId, title });
}

export function focusConvTab(threadId, caller = null) {
  const rt = activeRuntime();
  if (!rt) return false;
  const c = convCandidates(rt).find((x) => x.threadId === threadId &&
    !(caller && caller.paneId === x.paneId && caller.index === x.index));
  if (!c) return false;
  showCandidate(c);
  return true;
}

// ---- files and addresses ---------------------------------------------------------------------

// Asks the focused pane, then the others, to open the file in an existing file view; none → a new
// file pane.
export function openFileSmart(path, opts = {}) {
  if (hooks.has('openFileSmart')) {
    const r = hooks.call('openFileSmart', path, opts);
    if (r !== false && r !== undefined) return r;
  }
  for (const l of leavesFocusFirst(activeRuntime())) {
    const v = paneView(l.id);
    if (v && typeof v.openFileHere === 'function' && v.openFileHere(path)) {
      focusPane(l.id);
      return l.id;
    }
  }
  return smartAdd('ide', { openPath: path });
}

export const openFileAsPane = (path) => openFileSmart(path);

// A rough key of an address: scheme and host lower-cased, no trailing slash, no fragment.
export function urlKey(url) {
  try {
    const u = new URL(String(url));
    return `${u.protocol}//${u.host.toLowerCase()}${u.pathname.replace(/\/+$/, '')}${u.search}`;
  } catch (_) {
    return String(url ?? '').replace(/#.*$/, '').replace(/\/+$/, '');
  }
}

export function openUrlSmart(url) {
  if (hooks.has('openUrlSmart')) {
    const r = hooks.call('openUrlSmart', url);
    if (r !== false && r !== undefined) return r;
  }
  const key = urlKey(url);
  const s = openSurfaces().find((x) => x.kind === 'preview' && x.url && urlKey(x.url) === key);
  if (s) {
    activateSurface(s.paneId, s.index);
    return s.paneId;
  }
  return smartAdd('preview', { url });
}

export function toggleFileTree() {
  hooks.call('toggleFileTree');
  emit();
}

export function showFileTree() {
  hooks.call('showFileTree');
  emit();
}

// ---- palette support -------------------------------------------------------------------------

function surfaceEntry(kind, node) {
  if (kind === 'ide') return 'IDE';
  if (kind === 'preview') return (node && node.url) || t('프리뷰');
  if (kind === 'emulator') return (node && (node.metaName || node.deviceName)) || t('모바일 화면');
  if (kind === 'chat') return (node && node.title) || t('채팅');
  return surfaceLabel(kind, node);
}

// Every surface of the active layout in layout order: single-surface panes and each tab of
// terminal panes ({paneId, index (null for a pane), kind, label, url, agent, active}).
export function openSurfaces() {
  const out = [];
  for (const l of leavesOf(activeRuntime())) {
    if (l.kind !== 'terminal') {
      out.push({ paneId: l.id, index: null, kind: l.kind, label: surfaceEntry(l.kind, l), url: l.url ?? null, agent: l.agent ?? null, active: true });
      continue;
    }
    (Array.isArray(l.tabs) ? l.tabs : []).forEach((tab, i) => {
      const kind = isTermTab(tab) ? 'terminal' : tab.kind;
      const label = kind === 'terminal' ? surfaceLabel('terminal', tab) : surfaceEntry(kind, tab);
      out.push({ paneId: l.id, index: i, kind, label, url: tab.url ?? null, agent: tab.agent ?? null, active: (l.active ?? 0) === i });
    });
  }
  return out;
}

export function activateSurface(paneId, index) {
  const rt = activeRuntime();
  if (!rt || !findLeaf(rt.layout, paneId)) return false;
  if (index !== null && index !== undefined) {
    const v = paneView(paneId);
    if (v && typeof v.switchTab === 'function') v.switchTab(index);
    else switchTab(state.activeWsId, paneId, index);
  }
  focusPane(paneId);
  paneView(paneId)?.focus?.();
  return true;
}

// ---- agent-PC screens ------------------------------------------------------------------------

const DESKTOP_OS = new Set(['macos', 'linux']);

// Brings the agent-PC screen of `os` in the active layout to the front; false when there is none.
export function focusDesktopSurface(os) {
  const isOs = (n) => typeof n?.deviceId === 'string' && n.deviceId.startsWith('desktop:') && osOfDeviceId(n.deviceId) === os;
  for (const l of leavesOf(activeRuntime())) {
    if (l.kind === 'emulator' && isOs(l)) return activateSurface(l.id, null);
    const i = l.kind === 'terminal' && Array.isArray(l.tabs) ? l.tabs.findIndex((tab) => tab && tab.kind === 'emulator' && isOs(tab)) : -1;
    if (i >= 0) return activateSurface(l.id, i);
  }
  return false;
}

// Records the chosen guest system and shows its screen: the one already open, else a new screen
// surface for "desktop:<os>" labelled with the VM's name. Answers the pane's id, or null.
export function openDesktopOsPane(os) {
  if (!DESKTOP_OS.has(os)) return null;
  // Labels of the older single agent PC follow the recorded system.
  if (setDesktopOs(os)) emit();
  if (focusDesktopSurface(os)) return focusedLeafId(activeRuntime());
  return smartAdd('emulator', { deviceId: `desktop:${os}`, metaName: osVmLabel(os) });
}

// ---- closing ---------------------------------------------------------------------------------

// A pane showing a mobile screen that is still on, or an editor whose text could not be written,
// asks first.
export async function closePaneAsked(paneId, wsId = state.activeWsId) {
  const layout = runtimeOf(wsId)?.layout ?? null;
  const node = findLeaf(layout, paneId);
  if (!node) return false;
  if (!(await confirmEmulatorClose(node, layout))) return false;
  const pane = getPane(paneId);
  if (pane && !(await pane.mayClose())) return false;
  if (!findLeaf(runtimeOf(wsId)?.layout, paneId)) return false;
  closePane(wsId, paneId);
  return true;
}

// ---- dragging tabs and panes -------------------------------------------------------------------

// A drop's layout takes effect at once; the surfaces it moves between panes keep their bodies
// (let go of before the render, taken up by their new panes in it, the rest settled after it).
function applyLayout(wsId, result) {
  const rt = runtimeOf(wsId);
  if (!rt || !result || !result.tree) return;
  handOverBodies(result.moves);
  rt.layout = result.tree;
  if (result.focusId && findLeaf(rt.layout, result.focusId)) rt.focusId = result.focusId;
  else if (!findLeaf(rt.layout, rt.focusId)) rt.focusId = firstLeafId(rt.layout);
  emit();
  flushRender();
  settleHandOver();
  // Panes whose tabs changed take up their shown terminal once the render has landed.
  requestAnimationFrame(() => checkAttachments());
}

function onTabDragStart(wsId, paneId, index, e) {
  if (state.activeWsId !== wsId || !area) return;
  const l = findLeaf(runtimeOf(wsId)?.layout, paneId);
  if (!l) return;
  startTabDrag(e, { paneId, index: l.kind === 'terminal' && index >= 0 ? index : null }, {
    area,
    tree: () => runtimeOf(wsId)?.layout,
    apply: (result) => applyLayout(wsId, result),
    duplicateFile: (path, target, zone) => applyLayout(wsId, fileSplitTree(runtimeOf(wsId).layout, target, zone, path)),
  });
}

export function paneDropZone(x, y) {
  return dropZoneAt(area, x, y);
}

// ---- pane context ----------------------------------------------------------------------------

// The base context of the layout view with this view's members; the workspace record is read
// afresh on every access.
function workspaceContext(wsId) {
  const base = paneContext(wsId);
  const ws = () => wsById(wsId);
  const ctx = Object.create(base);
  Object.defineProperties(ctx, {
    hostOffline: { get: () => hostOfflineOf(ws()), enumerable: true },
    // The conversation view words a failed "continue in chat" by its code; unwired, the pane shows
    // the error itself.
    adoptErrorText: {
      get: () => (hooks.has('adoptErrorText') ? (code) => hooks.call('adoptErrorText', code) : undefined),
      enumerable: true,
    },
  });
  Object.assign(ctx, {
    onNotify: (paneId, win, title, bodyText) => hooks.call('onNotify', wsId, paneId, win, title, bodyText),
    onTabActivated: (win) => {
      const p = ws()?.localPath;
      if (p) readScope(p, win);
      acknowledgeWin(wsId, win);
    },
    onClosePane: (paneId) => closePaneAsked(paneId, wsId),
    toast: (text) => wvToast(text),
    onTabDragStart: (paneId, index, e) => onTabDragStart(wsId, paneId, index, e),
    paneDropZone: (x, y) => paneDropZone(x, y),
    onFileSplit: (path, paneId, zone) => applyLayout(wsId, fileSplitTree(runtimeOf(wsId)?.layout, paneId, zone, path)),
    claimPoolWin: () => claimPoolWin(ws()),
    agentStateOf: (cwd, win) => agentStateOf(cwd, win),
    onOpenIde: (rel) => openFileSmart(rel),
    onOpenFileFailed: () => showFileTree(),
    // The wired opener, else the previews' own rule (false leaves the link to the system).
    onOpenUrl: (url) => (hooks.has('openUrlSmart') ? hooks.call('openUrlSmart', url) !== false : base.onOpenUrl(url)),
    onOpenThread: (threadId, title) => openConvTab(threadId, title),
    onFocusThread: (threadId, caller) => focusConvTab(threadId, caller),
    convGate: () => convGate(ws()),
    persist: () => emit(),
  });
  return ctx;
}

// ---- attention marks -------------------------------------------------------------------------

function acknowledgeWin(wsId, win) {
  const list = hooks.call('approvalsFor', wsId);
  for (const a of Array.isArray(list) ? list : []) if (a && a.win === win && a.id !== undefined) acknowledged.add(a.id);
}

// The terminals of a workspace with a live, unacknowledged approval request.
function pendingWins(wsId, now) {
  const list = hooks.call('approvalsFor', wsId);
  return new Set((Array.isArray(list) ? list : []).filter((a) => a && !acknowledged.has(a.id) &&
    (a.deadline === null || a.deadline === undefined || Number(a.deadline) > now)).map((a) => a.win));
}

// Panes whose shown tab is a terminal with an unread notification of this workspace or a live,
// unacknowledged approval request.
export function attentionPanes(wsId, now = Date.now()) {
  const w = wsById(wsId);
  const rt = runtimeOf(wsId);
  const out = new Set();
  if (!w || !rt) return out;
  const unread = new Set(state.notifications.filter((n) => n && !n.read && typeof n.win === 'number' && ofWorkspace(n, w)).map((n) => n.win));
  const pending = pendingWins(wsId, now);
  for (const l of leavesOf(rt)) {
    if (l.kind !== 'terminal' || !Array.isArray(l.tabs)) continue;
    const tab = l.tabs[l.active ?? 0];
    if (!isTermTab(tab) || typeof tab?.win !== 'number') continue;
    if (unread.has(tab.win) || pending.has(tab.win)) out.add(l.id);
  }
  return out;
}

function slotOf(paneId) {
  return area ? area.querySelector(`.lv-grid:not([hidden]) .lv-slot[data-pane="${CSS.escape(paneId)}"]`) : null;
}

function syncMarks(wsId) {
  const now = attentionPanes(wsId);
  for (const id of Array.from(marked)) {
    if (now.has(id)) continue;
    marked.delete(id);
    const s = slotOf(id);
    if (!s) continue;
    s.classList.remove('wv-attn');
    // A mark going off blinks twice before it disappears.
    s.classList.add('wv-attn-off');
    d?.timeout(() => s.classList.remove('wv-attn-off'), MARK_BLINK_MS);
  }
  for (const id of now) {
    marked.add(id);
    slotOf(id)?.classList.add('wv-attn');
  }
}

// ---- header ----------------------------------------------------------------------------------

function headerBtn(cmd, icon, title, onClick, cls = '') {
  const b = iconBtn(icon, { title, cls: `wv-hbtn ${cls}`.trim(), onClick });
  b.dataset.cmd = cmd;
  return b;
}

export function headerButton(cmd) {
  return header ? header.querySelector(`[data-cmd="${CSS.escape(cmd)}"]`) : null;
}

// The header is drawn again only when what it shows changed: the store speaks many times a second
// while ports, marks and lists come in, and a button replaced between the press and the release of
// a click loses the click (and the keyboard focus it had).
function drawHeader(w) {
  drawIfChanged(header, (box) => fillHeader(box, w));
}

function fillHeader(box, w) {
  if (state.sidebarCollapsed) {
    const top = hooks.call('buildTopControls');
    if (top instanceof Element) box.append(top);
    else box.append(headerBtn('sidebar.toggle', 'sidebar', t('사이드바 펼치기'), () => toggleSidebar()));
    box.append(el('span', 'wv-divider'));
  }
  if (w) {
    const treeOpen = hooks.call('fileTreeOpen') === true;
    box.append(headerBtn('ws.fileTree', 'folder', t('파일 트리'), () => toggleFileTree(), treeOpen ? 'on' : ''));
  }
  box.append(el('span', 'wv-title', w ? wsDisplayName(w) : t('워크스페이스')));
  if (w && isTaskWorkspace(w)) {
    const title = hooks.call('taskTitle', w);
    if (title) box.append(el('span', 'wv-badge', tx(WS_TEXT).taskBadge.replace('{name}', () => String(title))));
    const board = el('button', 'wv-text-btn', t('현황판'));
    board.type = 'button';
    board.addEventListener('click', () => { if (hooks.has('openTaskBoard')) hooks.call('openTaskBoard'); else { state.view = 'tasks'; emit(); } });
    box.append(board);
  }
  box.append(el('span', 'wv-spacer'));
  const combo = hooks.call('paletteCombo');
  box.append(headerBtn('palette.open', 'search', combo ? t('명령 팔레트 ({combo})', { combo }) : t('명령 팔레트'), () => hooks.call('openPalette')));
  if (w) {
    box.append(el('span', 'wv-divider'));
    box.append(headerBtn('ws.add', 'plus', t('추가'), (e) => toggleAddMenu(e.currentTarget)));
  }
}

// ---- the add menu ----------------------------------------------------------------------------

function closeMenu() {
  menu?.dispose();
  menu = null;
}

function menuRow(label, { sub = false, onClick, onHover, html = null } = {}) {
  const r = el('button', 'ctx-item wv-menu-row');
  r.type = 'button';
  if (html) {
    const ic = el('span', 'wv-menu-ic');
    ic.innerHTML = html;  // our own icon markup
    r.append(ic);
  }
  r.append(el('span', 'wv-menu-label', label));
  if (sub) r.append(el('span', 'wv-menu-more', '›'));
  if (onClick) r.addEventListener('click', onClick);
  if (onHover) r.addEventListener('mouseenter', onHover);
  return r;
}

// A floating menu placed at (x, y), moved to stay 8 px inside the window.
function placeMenu(m, x, y) {
  m.style.left = `${x}px`;
  m.style.top = `${y}px`;
  const r = m.getBoundingClientRect();
  const maxX = window.innerWidth - 8 - r.width;
  const maxY = window.innerHeight - 8 - r.height;
  m.style.left = `${Math.max(8, Math.min(x, maxX))}px`;
  m.style.top = `${Math.max(8, Math.min(y, maxY))}px`;
}

function toggleAddMenu(anchor) {
  if (menu) { closeMenu(); return; }
  const md = createDisposer();
  menu = md;
  const m = md.element(el('div', `${OVERLAY.menu} wv-add-menu`));
  document.body.append(m);
  let sub = null;
  let subRow = null;  // the row whose submenu is open
  let closeTimer = null;
  let subDone = null;  // undoes what the open submenu's content added
  const closeSub = () => {
    const done = subDone;
    subDone = null;
    done?.();
    sub?.remove();
    sub = null;
    subRow = null;
  };
  md.add(closeSub);
  // Beside the menu, flipped left when it does not fit, and placed again whenever its content
  // changes (the ports arrive after the submenu opened).
  const placeSub = (row) => {
    if (!sub) return;
    const rr = row.getBoundingClientRect();
    const mr = m.getBoundingClientRect();
    const sr = sub.getBoundingClientRect();
    let x = mr.right;
    if (x + sr.width > window.innerWidth - 8) x = Math.max(8, mr.left - sr.width);
    const y = Math.max(8, Math.min(rr.top - 6, window.innerHeight - 8 - sr.height));
    sub.style.left = `${x}px`;
    sub.style.top = `${y}px`;
  };
  // A submenu chosen with a click or a key holds the keyboard until it closes (one opened by
  // hovering leaves it with the menu).
  const openSub = (row, fill, keys = false) => {
    clearTimeout(closeTimer);
    // The pointer back over the row of the open submenu keeps it as it is (its ports are not asked
    // for again); a click opens it afresh with the keyboard.
    if (sub && subRow === row && !keys) return;
    closeSub();
    subRow = row;
    sub = el('div', `${OVERLAY.menu} wv-add-sub`);
    const undo = fill(sub);
    sub.addEventListener('mouseenter', () => clearTimeout(closeTimer));
    sub.addEventListener('mouseleave', () => { closeTimer = setTimeout(closeSub, SUBMENU_CLOSE_MS); });
    document.body.append(sub);
    placeSub(row);
    const watch = typeof ResizeObserver === 'function' ? new ResizeObserver(() => placeSub(row)) : null;
    watch?.observe(sub);
    const release = keys ? holdKeyboard(sub, { close: closeSub, initial: () => sub?.querySelector('button') }) : null;
    subDone = () => { watch?.disconnect(); if (typeof undo === 'function') undo(); release?.(); };
  };
  md.add(() => clearTimeout(closeTimer));
  const run = (fn) => () => { closeMenu(); fn(); };
  const termRow = menuRow(t('터미널'), {
    sub: true, html: icons.terminal({ size: 14 }),
    onHover: () => openSub(termRow, fillTerminal), onClick: () => openSub(termRow, fillTerminal, true),
  });
  const fillTerminal = (s) => {
    s.append(menuRow(t('터미널 '), { onClick: run(() => smartAdd('terminal', {})) }));
    const agents = hooks.call('agentMenuRows');
    for (const a of Array.isArray(agents) ? agents : []) {
      s.append(menuRow(String(a.name ?? a.agent ?? ''), { onClick: run(() => smartAdd('terminal', { launchAgent: a.agent, launchArgs: a.args })) }));
    }
  };
  const browserRow = menuRow(t('브라우저'), {
    sub: true, html: icons.globe({ size: 14 }),
    onHover: () => openSub(browserRow, fillBrowser), onClick: () => openSub(browserRow, fillBrowser, true),
  });
  // The open-ports menu, asked afresh each time: a server started a moment ago is offered at once.
  const fillBrowser = (s) => openPortsMenu(null, {
    ws: activeWs(), into: s,
    onBlank: run(() => smartAdd('preview', { url: '' })),
    onPick: (port) => run(() => openUrlSmart(portUrl(port)))(),
  }).close;
  m.append(termRow, browserRow,
    menuRow(t('모바일 화면'), { html: icons.smartphone({ size: 14 }), onHover: closeSub, onClick: run(() => smartAdd('emulator', {})) }));
  const gate = convGate();
  if (gate === true) m.append(menuRow(t('채팅'), { html: icons.chat({ size: 14 }), onHover: closeSub, onClick: run(() => addChatGated()) }));
  else if (gate === null) refreshHostCaps();
  const r = anchor.getBoundingClientRect();
  placeMenu(m, r.right - m.offsetWidth, r.bottom + 4);
  md.listen(document, 'mousedown', (e) => {
    if (m.contains(e.target) || (sub && sub.contains(e.target)) || anchor.contains(e.target)) return;
    closeMenu();
  }, true);
  md.add(holdKeyboard(m, { close: closeMenu, initial: () => m.querySelector('button') }));
}

// The open-ports menu at an anchor, else at the add button.
export function openWebviewMenu(anchor) {
  const at = anchor || headerButton('ws.add');
  if (hooks.has('openWebviewMenu')) hooks.call('openWebviewMenu', at);
  else if (at) toggleAddMenu(at);
}

// ---- the tree panel --------------------------------------------------------------------------

function syncTree(w) {
  const want = w && hooks.has('mountTreePanel') && hooks.call('fileTreeOpen') === true ? w.id : null;
  if (tree && tree.wsId !== want) {
    try { tree.panel?.dispose?.(); } catch (e) { reportFailure('workspace view: tree panel dispose', e); }
    tree = null;
    treeSlot.replaceChildren();
  }
  treeSlot.hidden = want === null;
  if (want === null) return;
  if (!tree) {
    const panel = hooks.call('mountTreePanel', treeSlot, workspaceContext(w.id));
    tree = { wsId: w.id, panel: panel ?? null };
  }
  try { tree.panel?.update?.(w); } catch (e) { reportFailure('workspace view: tree panel update', e); }
}

// ---- render ----------------------------------------------------------------------------------

export function mountWorkspaceView(container) {
  root = container;
  root.classList.add('wv');
  d = createDisposer();
  header = el('div', 'wv-header');
  body = el('div', 'wv-body');
  treeSlot = el('div', 'wv-tree');
  treeSlot.hidden = true;
  area = el('div', 'wv-area lv-host');
  emptyNote = el('div', 'lv-empty wv-empty', t('워크스페이스를 선택하거나 추가하세요'));
  area.append(emptyNote);
  body.append(treeSlot, area);
  root.append(header, body);
  // The store refuses splits that would leave a pane too small for the area drawn now.
  if (typeof ResizeObserver === 'function') {
    d.observe(new ResizeObserver(() => setLayoutArea(area.clientWidth, area.clientHeight))).observe(area);
  }
}

export function updateWorkspaceView() {
  if (!root) return;
  const w = activeWs();
  // An active workspace restored without a saved layout gets its runtime here.
  const rt = w ? ensureRuntime(w) : null;
  drawHeader(rt ? w : null);
  if (!rt) {
    disposeAllLayouts();
    syncTree(null);
    emptyNote.hidden = false;
    marked.clear();
    return;
  }
  emptyNote.hidden = true;
  syncTree(w);
  setPaneContextFactory(workspaceContext);
  showWorkspaceLayout(area, w.id, rt.layout, rt.focusId);
  for (const v of paneViews()) {
    try { v.syncEmptyText?.(); } catch (e) { reportFailure('workspace view: pane empty text', e); }
  }
  syncMarks(w.id);
}

export function disposeWorkspaceView() {
  closeMenu();
  disposeAllLayouts();
  syncTree(null);
  d?.dispose();
  d = null;
  toastEl?.remove();
  toastEl = null;
  root?.replaceChildren();
  root?.classList.remove('wv');
  root = header = body = treeSlot = area = emptyNote = null;
  setLayoutArea(0, 0);
}

// Registers the view as the place "workspace" and wires the store's pane access.
export function installWorkspaceView() {
  registerPlace('workspace', {
    mount: mountWorkspaceView, update: updateWorkspaceView, dispose: disposeWorkspaceView, focus: focusShownPane,
  });
  wireLayoutStore();
  setPaneContextFactory(workspaceContext);
}

export { refitAll };
