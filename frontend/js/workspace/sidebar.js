// The left sidebar (the place "sidebar"): the top controls, the user's PCs, the workspace groups of
// the chosen PC with their menus, drag reordering, pull to refresh, the width grip and the account
// footer; plus the confirmation dialog and popup menu other views use, the notification click
// routing and the sidebar's polls. Every workspace change goes through the workspace model.
import { t } from '../i18n/index.js';
import { el, keepDrawn } from '../core/dom.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { api } from '../core/api.js';
import { registerPlace } from '../core/places.js';
import { createDisposer } from '../core/disposer.js';
import { declareHooks } from '../core/hooks.js';
import { errorText } from '../core/errors.js';
import { userErrorText } from '../core/error-text.js';
import {
  state, emit, subscribe, wsStatus, toggleSidebar, readScope, unreadForWs, wsTerminalCount, switchTab,
} from '../core/store.js';
import { icons, iconBtn, providerMarkHtml } from '../theme/icons.js';
import { findLeaf, eachLeaf, isTermTab } from '../layout/tiling.js';
import { paneView } from '../layout/layout-view.js';
import { isTaskWorkspace } from '../tasks/tasks-model.js';
import {
  pcDevices, activeDeviceId, setActiveDevice, workspacesForDevice, sortedWorkspaces, applyWsVisualOrder, moveWs,
  togglePinWs, setWsColor, renameWs, wsDisplayName, wsColor, wsPinned, setActive, blockedOffline, loadWorkspaces,
  refreshWsMeta, isMissing, forgetMissing, wsById, isThisHostStrict, readStoredJson, writeStored, readStored,
  isLocal,
} from './workspaces.js';
import { openNewWorkspace } from './new-workspace.js';
import { mountNotifPanel } from '../notifications/notifications.js';
import { ownPorts } from '../agents/port-rules.js';
import { OVERLAY } from '../core/overlay-kinds.js';
import {
  folderModel, folderSig, drawFolderRows, headCounts, noteLine, toggleTaskFanout, toggleAgentFold,
} from './sidebar-rows.js';

export { refreshWsMeta };

export const GROUP_COLLAPSED_KEY = 'hvn.sbGroupCollapsed.v1';
export const WIDTH_KEY = 'hvn:sbW';
export const WIDTH_MIN = 200;
export const WIDTH_MAX = 420;
export const WIDTH_DEFAULT = 264;
export const DRAG_START_PX = 5;
export const DOUBLE_OPEN_MS = 800;
export const PULL_SHOW_PX = 3;
export const PULL_RELEASE_PX = 56;
export const PULL_MAX_PX = 96;
export const PULL_MIN_SHOW_MS = 400;
export const PULL_FAIL_MS = 1200;
export const PULL_WHEEL_END_MS = 130;
export const LAN_POLL_MS = 10000;
export const VM_POLL_MS = 15000;
export const VM_PHASES = Object.freeze(['running', 'stopped', 'starting', 'stopping', 'paused']);
const VM_LABEL = Object.freeze({ macos: 'macOS (VM)', linux: 'Linux (VM)' });

// Colour names are i18n keys (shown translated); null is none.
export const WS_COLORS = Object.freeze([
  { key: '없음', color: null },
  { key: '빨강', color: '#f87171' },
  { key: '주황', color: '#fb923c' },
  { key: '초록', color: '#30D158' },
  { key: '파랑', color: '#60a5fa' },
  { key: '보라', color: '#a78bfa' },
  { key: '분홍', color: '#f472b6' },
]);

// The parts drawn by other views, wired by the entry module.
const hooks = declareHooks('sidebar', {
  openSettings: { shape: '(section) (the settings view at a section)' },
  openNewTask: { shape: '(workspace) (the new-task sheet preset to a workspace)' },
  openPcSettings: { shape: '(deviceId) (the PC settings sheet)' },
  openVmSettings: { shape: '(os) (the agent-VM settings sheet)' },
  openIssues: { shape: '() (the issues place of the chosen PC)' },
  issueProviders: { shape: '() → the connected outside issue providers of the chosen PC', fallback: () => [] },
  issueOpenCount: { shape: '() → the open issues of the chosen PC, null until they were loaded', fallback: () => null },
  openVmImport: { shape: '(os, x, y) (the menu of this PC\'s workspaces to bring into an agent VM)' },
  openVmScreen: { shape: '(os) (the agent VM\'s screen)' },
  refreshLan: { shape: '(hostDeviceId) (refresh the direct-path status of a PC)' },
  taskTarget: { shape: '(notification) → whether a task notification was routed' },
  openThread: { shape: '(threadId, title) (open or focus a conversation tab)' },
  runUiCommand: { shape: '(name, params) → promise (a local UI command)' },
  awake: { shape: '(deviceId) → whether the PC is held awake' },
  taskTree: { shape: '(host, workspaces, {stale}) → {groups, needsInput} (the task rows of a PC, the needs-input count per PC)' },
  orchSnapshot: { shape: '(host) → the orchestration snapshot of a PC or null' },
  openTask: { shape: '(host, taskId, runId) (the task dashboard at a task)' },
  openRunTerminal: { shape: '(wsId, tid) (a task run\'s terminal in its workspace)' },
  openOrchSheet: { shape: '(host, runId) (the orchestration sheet of a run)' },
  openWorkerTerminal: { shape: '(host, worker, wsId) (an orchestration worker\'s terminal)' },
  agentName: { shape: '(agent id) → the agent\'s display name' },
  lanDirect: { shape: '(hostDeviceId) → whether that computer is reached directly on the local network', fallback: () => false },
});

export function configureSidebar(h) {
  hooks.configure(h);
}

// ---- module state --------------------------------------------------------------------------

let root = null;
let list = null;     // the scrolling list
let pull = null;     // the pull-to-refresh indicator
let d = null;
let lastSig = null;
let lastHeadClick = null;  // {id, at}
let headPressButton = 0;   // the button of the latest press on a group head
let popup = null;          // the open popup menu's disposer
let dialogOpen = false;
let dragging = null;       // the group drag in progress
let swallowClick = false;
let panelOpen = false;
let renaming = null;       // workspace id being renamed inline
const vmPhase = { macos: null, linux: null };
let vmAskedAt = -Infinity;

// ---- group collapse ------------------------------------------------------------------------

function collapsedGroups() {
  return readStoredJson(GROUP_COLLAPSED_KEY);
}

function toggleGroup(id) {
  const m = collapsedGroups();
  if (m[id]) delete m[id];
  else m[id] = 1;
  writeStored(GROUP_COLLAPSED_KEY, JSON.stringify(m));
  lastSig = null;
  updateSidebar();
}

// ---- dialogs and menus ---------------------------------------------------------------------

// A modal with a title, lines, "취소" and a danger-styled confirm button; a click on the backdrop
// cancels; nothing opens while another such dialog or the quit guard is shown.
export function confirmDialog({ title, lines = [], confirmLabel, onConfirm }) {
  if (dialogOpen || document.querySelector('.quit-guard-backdrop')) return false;
  dialogOpen = true;
  const dd = createDisposer();
  const back = dd.element(el('div', OVERLAY.sidebarDialog));
  const box = el('div', 'sb-dialog');
  box.setAttribute('role', 'dialog');
  box.append(el('div', 'sb-dialog-title', String(title ?? '')));
  for (const line of lines) box.append(el('div', 'sb-dialog-line', String(line ?? '')));
  const row = el('div', 'sb-dialog-actions');
  const cancel = el('button', 'sb-btn', t('취소'));
  const ok = el('button', 'sb-btn sb-danger', String(confirmLabel ?? ''));
  cancel.type = ok.type = 'button';
  row.append(cancel, ok);
  box.append(row);
  back.append(box);
  const close = () => { dialogOpen = false; dd.dispose(); };
  dd.add(() => { dialogOpen = false; });
  back.addEventListener('mousedown', (e) => { if (e.target === back) close(); });
  cancel.addEventListener('click', close);
  ok.addEventListener('click', () => { close(); onConfirm?.(); });
  document.body.append(back);
  dd.add(holdKeyboard(box, { close, initial: ok }));
  return true;
}

export function closePopupMenu() {
  popup?.dispose();
  popup = null;
}

// A menu at (x, y): items {label, onClick, danger, checked, disabled} or {separator: true} or
// {swatches: [{color, title, current}], onPick}. Consecutive, leading and trailing separators are
// dropped; the menu stays 8 px inside the window and closes on a mouse-down outside, Escape or the
// window losing focus. `items` may be a function that reads the store: the open menu is then drawn
// again on every store change (keeping the rows drawn the same) and closes when it answers null
// (what the menu was about is gone).
export function showPopupMenu(x, y, items) {
  closePopupMenu();
  const read = typeof items === 'function' ? items : () => items;
  const first = read();
  if (!first) return null;
  const pd = createDisposer();
  popup = pd;
  const m = pd.element(el('div', `${OVERLAY.menu} sb-menu`));
  m.append(...popupRows(first));
  document.body.append(m);
  const r = m.getBoundingClientRect();
  m.style.left = `${Math.max(8, Math.min(x, window.innerWidth - 8 - r.width))}px`;
  m.style.top = `${Math.max(8, Math.min(y, window.innerHeight - 8 - r.height))}px`;
  pd.listen(document, 'mousedown', (e) => { if (!m.contains(e.target)) closePopupMenu(); }, true);
  pd.listen(window, 'blur', () => closePopupMenu());
  pd.add(holdKeyboard(m, { close: closePopupMenu, initial: () => m.querySelector('button:not([disabled])') }));
  if (typeof items === 'function') {
    pd.add(subscribe(() => {
      if (popup !== pd) return;
      const next = read();
      if (!next) closePopupMenu();
      else keepDrawn(m, popupRows(next));
    }));
  }
  return m;
}

function popupRows(items) {
  const cleaned = [];
  for (const it of items) {
    if (!it) continue;
    if (it.separator && (!cleaned.length || cleaned[cleaned.length - 1].separator)) continue;
    cleaned.push(it);
  }
  while (cleaned.length && cleaned[cleaned.length - 1].separator) cleaned.pop();
  return cleaned.map((it, i) => {
    const node = popupRow(it);
    node.dataset.key = `${i}:${it.label ?? ''}`;
    return node;
  });
}

function popupRow(it) {
  if (it.separator) return el('div', 'ctx-sep');
  if (it.swatches) {
    const row = el('div', 'sb-swatches');
    if (it.label) row.append(el('span', 'sb-swatch-label', it.label));
    for (const s of it.swatches) {
      const b = el('button', 'sb-swatch' + (s.current ? ' current' : '') + (s.color ? '' : ' none'));
      b.type = 'button';
      b.title = s.title;
      if (s.color) b.style.background = s.color;
      b.addEventListener('click', () => { closePopupMenu(); it.onPick(s.color); });
      row.append(b);
    }
    return row;
  }
  const b = el('button', 'ctx-item' + (it.danger ? ' danger' : ''), it.label);
  b.type = 'button';
  if (it.checked) b.classList.add('checked');
  if (it.disabled) b.disabled = true;
  b.addEventListener('click', () => { closePopupMenu(); it.onClick?.(); });
  return b;
}

// ---- the workspace menu --------------------------------------------------------------------

const vmOsOf = (w) => {
  const m = /^\.halvane\/vm\/(macos|linux)\/ws\//.exec(String(w?.localPath ?? ''));
  return m ? m[1] : null;
};

function toast(text) {
  import('./workspace-view.js').then((m) => m.wvToast(text)).catch(() => {});
}

function vmSync(w, dir) {
  const os = vmOsOf(w);
  const name = String(w.localPath).split('/').filter(Boolean).pop();
  api.desktopAgent('ws.sync', { os, name, dir }).then((r) => {
    const a = r?.data ?? r ?? {};
    const text = dir === 'pull'
      ? t('호스트 저장소에 브랜치 「{b}」 로 가져왔어요 (새 커밋 {n}개)', { b: a.branch ?? '', n: a.ahead ?? 0 })
      : t('호스트의 지금 커밋을 VM 의 「{b}」 로 보냈어요', { b: a.branch ?? '' });
    window.alert(text);
  }).catch((e) => window.alert(userErrorText(e, { where: 'vm sync' })));
}

export function deleteWorkspace(w) {
  if (blockedOffline(t('워크스페이스 삭제'))) return;
  confirmDialog({
    title: t('워크스페이스 삭제'),
    lines: [t('‘{name}’을(를) 목록에서 삭제할까요? PC의 폴더와 파일은 그대로 유지됩니다.', { name: wsDisplayName(w) })],
    confirmLabel: t('삭제'),
    onConfirm: () => removeWorkspace(w),
  });
}

async function removeWorkspace(w) {
  const os = vmOsOf(w);
  if (os) {
    const name = String(w.localPath).split('/').filter(Boolean).pop();
    await api.desktopAgent('ws.remove', { os, name }).catch(() => {});
  }
  try {
    await api.wsDelete(w.id);
    forgetMissing(w.id);
    await loadWorkspaces();
    refreshWsMeta().catch(() => {});
  } catch (e) {
    console.error('ws_delete', e);
    state.wsError = errorText(e);
    emit();
  }
}

export function workspaceMenuItems(w) {
  const items = [];
  if (!isTaskWorkspace(w)) {
    items.push({ label: t('새 작업'), onClick: () => { if (!blockedOffline(t('새 작업'))) hooks.call('openNewTask', w); } });
    items.push({ separator: true });
  }
  items.push({ label: t('이름 변경'), onClick: () => startRename(w.id) });
  items.push({ label: wsPinned(w.id) ? t('고정 해제') : t('고정'), onClick: () => togglePinWs(w.id) });
  items.push({
    label: t('색상'),
    swatches: WS_COLORS.map((c) => ({ color: c.color, title: t(c.key), current: (wsColor(w.id) ?? null) === c.color })),
    onPick: (color) => setWsColor(w.id, color),
  });
  items.push({ separator: true });
  items.push({ label: t('위로 이동'), onClick: () => moveWs(w.id, 'up') });
  items.push({ label: t('아래로 이동'), onClick: () => moveWs(w.id, 'down') });
  items.push({ label: t('맨 위로 이동'), onClick: () => moveWs(w.id, 'top') });
  if (vmOsOf(w)) {
    items.push({ separator: true });
    items.push({ label: t('VM 작업 가져오기'), onClick: () => vmSync(w, 'pull') });
    items.push({ label: t('호스트 최신 보내기'), onClick: () => vmSync(w, 'push') });
  }
  items.push({ separator: true });
  items.push({ label: t('워크스페이스 삭제'), danger: true, onClick: () => deleteWorkspace(w) });
  return items;
}

// Drawn from the workspace's current record; closes when the workspace leaves the list.
function openWsMenu(w, x, y) {
  showPopupMenu(x, y, () => {
    const now = wsById(w.id);
    return now ? workspaceMenuItems(now) : null;
  });
}

// ---- opening ---------------------------------------------------------------------------------

// A missing folder asks to remove the entry instead; while stale only this PC's workspaces open.
export function openWorkspace(w) {
  if (!w) return;
  if (isMissing(w)) {
    confirmDialog({
      title: t('폴더를 찾을 수 없습니다'),
      lines: [`~/${w.localPath ?? ''}`, t('폴더가 이동되었거나 삭제된 것 같습니다. 목록에서 삭제해도 폴더/파일에는 영향이 없습니다.')],
      confirmLabel: t('목록에서 삭제'),
      onConfirm: () => removeWorkspace(w),
    });
    return;
  }
  if (state.wsStale && !isThisHostStrict(w)) {
    blockedOffline(t('다른 기기의 워크스페이스 열기'));
    return;
  }
  setActive(w.id);
}

function startRename(id) {
  renaming = id;
  lastSig = null;
  updateSidebar();
}

// ---- notification routing ------------------------------------------------------------------

function wsOfNotification(n) {
  const byId = wsById(n.workspaceId ?? n.wsId);
  if (byId) return byId;
  if (!n.cwd) return null;
  return state.workspaces.find((w) => w && w.localPath === n.cwd &&
    (n.hostDeviceId === undefined || n.hostDeviceId === null || w.hostDeviceId === null || w.hostDeviceId === undefined ||
      String(w.hostDeviceId) === String(n.hostDeviceId))) ?? null;
}

// Switches the active layout to the tab that shows terminal `win` and focuses that pane.
export function focusTerminal(wsId, win) {
  const rt = state.ws[wsId];
  let hit = null;
  eachLeaf(rt && rt.layout, (l) => {
    if (hit || l.kind !== 'terminal' || !Array.isArray(l.tabs)) return;
    const i = l.tabs.findIndex((tab) => isTermTab(tab) && tab.win === win);
    if (i >= 0) hit = { id: l.id, i };
  });
  if (!hit) return false;
  const v = paneView(hit.id);
  if (v && typeof v.switchTab === 'function') v.switchTab(hit.i);
  else switchTab(wsId, hit.id, hit.i);
  if (rt.focusId !== hit.id) { rt.focusId = hit.id; emit(); }
  v?.focus?.();
  return true;
}

export function jumpToNotification(n) {
  closeNotifPanel();
  if (!n) return;
  if (hooks.call('taskTarget', n) === true) return;
  if (n.threadId) {
    const w = wsOfNotification(n);
    if (w) setActive(w.id, { allowTask: true });
    requestAnimationFrame(() => hooks.call('openThread', n.threadId, n.title));
    return;
  }
  if (n.kind === 'device_approval') {
    hooks.call('openSettings', 'account');
    return;
  }
  if (n.kind === 'desktop_handoff') {
    const w = (n.cwd && state.workspaces.find((x) => x && x.localPath === n.cwd)) || wsById(state.activeWsId);
    if (w) hooks.call('runUiCommand', 'emulatorOpen', { ws: w.localPath, device: 'desktop:main' });
    return;
  }
  const w = wsOfNotification(n);
  if (w) setActive(w.id, { allowTask: isTaskWorkspace(w) });
  const active = wsById(state.activeWsId);
  const rt = active ? state.ws[active.id] : null;
  if (typeof n.win === 'number' && rt && rt.layout) {
    if (focusTerminal(active.id, n.win) && n.cwd) readScope(n.cwd, n.win);
  } else if (n.paneId && rt && findLeaf(rt.layout, n.paneId)) {
    rt.focusId = n.paneId;
    emit();
    paneView(n.paneId)?.focus?.();
  }
}

export function toggleLatestUnread() {
  const n = state.notifications.find((x) => x && !x.read);
  if (n) jumpToNotification(n);
}

let panel = null;  // {host, d}: the open notification panel

function closeNotifPanel() {
  if (!panelOpen) return;
  panelOpen = false;
  panel?.d.dispose();
  panel = null;
  lastSig = null;
}

// The notification panel (drawn by the notifications view) below the visible bell, 6 px lower; it
// holds the keyboard while open; Escape or a mouse-down outside the panel and the bell closes it.
export function toggleNotifPanel() {
  if (panelOpen) { closeNotifPanel(); updateSidebar(); return; }
  const bells = [...document.querySelectorAll('.sb-bell')].filter((b) => b.getClientRects().length > 0);
  const bell = bells[0] ?? null;
  const r = bell?.getBoundingClientRect();
  const pd = createDisposer();
  const host = pd.element(el('div', `${OVERLAY.notifPanel} sb-notif-panel`));
  host.style.left = `${Math.max(8, r ? r.left : 8)}px`;
  host.style.top = `${(r ? r.bottom : 32) + 6}px`;
  document.body.append(host);
  // Drawn again on every store change while open; the subscription goes with the panel.
  const drawn = mountNotifPanel(host, (n) => jumpToNotification(n));
  pd.add(() => drawn.dispose());
  panelOpen = true;
  panel = { host, d: pd };
  pd.listen(document, 'mousedown', (e) => {
    if (host.contains(e.target) || e.target.closest?.('.sb-bell')) return;
    closeNotifPanel();
    updateSidebar();
  }, true);
  pd.add(holdKeyboard(host, { close: () => { closeNotifPanel(); updateSidebar(); } }));
  lastSig = null;
  updateSidebar();
}

// ---- building blocks -------------------------------------------------------------------------

function badge(n, cls = '') {
  const b = el('span', `sb-badge ${cls}`.trim(), n > 9 ? '9+' : String(n));
  return b;
}

// The toggle and the bell; also drawn in the workspace header while the sidebar is collapsed.
export function buildTopControls() {
  const box = el('div', 'sb-top-controls');
  box.append(iconBtn('sidebar', {
    title: state.sidebarCollapsed ? t('사이드바 펼치기') : t('사이드바 접기'), cls: 'sb-toggle', onClick: () => toggleSidebar(),
  }));
  const bell = iconBtn('bell', { title: t('알림'), cls: 'sb-bell', onClick: () => toggleNotifPanel() });
  const unread = state.notifications.filter((n) => n && !n.read).length;
  if (unread > 0) bell.append(badge(unread, 'sb-bell-badge'));
  box.append(bell);
  return box;
}

function sectionHead(name, label, menuItems, busy = false) {
  const h = el('div', 'sb-section');
  h.dataset.section = name;
  h.append(el('span', 'sb-section-label', label));
  const more = iconBtn('dots', { title: t('더보기'), cls: 'sb-more' + (busy ? ' busy' : '') });
  more.addEventListener('click', (e) => {
    const r = e.currentTarget.getBoundingClientRect();
    // Items given as a function are drawn again while the menu is open; they learn where its button is.
    showPopupMenu(r.left, r.bottom + 4, typeof menuItems === 'function' ? () => menuItems(r) : menuItems);
  });
  h.append(more);
  return h;
}

function unreadOfDevice(id) {
  return workspacesForDevice(id).reduce((sum, w) => sum + unreadForWs(w), 0);
}

// The needs-input count a PC row shows: only for PCs other than the chosen one.
function pcNeedsInput(pc, chosen, needsInput) {
  return String(pc.id) === String(chosen) ? 0 : Number(needsInput[pc.id]) || 0;
}

function drawPcs(box, needsInput) {
  const pcs = pcDevices();
  const chosen = activeDeviceId();
  box.append(sectionHead('pcs', t('내 PC'), () => [
    { label: t('기기 관리'), onClick: () => hooks.call('openSettings', 'account') },
    { label: 'macOS - VM…', onClick: () => hooks.call('openVmSettings', 'macos') },
    { label: 'Linux - VM…', onClick: () => hooks.call('openVmSettings', 'linux') },
    activeDeviceId() !== null ? { label: t('PC 설정'), onClick: () => hooks.call('openPcSettings', activeDeviceId()) } : null,
  ]));
  if (!pcs.length) {
    box.append(el('div', 'sb-note', state.paired ? t('불러오는 중…') : t('PC를 연결하세요')));
    return;
  }
  for (const pc of pcs) {
    const row = el('button', 'sb-pc');
    row.type = 'button';
    row.dataset.pc = String(pc.id);
    if (pc.online === false) row.classList.add('offline');
    const on = String(pc.id) === String(chosen);
    row.dataset.v = JSON.stringify([pc, on]);
    if (on) row.classList.add('chosen');
    const ic = el('span', 'sb-pc-ic');
    ic.innerHTML = icons.monitor({ size: 14 });
    row.append(ic, el('span', 'sb-pc-name', pc.name || t('내 PC')));
    if (hooks.call('awake', pc.id) === true) row.append(el('span', 'sb-awake', '☀'));
    if (!isCurrentPc(pc) && hooks.call('lanDirect', pc.id) === true) {
      const lan = el('span', 'sb-lan', 'LAN');
      lan.title = t('같은 네트워크에서 직접 연결됨');
      row.append(lan);
    }
    const waiting = pcNeedsInput(pc, chosen, needsInput);
    if (waiting > 0) row.append(badge(waiting, 'sb-needs'));
    const unread = unreadOfDevice(pc.id);
    if (unread > 0) row.append(badge(unread));
    if (on) row.append(el('span', 'sb-check', '✓'));
    row.addEventListener('click', () => {
      if (state.vmScope) { state.vmScope = ''; emit(); }
      if (!on) setActiveDevice(pc.id);
    });
    row.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      showPopupMenu(e.clientX, e.clientY, [{ label: t('PC 설정'), onClick: () => hooks.call('openPcSettings', pc.id) }]);
    });
    box.append(row);
    if (isCurrentPc(pc)) drawVmRows(box);
  }
}

const isCurrentPc = (pc) => pc.isCurrent === true || (state.currentDeviceId !== null && String(pc.id) === String(state.currentDeviceId));

// One row per agent VM of this PC whose phase is known; a click enters its scope.
function drawVmRows(box) {
  for (const os of ['macos', 'linux']) {
    const phase = vmPhase[os];
    if (!phase) continue;
    const row = el('button', 'sb-child sb-vm' + (state.vmScope === os ? ' active' : ''));
    row.type = 'button';
    row.dataset.vm = os;
    row.append(el('span', 'sb-vm-dot' + (phase === 'running' ? ' on' : '')), el('span', '', VM_LABEL[os]));
    row.addEventListener('click', () => { state.vmScope = os; emit(); });
    row.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      showPopupMenu(e.clientX, e.clientY, [{ label: t('에이전트 PC 설정…'), onClick: () => hooks.call('openVmSettings', os) }]);
    });
    box.append(row);
  }
}

// Asks both agent VMs for their phase, at most once per 15 s; a change re-renders.
async function pollVms() {
  const now = Date.now();
  if (now - vmAskedAt < VM_POLL_MS) return;
  vmAskedAt = now;
  const answers = await Promise.all(['macos', 'linux'].map((os) => api.desktopStatus(os).then((r) => {
    const phase = String((r && (r.data?.phase ?? r.phase ?? r.data?.state ?? r.state)) ?? '');
    return VM_PHASES.includes(phase) ? phase : null;
  }, () => null)));
  if (answers[0] === vmPhase.macos && answers[1] === vmPhase.linux) return;
  [vmPhase.macos, vmPhase.linux] = answers;
  lastSig = null;
  updateSidebar();
}

function groupHead(w, collapsed, model) {
  const head = el('div', 'sb-group-head');
  head.tabIndex = 0;
  head.dataset.ws = w.id;
  const caret = el('span', 'sb-caret' + (collapsed ? '' : ' open'));
  caret.innerHTML = icons.caretRight({ size: 12 });
  head.append(caret);
  if (wsPinned(w.id)) {
    const pin = el('span', 'sb-pin');
    pin.innerHTML = icons.pin({ size: 12 });
    pin.title = t('고정됨');
    head.append(pin);
  }
  if (renaming === w.id) {
    const input = el('input', 'sb-rename');
    input.value = wsDisplayName(w);
    let done = false;
    const finish = (keep) => {
      if (done) return;
      done = true;
      renaming = null;
      if (keep) renameWs(w.id, input.value);
      lastSig = null;
      updateSidebar();
    };
    input.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') finish(true);
      else if (e.key === 'Escape') finish(false);
    });
    input.addEventListener('blur', () => finish(true));
    input.addEventListener('click', (e) => e.stopPropagation());
    head.append(input);
    queueMicrotask(() => { input.focus(); input.select(); });
  } else {
    head.append(el('span', 'sb-ws-name', wsDisplayName(w)));
  }
  const unread = unreadForWs(w);
  if (unread > 0) head.append(badge(unread));
  if (collapsed && model) head.append(...headCounts(model));
  const more = iconBtn('dots', { title: t('더보기'), cls: 'sb-more sb-ws-more' });
  more.addEventListener('click', (e) => {
    e.stopPropagation();
    const r = e.currentTarget.getBoundingClientRect();
    openWsMenu(w, r.left, r.bottom + 4);
  });
  head.append(more);
  return head;
}

function headInfo(w, model) {
  const box = el('div', 'sb-group-info');
  const st = wsStatus.get(w.localPath);
  const first = st && Array.isArray(st.status) && st.status.length ? st.status[0] : null;
  if (first) {
    const text = typeof first === 'string' ? first : String(first.text ?? first.label ?? '');
    const pct = typeof st.progress === 'number' ? ` ${Math.round(st.progress * (st.progress <= 1 ? 100 : 1))}%` : '';
    box.append(el('div', 'sb-status', text + pct));
  }
  box.append(el('div', 'sb-path' + (isMissing(w) ? ' missing' : ''), isMissing(w) ? t('폴더를 찾을 수 없음') : `~/${w.localPath ?? ''}`));
  const note = isMissing(w) ? null : noteLine(model?.note);
  if (note) box.append(note);
  const ports = ownPorts(state.ws[w.id]?.ports).slice(0, 3);
  if (ports.length) box.append(el('div', 'sb-ports', ports.map((p) => `:${p}`).join(' · ')));
  return box;
}

function localRow(w) {
  const row = el('button', 'sb-child sb-local');
  row.type = 'button';
  row.dataset.local = w.id;
  if (state.activeWsId === w.id && state.view === 'workspace') row.classList.add('active');
  const branch = w.git && w.git.branch ? ` · ${w.git.branch}` : '';
  row.textContent = t('로컬') + branch;
  row.addEventListener('click', () => openWorkspace(w));
  row.addEventListener('contextmenu', (e) => { e.preventDefault(); openWsMenu(w, e.clientX, e.clientY); });
  return row;
}

function drawGroup(w, collapsed, model) {
  const g = el('div', 'sb-group');
  g.dataset.ws = w.id;
  g.dataset.v = JSON.stringify([w, collapsed, renaming === w.id, model ?? null]);
  const color = wsColor(w.id);
  if (color) g.style.setProperty('--ws-tint', color);
  if (color) g.classList.add('tinted');
  if (w.hostOnline === false) g.classList.add('offline');
  if (state.activeWsId === w.id) g.classList.add('active');
  const head = groupHead(w, collapsed, model);
  head.addEventListener('click', (e) => onHeadClick(e, w));
  head.addEventListener('dblclick', (e) => onHeadDouble(e, w));
  head.addEventListener('keydown', (e) => {
    if (e.target !== head) return;
    if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); toggleGroup(w.id); }
  });
  head.addEventListener('contextmenu', (e) => { e.preventDefault(); openWsMenu(w, e.clientX, e.clientY); });
  head.addEventListener('pointerdown', (e) => { headPressButton = e.button; armDrag(e, w, head); });
  g.append(head, headInfo(w, model));
  if (!collapsed) {
    g.append(localRow(w));
    if (model) drawFolderRows(g, w, model, rowActions(w));
  }
  return g;
}

// What the task and orchestration rows of workspace `w` open.
function rowActions(w) {
  const host = activeDeviceId();
  const rerender = () => { lastSig = null; updateSidebar(); };
  return {
    menu: (e, ws) => { e.preventDefault(); openWsMenu(ws, e.clientX, e.clientY); },
    foldAgent: (key) => { toggleAgentFold(w.id, key); rerender(); },
    toggleTask: (taskId) => { toggleTaskFanout(taskId); rerender(); },
    openTask: (taskId, runId = null) => hooks.call('openTask', host, taskId, runId),
    openRun: (wsId, tid) => hooks.call('openRunTerminal', wsId, tid),
    openSheet: (runId) => hooks.call('openOrchSheet', host, runId),
    openWorker: (worker, wsId) => hooks.call('openWorkerTerminal', host, worker, wsId),
    openChat: (threadId, title, delay) => {
      openWorkspace(w);
      if (state.activeWsId === w.id) setTimeout(() => hooks.call('openThread', threadId, title), delay);
    },
    openTerminal: (tid) => {
      openWorkspace(w);
      if (state.activeWsId === w.id) focusTerminalSoon(w.id, Number(tid));
    },
  };
}

// The terminal may join the layout a moment after its workspace opened: a few more tries.
const TERMINAL_TRIES = 8;
const TERMINAL_RETRY_MS = 250;

function focusTerminalSoon(wsId, win, left = TERMINAL_TRIES) {
  if (state.activeWsId !== wsId || focusTerminal(wsId, win) || left <= 1) return;
  setTimeout(() => focusTerminalSoon(wsId, win, left - 1), TERMINAL_RETRY_MS);
}

// A click toggles; the second click of a double click that lands on another (rebuilt) head is
// ignored; a double click opens the head clicked first when that was under 800 ms ago.
function onHeadClick(e, w) {
  // The engine reports a right click as a click too, at times as one of the main button: the
  // press tells.
  if (e.button !== 0 || headPressButton !== 0) return;
  if (swallowClick) { swallowClick = false; return; }
  const now = Date.now();
  if (e.detail >= 2 && lastHeadClick && lastHeadClick.id !== w.id) return;
  lastHeadClick = { id: w.id, at: now };
  toggleGroup(w.id);
}

function onHeadDouble(_e, w) {
  const now = Date.now();
  const first = lastHeadClick && now - lastHeadClick.at < DOUBLE_OPEN_MS ? wsById(lastHeadClick.id) : null;
  openWorkspace(first ?? w);
}

// ---- drag reorder ----------------------------------------------------------------------------

function armDrag(e, w, head) {
  if (e.button !== 0 || e.target.closest('.sb-more, .sb-rename, input, button')) return;
  const start = { x: e.clientX, y: e.clientY };
  const dd = createDisposer();
  const st = { w, started: false, target: null, after: false, ghost: null };
  dragging = st;
  const headAt = (x, y) => {
    for (const h of list.querySelectorAll('.sb-group-head')) {
      const r = h.getBoundingClientRect();
      if (y >= r.top && y < r.bottom && x >= r.left - 40 && x < r.right + 40) return h;
    }
    return null;
  };
  dd.listen(document, 'pointermove', (ev) => {
    if (!st.started) {
      if (Math.abs(ev.clientX - start.x) < DRAG_START_PX && Math.abs(ev.clientY - start.y) < DRAG_START_PX) return;
      st.started = true;
      head.classList.add('dragging');
      document.body.classList.add('sb-dragging');
    }
    for (const h of list.querySelectorAll('.sb-drop-before, .sb-drop-after')) h.classList.remove('sb-drop-before', 'sb-drop-after');
    const h = headAt(ev.clientX, ev.clientY);
    st.target = h ? h.dataset.ws : null;
    if (h) {
      const r = h.getBoundingClientRect();
      st.after = ev.clientY > r.top + r.height / 2;
      h.classList.add(st.after ? 'sb-drop-after' : 'sb-drop-before');
    }
  }, true);
  const end = () => {
    dd.dispose();
    dragging = null;
    head.classList.remove('dragging');
    document.body.classList.remove('sb-dragging');
    if (!st.started) return;
    swallowClick = true;
    setTimeout(() => { swallowClick = false; }, 0);
    dropGroup(st.w.id, st.target, st.after);
  };
  dd.listen(document, 'pointerup', end, true);
  dd.listen(document, 'pointercancel', () => { dd.dispose(); dragging = null; head.classList.remove('dragging'); document.body.classList.remove('sb-dragging'); }, true);
}

// Puts `id` before or after `targetId` (at the end when the target vanished); crossing between
// pinned and unpinned changes the dragged one's pin, so it stays where it was dropped.
export function dropGroup(id, targetId, after) {
  const ids = sortedWorkspaces().map((w) => w.id).filter((x) => x !== id);
  const at = targetId !== null && targetId !== id ? ids.indexOf(targetId) : -1;
  if (targetId === id) return;
  if (at < 0) ids.push(id);
  else ids.splice(after ? at + 1 : at, 0, id);
  if (at >= 0 && wsPinned(id) !== wsPinned(targetId)) togglePinWs(id);
  applyWsVisualOrder(ids);
}

// ---- pull to refresh -------------------------------------------------------------------------

const pullState = { pulled: 0, active: false, busy: false, wheelTimer: null };

function drawPull() {
  const p = pullState.pulled;
  if (pullState.busy) return;
  if (p <= PULL_SHOW_PX) {
    pull.style.height = '0px';
    pull.textContent = '';
    pull.classList.remove('shown');
    return;
  }
  pull.classList.add('shown');
  pull.style.height = `${Math.min(6 + 0.5 * Math.min(p, PULL_MAX_PX), 44)}px`;
  pull.textContent = p >= PULL_RELEASE_PX ? t('놓으면 새로고침 ↑') : t('당겨서 새로고침 ↓');
}

async function releasePull() {
  const p = pullState.pulled;
  pullState.pulled = 0;
  pullState.active = false;
  if (p < PULL_RELEASE_PX || pullState.busy) { drawPull(); return; }
  pullState.busy = true;
  pull.classList.add('shown');
  pull.style.height = '30px';
  pull.textContent = t('새로고침 중…');
  const started = Date.now();
  await loadWorkspaces().catch(() => {});
  const failed = !!state.wsError;
  const wait = Math.max(0, PULL_MIN_SHOW_MS - (Date.now() - started));
  await new Promise((r) => setTimeout(r, wait));
  if (failed && pull) {
    pull.textContent = t('새로고침 실패');
    await new Promise((r) => setTimeout(r, PULL_FAIL_MS));
  }
  pullState.busy = false;
  if (pull) drawPull();
}

function installPull() {
  let startY = null;
  d.listen(root, 'pointerdown', (e) => {
    if (e.button !== 0 || !list || !list.contains(e.target) || list.scrollTop > 0 ||
      e.target.closest('.sb-group-head, button, input')) return;
    startY = e.clientY;
  });
  d.listen(document, 'pointermove', (e) => {
    if (startY === null || dragging) return;
    pullState.pulled = Math.max(0, e.clientY - startY);
    drawPull();
  });
  d.listen(document, 'pointerup', () => {
    if (startY === null) return;
    startY = null;
    releasePull();
  });
  d.listen(root, 'wheel', (e) => {
    if (!list || !list.contains(e.target) || list.scrollTop > 0 || e.deltaY >= 0 || pullState.busy) return;
    pullState.pulled += -e.deltaY;
    drawPull();
    clearTimeout(pullState.wheelTimer);
    pullState.wheelTimer = setTimeout(releasePull, PULL_WHEEL_END_MS);
  }, { passive: true });
  d.add(() => clearTimeout(pullState.wheelTimer));
}

// ---- width grip --------------------------------------------------------------------------------

function storedWidth() {
  const n = parseInt(readStored(WIDTH_KEY) ?? '', 10);
  return Number.isFinite(n) ? Math.min(WIDTH_MAX, Math.max(WIDTH_MIN, n)) : WIDTH_DEFAULT;
}

function installGrip() {
  const grip = el('div', 'sb-grip');
  root.append(grip);
  root.style.width = `${storedWidth()}px`;
  grip.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const left = root.getBoundingClientRect().left;
    const gd = createDisposer();
    document.body.classList.add('resizing-col');
    let width = storedWidth();
    gd.listen(document, 'pointermove', (ev) => {
      width = Math.round(Math.min(WIDTH_MAX, Math.max(WIDTH_MIN, ev.clientX - left)));
      root.style.width = `${width}px`;
    }, true);
    gd.listen(document, 'pointerup', () => {
      gd.dispose();
      document.body.classList.remove('resizing-col');
      writeStored(WIDTH_KEY, String(width));
    }, true);
  });
}

// ---- footer --------------------------------------------------------------------------------------

function footer() {
  const f = el('button', 'sb-footer');
  f.type = 'button';
  const me = state.me;
  const av = el('span', 'sb-avatar');
  const nick = me && typeof me.nickname === 'string' ? me.nickname.trim() : '';
  if (me && typeof me.picture === 'string' && /^https?:\/\//.test(me.picture)) {
    const img = el('img');
    img.src = me.picture;
    img.alt = '';
    av.append(img);
  } else if (nick) {
    av.textContent = Array.from(nick)[0].toUpperCase();
  } else {
    av.innerHTML = icons.user({ size: 14 });
  }
  const device = state.daemon && typeof state.daemon.deviceName === 'string' ? state.daemon.deviceName : '';
  // The same state as the list's: while the server does not answer the footer never says connected.
  const second = state.wsStale ? t('서버에 연결되지 않았어요')
    : me ? (me.email || device || t('로그인됨')) : (device || (state.paired ? t('연결됨') : t('로그인 필요')));
  const text = el('span', 'sb-footer-text');
  text.append(el('span', 'sb-footer-name', nick || t('내 정보')), el('span', 'sb-footer-sub', second));
  f.append(av, text);
  f.addEventListener('click', () => {
    if (state.view === 'settings') { state.view = 'workspace'; emit(); } else hooks.call('openSettings', null);
  });
  return f;
}

// ---- render ----------------------------------------------------------------------------------

// What one render shows: the chosen PC's workspaces with their task and orchestration rows, and the
// needs-input count of every PC. While the list is stale only this PC's tasks count.
function renderInputs() {
  const chosen = activeDeviceId();
  const wss = chosen !== null ? workspacesForDevice(chosen).filter(inScope) : [];
  const tree = chosen !== null
    ? hooks.call('taskTree', chosen, wss.map((w) => ({ id: w.id, localPath: w.localPath })), { stale: !!state.wsStale })
    : null;
  const snap = chosen !== null ? hooks.call('orchSnapshot', chosen) ?? null : null;
  const agentName = (a) => hooks.call('agentName', a) ?? String(a ?? '');
  const now = Date.now();
  const models = new Map(wss.map((w) => [w.id, folderModel(w, snap, tree?.groups?.[w.id] ?? null, { now, agentName })]));
  return { chosen, wss, models, needsInput: tree?.needsInput ?? {} };
}

function signature({ chosen, wss, models, needsInput }) {
  const collapsed = collapsedGroups();
  return JSON.stringify({
    c: state.sidebarCollapsed, v: state.view, a: state.activeWsId, s: !!state.wsStale, p: state.paired,
    dn: state.daemon?.deviceName ?? null, cr: state.creatingWs, e: state.wsError, r: renaming, pa: panelOpen,
    u: state.notifications.filter((n) => n && !n.read).length, vm: state.vmScope ?? '', vp: [vmPhase.macos, vmPhase.linux],
    is: chosen !== null ? [issueProviders(), hooks.call('issueOpenCount') ?? null] : null,
    me: state.me ? [state.me.nickname, state.me.email, state.me.picture] : null, ch: chosen,
    pcs: pcDevices().map((x) => [x.id, x.name, x.online, unreadOfDevice(x.id), hooks.call('awake', x.id) === true,
      hooks.call('lanDirect', x.id) === true,
      pcNeedsInput(x, chosen, needsInput)]),
    w: wss.map((w) => [w.id, wsDisplayName(w), unreadForWs(w), wsPinned(w.id), wsColor(w.id), w.hostOnline, isMissing(w),
      w.localPath, JSON.stringify(wsStatus.get(w.localPath)?.status?.[0] ?? null), wsStatus.get(w.localPath)?.progress ?? null,
      ownPorts(state.ws[w.id]?.ports).slice(0, 3), !!collapsed[w.id], w.git?.branch ?? null, wsTerminalCount(w.id),
      folderSig(models.get(w.id))]),
  });
}

function issueProviders() {
  const list = hooks.call('issueProviders');
  return Array.isArray(list) ? list.filter((p) => typeof p === 'string') : [];
}

// The chosen PC's issues row: "Tasks", the marks of the connected outside providers and, once
// the issues were loaded, the open count.
function issuesRow() {
  const row = el('button', 'sb-child sb-issues sb-issues-row');
  row.type = 'button';
  row.append(el('span', 'sb-issues-label', 'Tasks'));
  const marks = el('span', 'sb-issues-providers');
  for (const p of issueProviders()) {
    const html = providerMarkHtml(p, { size: 12 });
    if (!html) continue;
    const mark = el('span', 'sb-issues-provider');
    mark.dataset.provider = p;
    mark.innerHTML = html;
    marks.append(mark);
  }
  if (marks.childElementCount) row.append(marks);
  const open = hooks.call('issueOpenCount');
  if (Number.isInteger(open) && open >= 0) row.append(el('span', 'sb-badge sb-issues-count', String(open)));
  row.addEventListener('click', () => hooks.call('openIssues'));
  return row;
}

// Workspaces of an agent VM show only in that VM's scope; the others only outside any.
function inScope(w) {
  const os = vmOsOf(w);
  return (state.vmScope || '') === (os || '');
}

// A rebuild between a button's press and its release would replace the pressed row and lose the
// click: while a button is held inside the sidebar the rebuild waits for the release.
let pressed = false;
let rebuildPending = false;

export function updateSidebar() {
  if (!root) return;
  if (pressed) { rebuildPending = true; return; }
  if (pcDevices().some(isCurrentPc)) pollVms();
  const inputs = renderInputs();
  const sig = signature(inputs);
  if (sig === lastSig) return;
  lastSig = sig;
  const scroll = list ? list.scrollTop : 0;
  const focused = document.activeElement && root.contains(document.activeElement) ? focusKey(document.activeElement) : null;
  const top = el('div', 'sb-topbar');
  top.append(buildTopControls());
  const body = el('div', 'sb-list');
  pull = el('div', 'sb-pull');
  body.append(pull);
  // The list from the cache: the server did not answer (no network, or a server error).
  if (state.wsStale) body.append(el('div', 'sb-stale', t('서버에 연결되지 않았어요 — 마지막으로 본 목록')));
  drawPcs(body, inputs.needsInput);
  const { chosen, wss, models } = inputs;
  if (state.vmScope) {
    body.append(el('div', 'sb-section', VM_LABEL[state.vmScope] ?? state.vmScope));
    const screen = el('button', 'sb-child sb-issues', t('화면'));
    screen.type = 'button';
    screen.addEventListener('click', () => hooks.call('openVmScreen', state.vmScope));
    body.append(screen);
  } else if (chosen !== null) {
    body.append(issuesRow());
  }
  const vmOs = state.vmScope;
  body.append(sectionHead('workspaces', t('워크스페이스'), (more) => [vmOs
    ? { label: t('워크스페이스 가져오기'), onClick: () => hooks.call('openVmImport', vmOs, more.left, more.bottom + 4) }
    : { label: t('워크스페이스 추가'), onClick: () => openNewWorkspace(activeDeviceId()) },
  ], state.creatingWs));
  if (!wss.length) {
    let note = t('+ 로 이 PC의 폴더를 추가하세요');
    if (state.vmScope) note = t('+ 로 이 PC 의 워크스페이스를 VM 으로 가져오세요');
    else if (state.wsError && !state.workspaces.length) note = t('목록을 불러오지 못했습니다');
    body.append(el('div', 'sb-note', note));
  }
  const collapsed = collapsedGroups();
  for (const w of wss) body.append(drawGroup(w, !!collapsed[w.id], models.get(w.id)));
  const foot = footer();
  const grip = root.querySelector('.sb-grip');
  if (list) {
    keepSame(root.querySelector('.sb-topbar'), top, grip);
    keepSame(root.querySelector('.sb-footer'), foot, grip);
    patchChildren(list, [...body.childNodes]);
    pull = list.querySelector('.sb-pull');
  } else {
    root.insertBefore(top, grip);
    root.insertBefore(body, grip);
    root.insertBefore(foot, grip);
    list = body;
  }
  list.scrollTop = scroll;
  if (focused && !root.contains(document.activeElement)) root.querySelector(focused)?.focus();
}

// A rebuild leaves every row that would be drawn the same where it is: replacing a row the user is
// pressing (between the engine's hit test and the release) loses the click, and the list changes
// often while a workspace opens. Rows carry the data they were drawn from (`data-v`), so a kept
// row's handlers never act on an outdated copy.
function keepSame(old, next, before) {
  if (!old) { root.insertBefore(next, before); return; }
  if (!old.isEqualNode(next)) old.replaceWith(next);
}

function patchChildren(parent, next) {
  const old = [...parent.childNodes];
  next.forEach((n, i) => {
    const o = old[i];
    if (!o) parent.append(n);
    else if (!o.isEqualNode(n)) o.replaceWith(n);
  });
  for (const o of old.slice(next.length)) o.remove();
}

// The selector that finds the focused row again after a rebuild, by its data attribute.
const FOCUS_ATTRS = ['local', 'pc', 'agent', 'worker', 'worktree', 'task', 'run'];

function focusKey(node) {
  const h = node.closest('[data-ws], [data-local], [data-pc], .sb-row');
  if (!h) return null;
  for (const a of FOCUS_ATTRS) {
    if (h.dataset[a] !== undefined) return `[data-${a}="${CSS.escape(h.dataset[a])}"]`;
  }
  return h.classList.contains('sb-group-head') ? `.sb-group-head[data-ws="${CSS.escape(h.dataset.ws)}"]` : null;
}

// ---- polls -----------------------------------------------------------------------------------

function lanPoll() {
  if (!state.paired || document.visibilityState === 'hidden') return;
  const hosts = new Set();
  for (const w of state.workspaces) {
    if (!isLocal(w) || isThisHostStrict(w) || w.hostOnline === false) continue;
    if (typeof w.hostDeviceId === 'number') hosts.add(w.hostDeviceId);
  }
  for (const h of hosts) hooks.call('refreshLan', h);
}

export function mountSidebar(container) {
  root = container;
  root.classList.add('sb');
  d = createDisposer();
  installGrip();
  installPull();
  d.listen(root, 'pointerdown', (e) => { if (e.button === 0) pressed = true; }, true);
  const release = () => {
    if (!pressed) return;
    pressed = false;
    // After the click that the release makes has run.
    setTimeout(() => { if (rebuildPending) { rebuildPending = false; updateSidebar(); } }, 0);
  };
  d.listen(document, 'pointerup', release, true);
  d.listen(document, 'pointercancel', release, true);
  d.listen(window, 'blur', release);
  d.listen(document, 'contextmenu', release, true);
  lastSig = null;
  updateSidebar();
  lanPoll();
  d.interval(lanPoll, LAN_POLL_MS);
}

export function disposeSidebar() {
  closePopupMenu();
  d?.dispose();
  d = null;
  root?.replaceChildren();
  root = list = pull = null;
  lastSig = null;
  pressed = rebuildPending = false;
}

export function installSidebar() {
  registerPlace('sidebar', { mount: mountSidebar, update: () => updateSidebar(), dispose: disposeSidebar });
}
