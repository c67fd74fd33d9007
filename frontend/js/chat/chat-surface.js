// A chat as a surface of the tiling layout: a pane of its own (leaf kind "chat") or a tab inside a
// terminal pane. The pane builds one conversation view per chat surface and hands it a context
// read live from the pane; the workspace view's conversation place mounts one the same way.
import { registerSurfaceBody } from '../terminal/pane.js';
import { ConvView, adoptErrorText } from './conv-view.js';

export { ConvView, adoptErrorText };

// The record a chat surface keeps its thread in: the pane's leaf, or its tab with the same id.
function recordOf(pane, rec) {
  if (!pane.isTerminal) return pane.node;
  return pane.tabs.find((x) => x && rec.tid && x.tid === rec.tid) || rec;
}

// The context of a conversation view in a pane; `at` holds the pane and record it reads, so a
// chat moved to another pane follows it.
export function paneConvContext(pane, rec, at = { pane, rec }) {
  const c = () => at.pane.ctx || {};
  return {
    cwd: () => c().localPath ?? '',
    hostDeviceId: () => c().hostDeviceId ?? null,
    isLocal: () => !!c().isLocal,
    vmRoot: () => c().vmRoot ?? null,
    hostOffline: () => !!c().hostOffline,
    deviceName: () => (typeof c().deviceName === 'function' ? c().deviceName() : c().deviceName) || '',
    tab: () => recordOf(at.pane, at.rec),
    patchTab: (patch) => {
      const pane = at.pane;
      if (pane.disposed) return;
      if (!pane.isTerminal) { pane._leafOp('patchLeaf', patch); return; }
      const i = pane._indexOf(recordOf(pane, at.rec));
      if (i >= 0) pane._leafOp('patchTab', i, patch);
    },
    refreshHead: () => { if (!at.pane.disposed) at.pane.buildHead(); },
    openFile: (rel) => (typeof c().onOpenIde === 'function' ? c().onOpenIde(rel) : false),
    openUrl: (url) => (typeof c().onOpenUrl === 'function' ? c().onOpenUrl(url) : false),
    fs: () => (typeof c().fs === 'function' ? c().fs() : c().fs) || null,
    openTerminal: (agent, args, cwd) => c().onOpenAgentTerminal?.(agent, args, cwd),
    markRead: (threadId) => c().markThreadRead?.(threadId),
    focusThread: (threadId) => c().onFocusThread?.(threadId) === true,
  };
}

// A conversation view in `host` with a context of the members the view reads (functions); the
// entry point for places outside a pane (the workspace view's conversation place).
export function mountConversation(host, ctx) {
  const view = new ConvView(ctx);
  host.append(view.mount());
  return view;
}

// The body the pane holds: the view itself, shown and hidden by the pane (a pane of its own shows
// its body as soon as it is in the page).
function chatBody(pane, rec) {
  const at = { pane, rec };
  const view = new ConvView(paneConvContext(pane, rec, at));
  view.mount();
  // Dragged to another pane, the view (its scroll, draft and stream) goes along.
  view.moveTo = (p, r) => { at.pane = p; at.rec = r; };
  view.show = () => view.setVisible(true);
  view.hide = () => view.setVisible(false);
  if (!pane.isTerminal) requestAnimationFrame(() => { if (!view._disposed) view.setVisible(true); });
  return view;
}

let installed = false;

export function installChat() {
  if (installed) return;
  installed = true;
  registerSurfaceBody('chat', chatBody);
}
