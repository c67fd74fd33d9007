// Wires the command table at boot: the table and the actions this module can perform itself go to
// the command registry, the key dispatch and the ⌃B prefix are installed, the terminals learn which
// keys are bound, and the account's shortcuts reach the overrides. Views built elsewhere (workspace
// view, IDE, tasks, notifications, settings) register their own actions with `registerCommands`.
import { t } from '../i18n/index.js';
import { api } from '../core/api.js';
import { setCommandTable, registerCommands, runCommand, isAvailable } from '../core/command-run.js';
import { setCommandKeyCheck } from '../core/keys.js';
import { reportFailure } from '../core/report.js';
import { configureSettings, openSettingsSection, closeSettings } from '../settings/settings.js';
import {
  state, activeWs, activateWorkspace, toggleSidebar, splitFocused, closeFocused, focusPane, configureStore,
} from '../core/store.js';
import { configureUiChannel } from '../channels/ui-channel.js';
import { getPane } from '../terminal/pane.js';
import { layoutRects, neighbor, findLeaf, firstLeafId } from '../layout/tiling.js';
import { COMMANDS, commandById, commandForCombo } from './commands.js';
import { bindings, comboOf, applyRemoteShortcuts, setShortcutSync } from './shortcuts.js';
import { openPalette, closePalette, isPaletteOpen } from './palette.js';
import { renderShortcutsInto } from './shortcuts-view.js';
import { initPrefix } from './prefix.js';

const MAIN_AREA_GLOBAL_ONLY = new Set(['tasks', 'issues']);
const isTaskWorkspace = (w) => String(w?.localPath ?? '').replace(/^\/+/, '').startsWith('.halvane/worktrees/');

// The n-th workspace of the loaded list (backend order), task workspaces left out.
function selectWorkspace(n) {
  const list = state.workspaces.filter((w) => w && !isTaskWorkspace(w));
  const w = list[n - 1];
  if (w) activateWorkspace(w.id);
}

function focusNeighbour(dir) {
  const w = activeWs();
  const rt = w ? state.ws[w.id] : null;
  if (!rt || !rt.layout) return;
  const from = findLeaf(rt.layout, rt.focusId) ? rt.focusId : firstLeafId(rt.layout);
  const to = neighbor(layoutRects(rt.layout, 1000, 1000).leaves, from, dir);
  if (to) focusPane(to);
}

// The settings window and the view under it, or the window at one section.
function toggleSettings(section) {
  if (state.view === 'settings' && !section) closeSettings();
  else openSettingsSection(section ?? state.settingsSection);
}

// The actions that need nothing but the store and this module.
export const OWN_ACTIONS = Object.freeze({
  'palette.open': () => { if (!isPaletteOpen()) openPalette(); },
  'sidebar.toggle': () => toggleSidebar(),
  'pane.splitRight': () => splitFocused('h', 'terminal'),
  'pane.splitDown': () => splitFocused('v', 'terminal'),
  'pane.close': () => closeFocused((id) => getPane(id)?.mayClose() ?? true),
  'pane.focusLeft': () => focusNeighbour('left'),
  'pane.focusRight': () => focusNeighbour('right'),
  'pane.focusUp': () => focusNeighbour('up'),
  'pane.focusDown': () => focusNeighbour('down'),
  'app.settings': () => toggleSettings(null),
  'settings.shortcuts': () => toggleSettings('shortcuts'),
  ...Object.fromEntries([1, 2, 3, 4, 5, 6, 7, 8].map((n) => [`ws.select${n}`, () => selectWorkspace(n)])),
});

// The command a key event is bound to, or null.
export function commandOfEvent(e) {
  return commandForCombo(bindings(), comboOf(e));
}

// Runs the command bound to the key unless the palette owns the keys; while the task or issue place
// covers the workspace only global commands pass. Only a command that ran takes the key.
export function dispatchKey(e) {
  if (isPaletteOpen() || e.defaultPrevented) return false;
  const id = commandOfEvent(e);
  if (!id) return false;
  if (MAIN_AREA_GLOBAL_ONLY.has(state.view) && commandById(id)?.scope !== 'global') return false;
  if (!runCommand(id)) return false;
  e.preventDefault();
  e.stopPropagation();
  return true;
}

let installed = false;

// `sendCtrlB()` sends the literal ⌃B to the focused terminal.
export function installCommands({ sendCtrlB = () => {} } = {}) {
  if (installed) return;
  installed = true;
  setCommandTable(COMMANDS);
  registerCommands(OWN_ACTIONS);
  setCommandKeyCheck((e) => commandOfEvent(e) !== null);
  setShortcutSync((overrides) => api.updateAppearance({ shortcuts: overrides }));
  configureSettings({ renderShortcutsInto });
  configureStore({ applyShortcuts: applyRemoteShortcuts });
  configureUiChannel({ applyShortcuts: applyRemoteShortcuts });
  window.addEventListener('keydown', (e) => {
    try { dispatchKey(e); } catch (err) { reportFailure('key dispatch', err); }
  });
  initPrefix({ t, sendCtrlB, blocked: isPaletteOpen, run: runCommand });
}

export { isAvailable, closePalette };
