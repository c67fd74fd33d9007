// The seams between views built apart: each view declares what it asks of the others, and this
// module hands over the answers once at boot. Nothing here decides anything; every hook is a
// named function of the module that owns the behaviour.
import { registerCommands } from '../core/command-run.js';
import { configurePalette } from '../palette/palette.js';
import { configureIssues } from '../issues/issues-view.js';
import { openTasksDashboard, openNewTask } from '../tasks/tasks-view.js';
import { openDispatchSheet } from '../tasks/dispatch-sheet.js';
import { fsFor } from '../ide/ide.js';
import { makeRemoteFs } from '../ide/remote-fs.js';
import { openFileSmart } from '../ide/index.js';

export function wireViews() {
  configurePalette({
    openFile: (path) => openFileSmart(path),
    fileAdapter: (w) => fsFor(w),
  });
  configureIssues({
    remoteFiles: (host) => makeRemoteFs(host),
    openTask: (host, taskId) => openTasksDashboard({ host, taskId }),
  });
  registerCommands({
    'tasks.dashboard': () => openTasksDashboard(),
    'tasks.new': () => openNewTask(),
    'dispatch.open': () => openDispatchSheet(),
  });
}
