// The remote screens in the page: the body of every mobile-screen and agent-PC pane or tab, and the
// close question. `installScreens` registers them once at boot.
import { registerSurfaceBody } from '../terminal/pane.js';
import { lineText, shellQuotePath, shellWord } from '../terminal/terminal-input.js';
import { api } from '../core/api.js';
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { EmulatorView } from './emulator-view.js';
import { configureScreens } from './screen-hooks.js';
import { installVmView } from './vm-view.js';
import { openDesktopSheet } from './desktop-sheet.js';

export { confirmEmulatorClose, emulatorIdsOf } from './emulator-close.js';
export { configureScreens };
export { openVm, leaveVmScope, vmOsOfPath, vmLabel, openImportMenu } from './vm-view.js';
export { openDesktopSheet };
export { EmulatorView };

// The body of one screen surface: its device id and name are written back to the leaf or tab, so
// the tab's title follows the device and a reload comes back to it.
export function screenBody(pane, rec) {
  const host = el('div', 'emu-host');
  // Moving the screen to another pane keeps the view (and its device's stream); the pane and
  // record it writes back to follow the move.
  const at = { pane, rec };
  let last = { deviceId: rec.deviceId ?? null, metaName: rec.metaName ?? '' };
  const view = new EmulatorView(host, {
    deviceId: rec.deviceId || null,
    localPath: pane.ctx?.localPath || '',
    onDeviceChange(id, name) {
      const next = { deviceId: id ?? null, metaName: name || (id === last.deviceId ? last.metaName : '') };
      if (next.deviceId === last.deviceId && next.metaName === last.metaName) return;
      last = next;
      at.pane.patchSurface?.(at.rec, next);
    },
  });
  return {
    el: host,
    view,
    show: () => view.setVisible(true),
    hide: () => view.setVisible(false),
    focus: () => view.stage.focus(),
    selectDevice: (id) => view.select(id),
    moveTo: (p, r) => { at.pane = p; at.rec = r; },
    dispose: () => view.dispose(),
  };
}

export function installScreens() {
  registerSurfaceBody('emulator', screenBody);
  installVmView();
  configureScreens({ openDesktopSheet });
}

// What a capture hands to the agent: the file's absolute path, its description for a chat composer
// ("[화면] " and the device name, control characters removed) and the line typed into a terminal
// (the tag, the name and the path each one quoted word).
export async function captureRecord({ rel, name }) {
  let abs = rel;
  try { abs = (await api.fsAbs(rel)) || rel; } catch (_) { /* the home-relative path still names it */ }
  const safe = lineText(name);
  const path = String(abs);
  return {
    text: t('[화면] {name}', { name: safe }),
    path,
    line: t("'[화면]' {name} {path}", { name: shellWord(safe), path: shellQuotePath(path) }) + ' ',
  };
}
