// Installs the workspace area: the sidebar and workspace view places, the seams between them and
// the workspace model, and the area's UI commands. The entry module calls `installWorkspaceArea`
// once before mounting the places.
import { installSidebar, buildTopControls, focusTerminal } from './sidebar.js';
import { installWorkspaceView, configureWorkspaceView, wvToast } from './workspace-view.js';
import { configureWorkspaces, wsById } from './workspaces.js';
import { handleOsc } from '../notifications/notifications.js';
import { installWorkspaceCommands, dissolveIdePanesOnce } from './ws-commands.js';
import { WS_TEXT } from '../text/workspace.js';
import { tx } from '../text/index.js';
import { configureStore } from '../core/store.js';
import { t } from '../i18n/index.js';

export { reconcileWorkspaceHosts } from './new-workspace.js';
export { dissolveIdePanesOnce };

export function installWorkspaceArea() {
  configureWorkspaces({
    toast: wvToast,
    taskWsRemoved: () => wvToast(tx(WS_TEXT).wsRemoved),
    focusTerminal,
  });
  configureStore({
    splitRefused: (why) => wvToast(why === 'depth' ? t('창을 이보다 더 나눌 수 없어요') : t('이 창은 너무 작아서 나눌 수 없어요')),
  });
  configureWorkspaceView({
    buildTopControls,
    onNotify: (wsId, paneId, win, title, body) => handleOsc(wsById(wsId), paneId, win, title, body),
  });
  installSidebar();
  installWorkspaceView();
  installWorkspaceCommands();
}
