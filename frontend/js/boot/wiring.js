// The seams between views built apart: each view declares what it asks of the others, and this
// module hands over the answers once at boot, with the actions of the command table that those
// views perform. Nothing here decides anything; every hook is a function of the module that owns
// the behaviour, or a small lookup joining two of them.
import { registerCommands } from '../core/command-run.js';
import { state, activeWs, focusedId, configureStore } from '../core/store.js';
import { t } from '../i18n/index.js';
import { unwiredHooks } from '../core/hooks.js';
import { configurePalette, openPalette } from '../palette/palette.js';
import { bindings } from '../palette/shortcuts.js';
import { formatCombo } from '../palette/commands.js';
import { configureIssues, openIssues, issuesProviders, issuesOpenCount } from '../issues/issues-view.js';
import {
  openTasksDashboard, closeTasksDashboard, openNewTask, taskTitleForWs, sidebarTaskTree, openRunTerminal, agentName,
  configureTasksView,
} from '../tasks/tasks-view.js';
import { orchSnapshot, openOrchSheet, openWorkerTerminal, configureOrchView } from '../orch/orch-view.js';
import { openDispatchSheet } from '../tasks/dispatch-sheet.js';
import { hostAwake } from '../tasks/automations-api.js';
import { fsFor } from '../ide/ide.js';
import { makeRemoteFs } from '../ide/remote-fs.js';
import { createReview, mountReviewPanel } from '../ide/review-view.js';
import {
  mountTreePanel, toggleFileTree, showFileTree, fileTreeOpen, openFileSmart, configureIde, ideViewOf,
} from '../ide/index.js';
import { renderMarkdown } from '../conv/chat-md.js';
import { inSlices, markupFiller, SLICE_CHARS } from '../core/dom.js';
import { splitStreamBlocks } from '../chat/stream.js';
import { openUrlSmart, configurePreviews } from '../preview/previews.js';
import { configurePreviewHistory } from '../preview/preview-history.js';
import { openPortsMenu, portUrl } from '../agents/ports.js';
import { cachedAgents } from '../agents/agents-view.js';
import { openDesktopSheet, openVm, configureScreens, captureRecord, openImportMenu } from '../screens/index.js';
import { insertAttachment } from '../chat/attach-insert.js';
import { openSettingsSection, openAccountSection, configureSettings } from '../settings/settings.js';
import { openPcSettingsSheet, renderPowerCard } from '../settings/power-settings.js';
import { runUiCommandLocal } from '../channels/ui-channel.js';
import { refreshStatus as refreshLanStatus, isLanDirect, onLanChange } from '../channels/lan.js';
import {
  configureWorkspaceView, openSurfaces, activateSurface, openConvTab, smartAdd, addChatGated, openWebviewMenu, wvToast,
} from '../workspace/workspace-view.js';
import {
  configureSidebar, jumpToNotification, toggleNotifPanel, toggleLatestUnread, updateSidebar,
} from '../workspace/sidebar.js';
import { ofWorkspace, wsById } from '../workspace/workspaces.js';
import { configureNotifications, taskNotifTarget } from '../notifications/notifications.js';
import { approvalForNotif, isChoiceApproval } from '../conv/approvals.js';
import { adoptErrorText } from '../chat/conv-view.js';
import { eachLeaf } from '../layout/tiling.js';
import { paneView, paneViews, focusNeighbor } from '../layout/layout-view.js';

// The declared hooks that are deliberately left unwired in the app, each with why. Every other
// declared hook is wired below, required, or carries a default of its own; the boot check and its
// test hold the page to that.
export const OPTIONAL_HOOKS = Object.freeze({});

// The attachment road answers "tui" for a terminal; the screens and the previews say "terminal".
function attachForAgent(record) {
  const where = insertAttachment(record);
  return where === 'tui' ? 'terminal' : where;
}

// A markdown file's preview is drawn by the conversation's renderer, which escapes before it parses.
// A long one goes in a slice a frame: its blocks (where the renderer closes all it has open, so
// they render apart as they do together) about SLICE_CHARS at a time, a block too large for one
// slice node by node. Its `_stopPaint()` drops the slices not drawn yet.
export function markdownElement(text) {
  const box = document.createElement('div');
  box.className = 'ide-md';
  const split = splitStreamBlocks(text);
  const blocks = split.tail !== '' ? [...split.blocks, split.tail] : split.blocks;
  let at = 0;
  let fill = null;
  box._stopPaint = inSlices(() => {
    if (fill) {
      if (fill(SLICE_CHARS)) return true;
      fill = null;
    }
    let html = '';
    for (let budget = SLICE_CHARS; at < blocks.length && budget > 0 && !fill; at += 1) {
      const part = renderMarkdown(blocks[at]);
      if (part.length > SLICE_CHARS) {
        box.insertAdjacentHTML('beforeend', html);
        html = '';
        fill = markupFiller(box, part);
      } else {
        html += part;
        budget -= blocks[at].length;
      }
    }
    box.insertAdjacentHTML('beforeend', html);
    return !!fill || at < blocks.length;
  });
  return box;
}

// The workspace's requests waiting for an answer, by terminal, for the panes' attention marks.
function approvalsFor(wsId) {
  const w = wsById(wsId);
  if (!w) return [];
  return (Array.isArray(state.approvals) ? state.approvals : [])
    .filter((r) => r && ofWorkspace(r, w) && r.win !== null && r.win !== '' && Number.isInteger(Number(r.win)))
    .map((r) => ({ win: Number(r.win), deadline: Number(r.deadlineAt) > 0 ? Number(r.deadlineAt) : null, id: r.id }));
}

// The file and line a workspace's editor shows: its focused file pane or tab first, then the others.
function editorState(wsId) {
  const rt = state.ws[wsId];
  if (!rt || !rt.layout) return null;
  const keys = [];
  eachLeaf(rt.layout, (l) => {
    const key = l.kind === 'ide' ? l.id : (l.tabs?.[l.active ?? 0]?.kind === 'ide' ? l.tabs[l.active ?? 0].tid : null);
    if (key !== null && key !== undefined) keys[l.id === rt.focusId ? 'unshift' : 'push'](key);
  });
  for (const key of keys) {
    const st = ideViewOf(key)?.getActiveState?.();
    if (st && st.path) return st;
  }
  return null;
}

// A workspace's terminal shown as a notification click shows it.
function jumpToAgent(host, cwd, win) {
  jumpToNotification({ cwd, win: Number(win), hostDeviceId: host ?? null });
}

// The terminal an issue was started in, in the workspace of its folder on its host.
function openIssueTerminal(host, cwd, tid) {
  const w = state.workspaces.find((x) => x && x.localPath === cwd &&
    (host === null || host === undefined || String(x.hostDeviceId) === String(host)));
  openRunTerminal(w ? w.id : null, tid);
}

// A task notification opens the task dashboard at its task.
function taskTarget(n) {
  const target = taskNotifTarget(n);
  if (!target) return false;
  openTasksDashboard(target);
  return true;
}

// The focused pane's own search (find in file, the terminal's search).
function findInPane() {
  const w = activeWs();
  const id = focusedId(w ? state.ws[w.id] : null);
  if (id) paneView(id)?.openSearch?.();
}

function toggleTasksDashboard() {
  if (state.view === 'tasks') closeTasksDashboard();
  else openTasksDashboard();
}

// The actions of the command table that views built elsewhere perform.
const VIEW_ACTIONS = Object.freeze({
  'find.open': findInPane,
  'ws.ports': () => openWebviewMenu(null),
  'ws.addTerminal': () => smartAdd('terminal', {}),
  'ws.addIde': () => toggleFileTree(),
  'ws.addPreview': () => smartAdd('preview', { url: '' }),
  'ws.addEmulator': () => smartAdd('emulator', {}),
  'ws.addChat': () => addChatGated(),
  'notif.panel': () => toggleNotifPanel(),
  'notif.latestUnread': () => toggleLatestUnread(),
  'tasks.dashboard': toggleTasksDashboard,
  'tasks.new': () => openNewTask(),
  'dispatch.open': () => openDispatchSheet(),
  // The keyboard moves with the focus into the neighbour's terminal, composer or editor.
  'pane.focusLeft': () => focusNeighbor('left'),
  'pane.focusRight': () => focusNeighbor('right'),
  'pane.focusUp': () => focusNeighbor('up'),
  'pane.focusDown': () => focusNeighbor('down'),
});

export function wireViews() {
  configureStore({ saveFailed: () => wvToast(t('화면 배치를 저장하지 못했어요. 지금 바꾼 배치는 다음에 앱을 열 때 사라질 수 있어요.')) });
  configureIde({ renderMarkdown: markdownElement, toast: (text) => wvToast(text), showFileTree });
  configureWorkspaceView({
    mountTreePanel,
    toggleFileTree,
    showFileTree,
    fileTreeOpen,
    approvalsFor,
    openFileSmart: (path, opts) => openFileSmart(path, opts) !== false,
    openUrlSmart: (url) => openUrlSmart(url) !== false,
    openPalette: () => openPalette(),
    paletteCombo: () => {
      const combo = bindings()['palette.open'];
      return combo ? formatCombo(combo) : '';
    },
    openWebviewMenu: (anchor) => openPortsMenu(anchor, { onPick: (port) => openUrlSmart(portUrl(port)) }),
    agentMenuRows: () => cachedAgents().agents.filter((a) => a.installed).map((a) => ({ name: String(a.name ?? a.id), agent: a.id })),
    taskTitle: (w) => (w ? taskTitleForWs(w.id) : null),
    openTaskBoard: () => openTasksDashboard(),
    adoptErrorText: (code) => adoptErrorText(code),
  });
  configureSidebar({
    // The sidebar names the account and devices section "account"; the settings window keeps it
    // under the connection section.
    openSettings: (section) => (section === 'account' ? openAccountSection() : openSettingsSection(section)),
    openNewTask: (w) => openNewTask(w && w.hostDeviceId !== undefined ? { host: w.hostDeviceId } : {}),
    openPcSettings: (deviceId) => openPcSettingsSheet(deviceId),
    openVmSettings: (os) => openDesktopSheet(os),
    openIssues: () => openIssues(),
    issueProviders: () => issuesProviders(),
    issueOpenCount: () => issuesOpenCount(),
    openVmImport: (os, x, y) => openImportMenu(x, y, os),
    openVmScreen: (os) => openVm(os),
    refreshLan: (host) => refreshLanStatus(host),
    openThread: (threadId, title) => openConvTab(threadId, title),
    runUiCommand: (name, params) => runUiCommandLocal(name, params),
    awake: (deviceId) => hostAwake(deviceId),
    taskTree: (host, workspaces, opts) => sidebarTaskTree(host, workspaces, opts),
    orchSnapshot: (host) => orchSnapshot(host),
    openTask: (host, taskId, runId) => openTasksDashboard({ host, taskId, runId }),
    openRunTerminal: (wsId, tid) => openRunTerminal(wsId, tid),
    openOrchSheet: (host, runId) => openOrchSheet({ host, runId }),
    openWorkerTerminal: (host, worker, wsId) => openWorkerTerminal(host, worker, wsId),
    agentName: (id) => agentName(id),
    taskTarget,
    lanDirect: (host) => isLanDirect(host),
  });
  // The sidebar shows which computers are reached directly; it follows each change of that.
  onLanChange(() => updateSidebar());
  configurePalette({
    openSurfaces: () => openSurfaces(),
    activateSurface: (s) => activateSurface(s.paneId, s.index),
    openFile: (path) => openFileSmart(path),
    fileAdapter: (w) => fsFor(w),
    jumpToAgent,
  });
  configureIssues({
    remoteFiles: (host) => makeRemoteFs(host),
    openTask: (host, taskId) => openTasksDashboard({ host, taskId }),
    openTerminal: openIssueTerminal,
  });
  configureNotifications({ approvalForNotif, isChoiceApproval });
  configureScreens({ attachCapture: async (capture) => attachForAgent(await captureRecord(capture)), toast: (text) => wvToast(text) });
  configurePreviews({ insertAttachment: attachForAgent, toast: (text) => wvToast(text), editorState });
  configureSettings({ renderPowerCard });
  configureOrchView({ redrawHeaders: () => { for (const v of paneViews()) v.buildHead?.(); } });
  configurePreviewHistory({ remoteFiles: (host) => makeRemoteFs(host) });
  configureTasksView({ createReview: (payload) => createReview(payload, null), mountReview: mountReviewPanel });
  registerCommands(VIEW_ACTIONS);
}

// The declared hooks that the boot left without an answer: none, once `wireViews` and the entry
// module have run (the boot logs any it finds; its test fails on them).
export function unwiredAtBoot() {
  return unwiredHooks(Object.keys(OPTIONAL_HOOKS));
}
