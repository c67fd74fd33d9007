// Joins the task dashboard, the sheets, the orchestration mirror and the automation transport to the
// page: the tasks place, the UI channel's hooks (task, orchestration and plan notices, the awake
// flag, the wake-up reload, the sleep and wake notice), and the store's coordinator-pane hook.
// `startTaskBackgrounds` is the boot's start of the task and orchestration backgrounds (after the
// devices were loaded, when paired; again after the daemon changed).
import { registerPlace } from '../core/places.js';
import { configureStore, state } from '../core/store.js';
import { configureUiChannel } from '../channels/ui-channel.js';
import {
  mountTasksView, updateTasksView, focusTasksView, onTasksChanged, reloadTasks, startTasksBackground, configureTasksView,
} from './tasks-view.js';
import { noteRunnerAwake, powerEvent } from './automations-api.js';
import { onOrchChanged, refreshOrchAll, startOrchBackground, coordinatorPane } from '../orch/orch-view.js';

// `hooks`: what the dashboard hands to views it does not own (`configureTasksView`'s table).
export function installTasks(hooks = {}) {
  registerPlace('tasks', { mount: mountTasksView, update: updateTasksView, focus: focusTasksView });
  configureTasksView(hooks);
  configureUiChannel({
    onTasksChanged,
    reloadTasks,
    noteRunnerAwake,
    onOrchChanged,
    refreshOrch: () => refreshOrchAll(),
    onDispatchChanged: (p) => import('./dispatch-sheet.js').then((m) => m.onDispatchChanged(p)),
    powerEvent,
  });
  configureStore({ coordinatorPane });
}

export function startTaskBackgrounds() {
  if (!state.paired) return;
  startOrchBackground();
  startTasksBackground();
}
