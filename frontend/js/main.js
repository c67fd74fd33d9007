// The entry module: applies the appearance and language, mounts the screen's places and the login
// gate, wires the native events, runs the boot sequence behind the boot gate, renders the whole
// screen once, removes the gate and starts the background polls. After that every emit of the
// store re-runs `render`. The failure log comes first, so that a module failing to evaluate is seen
// in the UI log too.
import './boot/failure-log.js';
import { bootLang, applyRemoteAppearance } from './theme/theme.js';
import { t } from './i18n/index.js';
import { api } from './core/api.js';
import {
  state, emit, subscribe, configureStore, restorePersisted, loadMe, loadNotifications, loadApprovals, startPoolLoop,
  reconcilePool,
} from './core/store.js';
import { loadWorkspaces, loadDevices, refreshWsMeta, setActive } from './workspace/workspaces.js';
import { installWorkspaceArea, reconcileWorkspaceHosts, dissolveIdePanesOnce } from './workspace/install.js';
import { PLACES, mountPlace, updatePlace, focusPlace, placeBuilt } from './core/places.js';
import { trackPointerFocus, keyboardHeld, setKeyboardHome } from './core/modal-keys.js';
import { reportFailure } from './core/report.js';
import {
  mountLoginGate, updateLoginGate, resetOnboardingForInstall, restorePendingSetup, setOnboarding,
  showSetupUpdate, updateSetupProgress, hideSetupUpdate, offerAgentOnboarding,
} from './boot/login-gate.js';
import { setBootstrap, finishBootstrap } from './boot/boot-gate.js';
import { startShieldWatch } from './preview/shield.js';
import { installPreviews } from './preview/previews.js';
import { installQuitGuard } from './boot/quit-guard.js';
import {
  startE2ee, e2eeCaps, refreshE2ee, applyDeviceApprovalEvent, e2eeReady, policyRequired, sealedRpc,
} from './channels/e2ee.js';
import { resetHostLocks, applyRunnerStatus } from './channels/host-lock.js';
import { startLanRevival } from './channels/lan.js';
import { setE2eeSource, noteRunnerStatus, refreshHostCaps } from './tasks/tasks-api.js';
import { paneView, registerLeafKind } from './layout/layout-view.js';
import { TAB_KINDS } from './layout/tiling.js';
import { PaneView, getPane, setTerminalFontPx, dispatchData, dispatchExit, sendToFocusedTerminal } from './terminal/pane.js';
import { termFontPx, onScaleChange } from './theme/display-scale.js';
import { scheduleSync, reconcile as reconcileSurfaces, setPaneLookup, forgetRegistered } from './layout/surface-sync.js';
import { startStallMonitor, jobMark, noteSlow } from './core/stall-monitor.js';
import { initOsDrop } from './layout/os-drop.js';
import { installCommands } from './palette/install.js';
import { wireViews, unwiredAtBoot } from './boot/wiring.js';
import { installIssues } from './issues/issues-view.js';
import { startUiChannel, configureUiChannel, registerPushHandler } from './channels/ui-channel.js';
import { installIde } from './ide/index.js';
import { startUpdateScheduler, applyNow, deferApply, updateSchedulerState } from './settings/update-scheduler.js';
import { renderUpdateBanner } from './boot/update-banner.js';
import { installSettings, openSettingsSection, openAccountSection, deepLinkPair, configureSettings } from './settings/settings.js';
import { installTasks, startTaskBackgrounds } from './tasks/tasks-install.js';
import { installChat } from './chat/chat-surface.js';
import { installConvLive } from './conv/conv-live.js';
import { mountApprovals, updateApprovals } from './conv/approvals.js';
import { onPowerChanged, openPcSettingsSheet } from './settings/power-settings.js';

import { installScreens } from './screens/index.js';
import { maybeShowOnboarding, mountAgentList, closeAgentPanels } from './agents/agents-view.js';
bootLang();

const UPDATE_CHECK_MS = 3000;
const DAEMON_STATUS_MS = 4000;
const WS_LIST_MS = 60000;
const WS_META_MS = 15000;
const MAIN_AREA_VIEWS = new Set(['tasks', 'vm', 'issues']);
const PANE_FOCUS_DELAY_MS = 40;

configureStore({
  applyRemoteAppearance, stallReport: noteSlow, jobMark, syncSurfaces: scheduleSync, reconcileSurfaces,
});
setPaneLookup(paneView);
// Every leaf kind is a pane: its header (label, close) and the body its view registers, so a kind
// whose view is not built yet still shows what it is and can be closed.
for (const kind of ['terminal', ...TAB_KINDS]) registerLeafKind(kind, (node, ctx) => new PaneView(node, ctx));
installIde();
installScreens();
setOnboarding(maybeShowOnboarding);
configureSettings({ renderAgentList: mountAgentList, closeAgentPanels });
setTerminalFontPx(termFontPx());
onScaleChange(() => setTerminalFontPx(termFontPx()));
// The sealed road of the task families, and what the realtime channel hands to the key state, the
// host locks, the capability cache and the terminal pool.
setE2eeSource({ e2eeReady, policyRequired, sealedRpc });
configureUiChannel({
  e2eeCaps, refreshE2ee, resetHostLocks, applyRunnerStatus, noteRunnerStatus, reconcilePool,
  refreshAllCaps: refreshHostCaps,
  focusPaneInput: (paneId) => getPane(paneId)?.focus(),
  activateWorkspace: (id) => setActive(id, { allowTask: true }),
  onPowerChanged,
});
registerPushHandler('device_approval_event', (frame) => applyDeviceApprovalEvent(frame.event));
// Chats as surfaces; conversation frames and the channel's state reach their views; the cards register their renderer.
installChat();
installConvLive({ registerPushHandler, configureUiChannel });
mountApprovals();
installPreviews();
installTasks({ focusPane: (_wsId, paneId) => getPane(paneId)?.focus(), openAccountSettings: () => openAccountSection(), openPcSettings: openPcSettingsSheet });

const byId = (id) => document.getElementById(id);

// ---- render ----------------------------------------------------------------------------------

// What the last render saw, to know when the current pane should get the keyboard.
let lastActiveWsId = null;
let lastView = null;

// A workspace that became active, or the workspace view coming back from a main-area place,
// hands the keyboard to its current pane once that render has landed; an open sheet or menu keeps
// it (the workspace's pane gets it when that closes).
function focusPaneAfterSwitch(s) {
  const switched = s.activeWsId !== lastActiveWsId || (MAIN_AREA_VIEWS.has(lastView) && s.view === 'workspace');
  lastActiveWsId = s.activeWsId;
  lastView = s.view;
  if (switched && s.activeWsId !== null && s.view === 'workspace') {
    setTimeout(() => { if (!keyboardHeld()) focusPlace('workspace'); }, PANE_FOCUS_DELAY_MS);
  }
}

// Each step of a render runs on its own: one that throws is reported and the rest still draw.
function step(where, fn) {
  try {
    fn();
  } catch (e) {
    reportFailure(where, e);
  }
}

// The places hide themselves unless the view is theirs (the workspace hides for "tasks", "vm"
// and "issues", whose places take over the main area).
function render(s) {
  step('render login gate', updateLoginGate);
  step('render shell', () => document.querySelector('.shell')?.classList.toggle('sb-collapsed', !!s.sidebarCollapsed));
  for (const name of PLACES) updatePlace(name, s);
  step('render approval cards', updateApprovals);
  step('render focus', () => focusPaneAfterSwitch(s));
}

// ---- boot --------------------------------------------------------------------------------

// A step of the boot: shown on the gate and written to the UI log.
function bootStep(label, progress) {
  setBootstrap(label, progress);
  api.debugLog(`[boot] ${progress} ${label}`);
}

async function readDaemonStatus() {
  try {
    return await api.daemonStatus();
  } catch (_) {
    return null;
  }
}

function withTimeout(promise, ms) {
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), ms); });
  return Promise.race([promise.catch(() => null), late]).finally(() => clearTimeout(timer));
}

// Installs an update that is waiting before anything else; the boot goes on with the running
// version when the check is late or fails, or the install fails.
async function maybeInstallSetupUpdate() {
  bootStep(t('최신 버전을 확인하는 중'), 18);
  const offer = await withTimeout(api.updateCheck(), UPDATE_CHECK_MS);
  if (!offer || offer.available !== true) return;
  const version = String(offer.version ?? '');
  bootStep(t('Halvane {version} 다운로드 중', { version }), 22);
  showSetupUpdate(version);
  let unlisten = null;
  try {
    unlisten = await api.onUpdateProgress((p) => {
      updateSetupProgress(p);
      const total = Number(p && p.total);
      if (!(total > 0)) return;
      const pct = Math.min(100, Math.round(Number(p.chunk) * 100 / total));
      setBootstrap(t('Halvane {version} 다운로드 중 · {pct}%', { version, pct }), 22 + pct * 0.62);
    });
  } catch (_) { /* no progress shown */ }
  try {
    await api.updateInstall();
  } catch (_) {
    hideSetupUpdate();
  } finally {
    try { unlisten?.(); } catch (_) { /* ignored */ }
  }
}

function settled(...promises) {
  return Promise.allSettled(promises);
}

// The page's start (navigation), the gate's first paint and its removal, as wall-clock
// milliseconds, for start-up measurements.
function bootTimes() {
  try {
    const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
    const at = (ms) => Math.round(performance.timeOrigin + ms);
    return ` at=${at(performance.now())}` + (paint ? ` paint=${at(paint.startTime)}` : '') + ` origin=${at(0)}`;
  } catch (_) {
    return '';
  }
}

async function init() {
  api.debugLog('boot');
  bootStep(t('앱 설정을 불러오는 중'), 7);
  let reset = false;
  try { reset = (await api.consumeInstallOnboardingReset()) === true; } catch (_) { reset = false; }
  if (reset) resetOnboardingForInstall();
  await restorePersisted();
  dissolveIdePanesOnce();

  bootStep(t('PC 연결 상태를 확인하는 중'), 13);
  state.daemon = await readDaemonStatus();
  state.paired = !!(state.daemon && state.daemon.paired);

  await maybeInstallSetupUpdate();

  bootStep(t('계정과 작업 공간을 불러오는 중'), 38);
  await settled(loadWorkspaces(), loadMe());

  bootStep(t('연결된 기기와 알림을 불러오는 중'), 70);
  settled(loadDevices(), loadNotifications(), loadApprovals()).then(() => {
    emit();
    startTaskBackgrounds();
  });
  api.notifPermissionState().catch(() => {});

  const setupPending = restorePendingSetup();
  await reconcileWorkspaceHosts().catch(() => {});

  startE2ee();
  startLanRevival();
  startUiChannel();
  startShieldWatch();
  installQuitGuard();
  initOsDrop();

  bootStep(t('화면을 준비하는 중'), 94);
  render(state);
  refreshWsMeta().catch(() => {});
  await finishBootstrap();
  document.documentElement.dataset.booted = '1';
  api.debugLog('[boot] shown' + bootTimes());
  const unwired = unwiredAtBoot();
  if (unwired.length) api.debugLog('[boot] hooks left unwired: ' + unwired.join(', '));

  if (state.paired && !setupPending) offerAgentOnboarding();
  startTimers();
  startUpdateScheduler((info) => renderUpdateBanner(info && {
    ...info, defer: deferApply, apply: applyNow, staged: () => !!updateSchedulerState().stagedVersion,
  }));
}

// ---- background timers -----------------------------------------------------------------------

function startTimers() {
  let lastStatus = JSON.stringify(state.daemon);
  startStallMonitor();
  startPoolLoop();
  setInterval(async () => {
    jobMark('daemonStatus');
    const st = await readDaemonStatus();
    if (st === null) return;
    const text = JSON.stringify(st);
    if (text === lastStatus) return;
    lastStatus = text;
    state.daemon = st;
    state.paired = !!st.paired;
    emit();
  }, DAEMON_STATUS_MS);
  setInterval(() => { jobMark('wsMeta'); refreshWsMeta().catch(() => {}); }, WS_META_MS);
  setInterval(() => { jobMark('loadWorkspaces'); loadWorkspaces().catch(() => {}); }, WS_LIST_MS);
}

// ---- native events ---------------------------------------------------------------------------

async function onDaemonChanged() {
  // A daemon started (again) may hold none of the shared surfaces this page registered.
  forgetRegistered();
  const st = await readDaemonStatus();
  if (st !== null) state.daemon = st;
  state.paired = !!(state.daemon && state.daemon.paired);
  if (!state.paired) {
    state.workspaces = [];
    state.activeWsId = null;
    state.me = null;
    state.devices = [];
    state.wsError = null;
    state.wsStale = null;
    emit();
    return;
  }
  await loadWorkspaces().catch(() => {});
  await loadMe();
  restorePendingSetup();
  await loadDevices();
  startTaskBackgrounds();
  await reconcileWorkspaceHosts().catch(() => {});
  emit();
}

// The tray's "Settings" and "Check for updates" and the pairing link open the settings, before
// signing in too (the login gate steps aside while they are open).
function openSettingsAt(section) {
  if (!placeBuilt('settings')) return;
  if (section === 'connection') deepLinkPair();
  else openSettingsSection(section);
}

function wireEvents() {
  const quiet = (p) => { p.catch(() => {}); };
  quiet(api.onPtyData((p) => dispatchData(p?.paneId, p?.b64)));
  quiet(api.onPtyExit((p) => dispatchExit(p?.paneId)));
  quiet(api.onDaemonChanged(() => { onDaemonChanged(); }));
  quiet(api.onDeepLinkPair(() => openSettingsAt('connection')));
  quiet(api.onOpenSettings(() => openSettingsAt('appearance')));
  quiet(api.onCheckUpdate(() => openSettingsAt('about')));
}

// ---- window listeners ------------------------------------------------------------------------

const KEEPS_MENU = 'input, textarea, [contenteditable=""], [contenteditable="true"], .CodeMirror, .sel-text, .xterm';

function installWindowListeners() {
  trackPointerFocus();
  setKeyboardHome(() => { if (state.view === 'workspace') focusPlace('workspace'); });
  window.addEventListener('contextmenu', (e) => {
    if (e.defaultPrevented) return;
    const target = e.target instanceof Element ? e.target : null;
    if (target && target.closest(KEEPS_MENU)) return;
    e.preventDefault();
  });
}

// ---- start -------------------------------------------------------------------------------

installWorkspaceArea();
installIssues();
installSettings();
mountPlace('sidebar', byId('sidebar'));
mountPlace('workspace', byId('wsView'));
mountPlace('settings', byId('settingsView'));
mountPlace('tasks', byId('tasksView'));
mountPlace('issues', byId('issuesView'));
mountPlace('vm', byId('vmView'));
mountLoginGate(byId('loginGate'));
mountPlace('approvals', document.body);
subscribe(render);
wireEvents();
installWindowListeners();
installCommands({ sendCtrlB: () => sendToFocusedTerminal('\x02') });
wireViews();
init().catch(async (e) => {
  // A fault of the boot itself must not leave the screen behind the gate.
  reportFailure('boot', e);
  render(state);
  await finishBootstrap();
  document.documentElement.dataset.booted = '1';
});
