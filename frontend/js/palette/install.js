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
  state, activateWorkspace, toggleSidebar, splitFocused, closeFocused, configureStore,
} from '../core/store.js';
import { configureUiChannel } from '../channels/ui-channel.js';
import { getPane } from '../terminal/pane.js';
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
