// Previews in the page: registers the preview surface as the body of preview panes and tabs,
// routes the native page-loaded events, and carries the screen commands that need previews
// (open, navigate, reload, close, developer tools, element picking, information, hand-off,
// mobile screens) and the "browser.*" automation commands. Other views reach previews through
// `openUrlSmart`, `saveSnapshotAndToast` and `pickSnapshotAndApply`.
import { api } from '../core/api.js';
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { declareHooks } from '../core/hooks.js';
import {
  state, emit, addTab, patchTab, patchLeaf, switchTab, focusPane, closePane, closeTab as storeCloseTab, splitIn,
} from '../core/store.js';
import { eachLeaf, findLeaf, firstLeafId, newTid } from '../layout/tiling.js';
import { paneView, smartAdd, setUrlOpener } from '../layout/layout-view.js';
import { registerSurfaceBody, focusedTerminalPane, terminalPanes, getPane } from '../terminal/pane.js';
import {
  configureUiChannel, registerUiHandler, requireWs, requireWsOrActive, findSurfaceTarget, previewSurfaceId,
  runUiCommandLocal, resolveUrl,
} from '../channels/ui-channel.js';
import { smartUrl, urlKey } from './smart-url.js';
import { PreviewSurface, surfaceById, routeLoaded, setSurfaceHooks } from './preview-surface.js';
import { dtActive } from './devtools.js';
import { startDesignPick, cancelDesignPick, configureDesignPick } from './design-pick.js';
import { handleBrowserCommand } from './automation.js';
import { matchInWorker } from './pattern-match.js';
import {
  captureManifestPC, restoreManifestPC, saveSnapshotPC, listSnapshotsPC, applySnapshotPC,
} from './snapshots.js';
import { openPortsMenu, portUrl } from '../agents/ports.js';
import { OVERLAY } from '../core/overlay-kinds.js';
import { holdKeyboard } from '../core/modal-keys.js';
import { createDisposer } from '../core/disposer.js';

const NARROW_PX = 720;
const EMU_WAIT_MS = 4000;
const EMU_POLL_MS = 60;
const TOAST_MS = 2600;

const hooks = declareHooks('previews', {
  toast: { shape: '(text) (the workspace toast)', fallback: (text) => fallbackToast(text) },
  insertAttachment: { shape: '({text, line, path}) → "chat" | "terminal" | null (the attachment road)' },
  editorState: { shape: '(wsId) → {path, line} | null (the workspace\'s editor target)' },
});

export function configurePreviews(h) {
  hooks.configure(h);
}

const toast = (text) => hooks.call('toast', text);

let toastEl = null;
let toastTimer = null;
function fallbackToast(text) {
  if (!toastEl) {
    toastEl = el('div', 'pv-toast');
    document.body.append(toastEl);
  }
  toastEl.textContent = String(text);
  toastEl.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { if (toastEl) toastEl.hidden = true; }, TOAST_MS);
}

// ---- targets -----------------------------------------------------------------------------------

const err = (text) => new Error(text);

function surfaceIdOf(target) {
  if (!target) throw err(t('프리뷰 없음'));
  const id = previewSurfaceId(target);
  if (!id) throw err(t('프리뷰 표면 미생성(탭을 한 번 표시해야 함)'));
  return id;
}

// Points a preview target at `url`; in the foreground its tab becomes active and its pane focused.
export function navigatePreview(wsId, target, url, foreground = true) {
  cancelDesignPick();
  const { leaf } = target;
  if (target.tab) {
    patchTab(wsId, leaf.id, target.index, { url });
    if (foreground) switchTab(wsId, leaf.id, target.index);
  } else {
    patchLeaf(wsId, leaf.id, { url });
  }
  const id = previewSurfaceId(target);
  const s = id ? surfaceById(id) : null;
  if (s) s.navigate(url);
  if (foreground) focusPane(leaf.id, wsId);
  emit();
}

// Places a new surface of `kind`: a tab of a terminal pane when the anchor is narrow, else a
// split to the right of the anchor. Answers the pane id.
export function addSurfaceGated(wsId, kind, opts) {
  const rt = state.ws[wsId];
  const anchorId = rt && (findLeaf(rt.layout, rt.focusId) ? rt.focusId : firstLeafId(rt.layout));
  const anchor = anchorId ? findLeaf(rt.layout, anchorId) : null;
  if (!anchor) throw err(t('분할할 pane 없음'));
  const w = paneView(anchor.id)?.el?.getBoundingClientRect?.().width ?? 0;
  const width = w > 1 ? w : globalThis.innerWidth;
  let term = anchor.kind === 'terminal' ? anchor : null;
  if (!term) eachLeaf(rt.layout, (l) => { if (!term && l.kind === 'terminal') term = l; });
  if (width < NARROW_PX && term) {
    addTab(wsId, term.id, { kind, ...opts, tid: newTid() }, true);
    focusPane(term.id, wsId);
    emit();
    return term.id;
  }
  const r = splitIn(wsId, anchor.id, 'h', kind, opts);
  if (r.refused === 'size') throw err(t('pane 이 너무 작아 분할할 수 없음'));
  if (r.refused === 'depth') throw err(t('분할 단계가 너무 깊어 분할할 수 없음'));
  if (!r.paneId) throw err(t('분할할 pane 없음'));
  emit();
  return r.paneId;
}

function closeTarget(wsId, target) {
  if (!target.tab) { closePane(wsId, target.leaf.id); return; }
  const v = getPane(target.leaf.id);
  if (v) v.closeTab(target.index);
  else if (target.leaf.tabs.length <= 1) closePane(wsId, target.leaf.id);
  else storeCloseTab(wsId, target.leaf.id, target.index);
}

// ---- page-loaded waiters -----------------------------------------------------------------------

const loadWaiters = new Map();  // surface id -> Set of resolve

function onLoaded(payload) {
  routeLoaded(payload);
  let p = payload;
  if (typeof p === 'string') { try { p = JSON.parse(p); } catch (_) { p = null; } }
  const id = p && String(p.pane ?? '');
  const set = id && loadWaiters.get(id);
  if (set) { loadWaiters.delete(id); for (const r of set) r(true); }
}

function waitLoaded(id, ms) {
  return new Promise((resolve) => {
    const set = loadWaiters.get(id) ?? new Set();
    loadWaiters.set(id, set);
    const done = (v) => { clearTimeout(timer); set.delete(done); resolve(v); };
    const timer = setTimeout(() => done(false), ms);
    set.add(done);
  });
}

// ---- snapshots ---------------------------------------------------------------------------------

// The restore's surface: the workspace's preview target navigated, else a new one.
function placeFor(wsId) {
  return async (url) => {
    const rt = state.ws[wsId];
    const target = findSurfaceTarget(rt, 'preview');
    if (target) {
      navigatePreview(wsId, target, url, true);
      return previewSurfaceId(target);
    }
    addSurfaceGated(wsId, 'preview', { url });
    return previewSurfaceId(findSurfaceTarget(state.ws[wsId], 'preview'));
  };
}

function restoreInto(wsId, manifest) {
  return restoreManifestPC(manifest, { place: placeFor(wsId), waitLoaded });
}

function activeMeta() {
  return state.workspaces.find((w) => w && w.id === state.activeWsId) ?? null;
}

export async function saveSnapshotAndToast() {
  const meta = activeMeta();
  const rt = meta ? state.ws[meta.id] : null;
  const r = await saveSnapshotPC({
    localPath: meta ? meta.localPath : null,
    device: state.daemon?.device_name || 'PC',
    capture: async () => {
      const target = findSurfaceTarget(rt, 'preview');
      const id = target && previewSurfaceId(target);
      return id && surfaceById(id) ? captureManifestPC(id) : null;
    },
    editor: () => (meta ? hooks.call('editorState', meta.id) ?? null : null),
  });
  toast(r.ok ? t('스냅샷 저장됨') + ' · ' + r.label : r.error);
  return r;
}

const two = (n) => String(n).padStart(2, '0');
const when = (ms) => {
  const d = new Date(Number(ms) || 0);
  return `${two(d.getMonth() + 1)}/${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
};

let chooser = null;  // the disposer of the open snapshot chooser
function closeChooser() {
  chooser?.dispose();
  chooser = null;
}

export async function applySnapshot(id) {
  const meta = activeMeta();
  if (!meta) return { ok: false, error: t('활성 워크스페이스 없음') };
  return applySnapshotPC(id, {
    localPath: meta.localPath,
    restore: (m) => restoreInto(meta.id, m),
    openIde: (path, line) => runUiCommandLocal('ideOpen', { ws: meta.localPath, path, line }),
  });
}

export async function pickSnapshotAndApply() {
  const meta = activeMeta();
  const list = meta ? (await listSnapshotsPC(meta.localPath)).slice(0, 12) : [];
  if (!list.length) { toast(t('저장된 스냅샷이 없어요 — 다른 기기에서 올리기로 저장해 보세요')); return; }
  closeChooser();
  const cd = createDisposer();
  chooser = cd;
  const box = cd.element(el('div', `${OVERLAY.previewMenu} pv-snaps`));
  box.append(el('div', 'pv-snaps-title', t('이어할 스냅샷 선택')));
  for (const e of list) {
    const b = el('button', 'pv-menu-item pv-snap');
    b.type = 'button';
    b.append(el('span', 'pv-snap-label', e.label || t('프리뷰')), el('span', 'pv-snap-meta', `${e.device || ''} · ${when(e.createdAt)}`));
    b.addEventListener('click', async () => {
      closeChooser();
      toast(t('불러오는 중…'));
      const r = await applySnapshot(e.id);
      if (!r.ok) toast(r.error || t('복원 실패'));
    });
    box.append(b);
  }
  document.body.append(box);
  cd.add(holdKeyboard(box, { close: closeChooser, initial: () => box.querySelector('button') }));
  cd.listen(document, 'mousedown', (ev) => { if (!box.contains(ev.target)) closeChooser(); }, true);
}

// ---- links and addresses from other views ------------------------------------------------------

// A preview showing the same page is brought forward; else a new browser opens it.
export function openUrlSmart(url) {
  const wsId = state.activeWsId;
  const rt = wsId !== null ? state.ws[wsId] : null;
  if (!rt) return false;
  const key = urlKey(url);
  let hit = null;
  eachLeaf(rt.layout, (l) => {
    if (hit) return;
    if (l.kind === 'preview' && urlKey(l.url) === key) hit = { leaf: l, tab: null };
    const tabs = l.kind === 'terminal' && Array.isArray(l.tabs) ? l.tabs : [];
    const i = tabs.findIndex((x) => x && x.kind === 'preview' && urlKey(x.url) === key);
    if (!hit && i >= 0) hit = { leaf: l, tab: tabs[i], index: i };
  });
  if (hit) {
    if (hit.tab) switchTab(wsId, hit.leaf.id, hit.index);
    focusPane(hit.leaf.id, wsId);
    emit();
    return true;
  }
  return smartAdd('preview', { url }) !== null;
}

// ---- element picking: where the pick goes ------------------------------------------------------

function insertPick(a) {
  const viaHook = hooks.get('insertAttachment');
  if (viaHook) return hooks.call('insertAttachment', a);
  const focusId = state.ws[state.activeWsId]?.focusId;
  const conv = focusId ? getPane(focusId)?.activeConv?.() : null;
  if (conv && typeof conv.insertAttachment === 'function') { conv.insertAttachment(a); return 'chat'; }
  const p = focusedTerminalPane() || terminalPanes().find((x) => x.term && x.activeTab && !x.activeTab.kind);
  if (!p) return null;
  p.insertText(a.line);
  return 'terminal';
}

// ---- the screen commands -----------------------------------------------------------------------

const OK = { ok: true };

function previewTargetOf(p) {
  const { meta, rt } = requireWs(p);
  return { meta, rt, target: findSurfaceTarget(rt, 'preview') };
}

async function waitFor(fn, ms, step) {
  for (const end = Date.now() + ms; ;) {
    const v = fn();
    if (v) return v;
    if (Date.now() >= end) return null;
    await new Promise((r) => setTimeout(r, step));
  }
}

const handlers = {
  previewOpen: (p) => {
    const url = resolveUrl(p.url);
    if (!url) throw err(t('url 필요'));
    const { meta, target } = previewTargetOf(p);
    if (target) {
      navigatePreview(meta.id, target, url, true);
      return { ok: true, paneId: target.leaf.id };
    }
    return { ok: true, paneId: addSurfaceGated(meta.id, 'preview', { url }) };
  },
  previewNavigate: (p) => {
    const url = resolveUrl(p.url);
    if (!url) throw err(t('url 필요'));
    const { meta, target } = previewTargetOf(p);
    if (!target) throw err(t('프리뷰 없음'));
    navigatePreview(meta.id, target, url, false);
    return { ...OK };
  },
  previewReload: async (p) => {
    const { target } = previewTargetOf(p);
    if (!target) throw err(t('프리뷰 없음'));
    const id = previewSurfaceId(target);
    if (!id) return { ok: true, skipped: true };
    await api.previewControl(id, 'reload');
    return { ...OK };
  },
  previewClose: (p) => {
    const { meta, target } = previewTargetOf(p);
    if (target) closeTarget(meta.id, target);
    return { ...OK };
  },
  previewDevtools: (p) => {
    const { target } = previewTargetOf(p);
    if (!target) throw err(t('프리뷰 없음'));
    const id = previewSurfaceId(target);
    const s = id ? surfaceById(id) : null;
    if (!s) throw err(t('프리뷰가 아직 로드되지 않았어요'));
    const want = typeof p.on === 'boolean' ? p.on : !dtActive(id);
    if (want !== dtActive(id)) s.toggleDevtools();
    return { ok: true, result: { on: dtActive(id) } };
  },
  previewInspect: async (p) => {
    if (p.off) {
      cancelDesignPick();
      return { ok: true, result: { on: false } };
    }
    const { meta, target } = previewTargetOf(p);
    const id = surfaceIdOf(target);
    return { ok: true, result: { on: await startDesignPick(id, meta.localPath) } };
  },
  previewInfo: async (p) => {
    const { target } = previewTargetOf(p);
    if (!target) throw err(t('프리뷰 없음'));
    const id = previewSurfaceId(target);
    const s = id ? surfaceById(id) : null;
    if (!s) return { ok: true, result: { url: '', device: 'pc' } };
    let info = null;
    try { info = await api.previewInfo(id); } catch (_) { info = null; }
    const result = { url: String(info?.url || s.url || ''), device: 'pc' };
    const title = info?.title || s.title;
    if (title) result.title = title;
    const r = s.holder.getBoundingClientRect();
    if (r.width > 2 && r.height > 2) result.viewport = { w: Math.round(r.width), h: Math.round(r.height) };
    return { ok: true, result };
  },
  surfaceCapture: async (p) => {
    if (p.kind === 'ide') return { ok: false, code: 'NO_PREVIEW', error: t('IDE 핸드오프 미지원') };
    const { rt } = requireWsOrActive(p);
    const target = findSurfaceTarget(rt, 'preview');
    if (!target) return { ok: false, code: 'NO_PREVIEW', error: t('프리뷰 없음') };
    const id = previewSurfaceId(target);
    if (!id) return { ok: false, code: 'NO_PREVIEW', error: t('프리뷰 표면 미생성') };
    return { ok: true, result: { manifest: await captureManifestPC(id), kind: 'preview' } };
  },
  previewHandoff: async (p) => {
    if (!p.manifest || typeof p.manifest !== 'object' || Array.isArray(p.manifest)) throw err(t('manifest 필요'));
    const { meta } = requireWsOrActive(p);
    return restoreInto(meta.id, p.manifest);
  },
  emulatorOpen: async (p) => {
    const { meta, rt } = requireWs(p);
    const device = typeof p.device === 'string' && p.device ? p.device : null;
    const target = findSurfaceTarget(rt, 'emulator');
    if (!target) {
      const paneId = addSurfaceGated(meta.id, 'emulator', { deviceId: device, metaName: '' });
      return { ok: true, result: { paneId, device } };
    }
    if (target.tab) switchTab(meta.id, target.leaf.id, target.index);
    focusPane(target.leaf.id, meta.id);
    emit();
    if (device) {
      const screen = await waitFor(() => {
        const v = getPane(target.leaf.id);
        const key = target.tab ? target.tab.tid : target.leaf.id;
        const b = v && v.bodies && v.bodies.get(key);
        return b && typeof b.selectDevice === 'function' ? b : null;
      }, EMU_WAIT_MS, EMU_POLL_MS);
      if (!screen) throw err(t('모바일 화면이 준비되지 않았어요'));
      screen.selectDevice(device);
    }
    return { ok: true, result: { paneId: target.leaf.id, device } };
  },
  emulatorClose: (p) => {
    const { meta, rt } = requireWs(p);
    const target = findSurfaceTarget(rt, 'emulator');
    if (!target) return { ok: true, skipped: true };
    closeTarget(meta.id, target);
    return { ...OK };
  },
};

function browserCommand(op, params) {
  return handleBrowserCommand(op, params, {
    surfaceId: (p) => surfaceIdOf(previewTargetOf(p).target),
    info: (id) => api.previewInfo(id),
    evalJs: (id, js) => api.previewEval(id, js),
    screenshot: (id) => api.previewScreenshot(id),
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    now: () => Date.now(),
    match: (pattern, texts) => matchInWorker(pattern, texts),
  });
}

// ---- the open-ports submenu of the toolbar -----------------------------------------------------

function openPorts(surface, anchor) {
  surface.bar.openSubmenu(anchor, (menu, close) => {
    openPortsMenu(anchor, {
      ws: surface.ctx,
      into: menu,
      onDone: close,
      onPick: (port) => {
        close();
        const meta = activeMeta();
        if (!meta) return;
        const url = portUrl(port);
        const target = findSurfaceTarget(state.ws[meta.id], 'preview');
        if (target) navigatePreview(meta.id, target, url, true);
        else addSurfaceGated(meta.id, 'preview', { url });
      },
    });
  });
}

// ---- install -----------------------------------------------------------------------------------

let installed = false;

export function installPreviews() {
  if (installed) return;
  installed = true;
  registerSurfaceBody('preview', (pane, record) => new PreviewSurface(pane, record));
  api.onPreviewLoaded(onLoaded).catch(() => {});
  for (const [name, fn] of Object.entries(handlers)) registerUiHandler(name, fn);
  configureUiChannel({ smartUrl, browserCommand });
  setUrlOpener(openUrlSmart);
  configureDesignPick({ toast, insert: insertPick });
  setSurfaceHooks({
    openPorts,
    pickSnapshot: () => pickSnapshotAndApply(),
    saveSnapshot: () => saveSnapshotAndToast(),
    pick: (s) => startDesignPick(s.id, s.ctx.localPath),
  });
  // Focus stays in the main page while picking, where the page's own Escape never arrives.
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !document.documentElement.dataset.designPick) return;
    cancelDesignPick();
    toast(t('요소 선택을 취소했어요'));
    e.preventDefault();
    e.stopImmediatePropagation();
  }, true);
}
