// The workspace area's UI commands (`newPane`, `closeSurface`), activation for the UI channel, and
// the once-per-installation removal of standalone file panes left by older layouts.
import { t } from '../i18n/index.js';
import { state } from '../core/store.js';
import { eachLeaf, findLeaf } from '../layout/tiling.js';
import { registerUiHandler, requireWs, resolveUrl } from '../channels/ui-channel.js';
import { PANE_TYPES, normPath } from '../channels/ui-commands.js';
import { smartAdd, closePaneAsked } from './workspace-view.js';
import { readStored, writeStored } from './workspaces.js';

export const IDE_DISSOLVED_KEY = 'hvn.ideDissolved';
export const IDE_DISSOLVE_DELAY_MS = 4000;

const ECHO_MAX = 200;
const echo = (v) => {
  const text = String(v ?? '');
  return text.length > ECHO_MAX ? text.slice(0, ECHO_MAX) + '…' : text;
};

// The extra of a new surface as the layout commands give it.
function extraOf(meta, p) {
  switch (p.type) {
    case 'preview': return { url: p.url ? resolveUrl(p.url) : '' };
    case 'ide': return p.path ? { openPath: normPath(meta, p.path) } : {};
    case 'emulator': return p.device ? { deviceId: p.device } : {};
    case 'chat': return p.threadId != null ? { threadId: p.threadId } : {};
    default: return {};
  }
}

export function installWorkspaceCommands() {
  registerUiHandler('newPane', (p) => {
    const { meta } = requireWs(p);
    if (!PANE_TYPES.includes(p.type)) throw new Error(t('알 수 없는 type: {type}', { type: echo(p.type) }));
    const paneId = smartAdd(p.type, extraOf(meta, p));
    if (!paneId) throw new Error(t('pane 생성 실패'));
    return { ok: true, paneId };
  });
  registerUiHandler('closeSurface', async (p) => {
    const { meta, rt } = requireWs(p);
    if (!p.paneId || !findLeaf(rt.layout, p.paneId)) throw new Error(t('pane 없음: {id}', { id: echo(p.paneId) }));
    await closePaneAsked(p.paneId, meta.id);
    return { ok: true };
  });
}

// Once per installation: 4 s after restoring, every standalone file pane the restored layouts held
// is closed the normal way (which also withdraws its shared surface). Panes opened in the meantime
// are the user's own and stay.
export function dissolveIdePanesOnce(close = closePaneAsked) {
  if (readStored(IDE_DISSOLVED_KEY) === '1') return false;
  writeStored(IDE_DISSOLVED_KEY, '1');
  const restored = [];
  for (const [wsId, rt] of Object.entries(state.ws)) {
    eachLeaf(rt && rt.layout, (l) => { if (l.kind === 'ide') restored.push([wsId, l.id]); });
  }
  setTimeout(() => {
    for (const [wsId, id] of restored) {
      if (findLeaf(state.ws[wsId]?.layout, id)) close(id, wsId);
    }
  }, IDE_DISSOLVE_DELAY_MS);
  return true;
}
