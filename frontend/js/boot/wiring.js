// The seams between views built apart: each view declares what it asks of the others, and this
// module hands over the answers once at boot. Nothing here decides anything; every hook is a
// named function of the module that owns the behaviour.
import { registerCommands } from '../core/command-run.js';
import { configurePalette, openPalette } from '../palette/palette.js';
import { bindings } from '../palette/shortcuts.js';
import { formatCombo } from '../palette/commands.js';
import { configureIssues, openIssues } from '../issues/issues-view.js';
import {
  openTasksDashboard, openNewTask, taskTitleForWs, sidebarTaskTree, openRunTerminal, agentName, configureTasksView,
} from '../tasks/tasks-view.js';
import { orchSnapshot, openOrchSheet, openWorkerTerminal } from '../orch/orch-view.js';
import { openDispatchSheet } from '../tasks/dispatch-sheet.js';
import { hostAwake } from '../tasks/automations-api.js';
import { fsFor } from '../ide/ide.js';
import { makeRemoteFs } from '../ide/remote-fs.js';
import { createReview, mountReviewPanel } from '../ide/review-view.js';
import { mountTreePanel, toggleFileTree, showFileTree, openFileSmart, configureIde } from '../ide/index.js';
import { renderMarkdown } from '../conv/chat-md.js';
import { openUrlSmart, configurePreviews } from '../preview/previews.js';
import { configurePreviewHistory } from '../preview/preview-history.js';
import { openPortsMenu, portUrl } from '../agents/ports.js';
import { cachedAgents } from '../agents/agents-view.js';
import { openDesktopSheet, openVm, configureScreens, captureRecord } from '../screens/index.js';
import { insertAttachment } from '../chat/attach-insert.js';
import { openSettingsSection } from '../settings/settings.js';
import { openPcSettingsSheet } from '../settings/power-settings.js';
import { runUiCommandLocal } from '../channels/ui-channel.js';
import { refreshStatus as refreshLanStatus } from '../channels/lan.js';
import { configureWorkspaceView, openSurfaces, activateSurface, openConvTab } from '../workspace/workspace-view.js';
import { configureSidebar } from '../workspace/sidebar.js';
import { configureNotifications } from '../notifications/notifications.js';
import { approvalForNotif, isChoiceApproval } from '../conv/approvals.js';
import { adoptErrorText } from '../chat/conv-view.js';

// The attachment road answers "tui" for a terminal; the screens and the previews say "terminal".
function attachForAgent(record) {
  const where = insertAttachment(record);
  return where === 'tui' ? 'terminal' : where;
}

// A markdown file's preview is drawn by the conversation's renderer, which escapes before it parses.
function markdownElement(text) {
  const box = document.createElement('div');
  box.className = 'ide-md';
  box.innerHTML = renderMarkdown(text);
  return box;
}

export function wireViews() {
  configureIde({ renderMarkdown: markdownElement });
  configureWorkspaceView({
    mountTreePanel,
    toggleFileTree,
    showFileTree,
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
    openSettings: (section) => openSettingsSection(section),
    openNewTask: (w) => openNewTask(w && w.hostDeviceId !== undefined ? { host: w.hostDeviceId } : {}),
    openPcSettings: (deviceId) => openPcSettingsSheet(deviceId),
    openVmSettings: (os) => openDesktopSheet(os),
    openIssues: () => openIssues(),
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
  });
  configurePalette({
    openSurfaces: () => openSurfaces(),
    activateSurface: (s) => activateSurface(s.paneId, s.index),
    openFile: (path) => openFileSmart(path),
    fileAdapter: (w) => fsFor(w),
  });
  configureIssues({
    remoteFiles: (host) => makeRemoteFs(host),
    openTask: (host, taskId) => openTasksDashboard({ host, taskId }),
  });
  configureNotifications({ approvalForNotif, isChoiceApproval });
  configureScreens({ attachCapture: async (capture) => attachForAgent(await captureRecord(capture)) });
  configurePreviews({ insertAttachment: attachForAgent });
  configurePreviewHistory({ remoteFiles: (host) => makeRemoteFs(host) });
  configureTasksView({ createReview: (payload) => createReview(payload, null), mountReview: mountReviewPanel });
  registerCommands({
    'tasks.dashboard': () => openTasksDashboard(),
    'tasks.new': () => openNewTask(),
    'dispatch.open': () => openDispatchSheet(),
  });
}
