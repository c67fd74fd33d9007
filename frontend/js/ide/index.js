// The IDE in the window: the body of file panes and file tabs, the UI commands that open, list
// and close files and show diffs and reviews, the quit guard's list of unsaved files, and the
// hooks the workspace view takes (its tree panel and its way of opening files).
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { reportFailure } from '../core/report.js';
import { createDisposer } from '../core/disposer.js';
import { state, emit, splitIn, closePane, activeWs, isThisHost } from '../core/store.js';
import { findLeaf, firstLeafId, eachLeaf } from '../layout/tiling.js';
import { registerSurfaceBody, getPane } from '../terminal/pane.js';
import { smartAdd } from '../layout/layout-view.js';
import { termTargetAt, insertIntoTerminal } from '../layout/os-drop.js';
import { registerUiHandler, requireWs } from '../channels/ui-channel.js';
import { normPath, relPath, findSurfaceTarget } from '../channels/ui-commands.js';
import { setDirtyFilesSource } from '../boot/quit-guard.js';
import { taskRpc } from '../tasks/tasks-api.js';
import { IdeView, fsFor, ideToast } from './ide.js';
import { cmThemeName, onAppearanceChange } from '../theme/theme.js';
import { ideDirtyPaths, liveViews, watchDirty, unsavedEditors } from './ide-state.js';
import { confirmUnsavedClose } from './unsaved-close.js';
import { isVmPath } from './remote-fs.js';
import { ideHooks } from './ide-hooks.js';

export { ideDirtyPaths };

const TREE_OPEN_KEY = 'hvn.fileTreeOpen';
const TREE_W_KEY = 'hvn:treeW';
const TREE_W_DEFAULT = 240;
const TREE_W_MIN = 160;

// ---- bodies of file panes and tabs -------------------------------------------------------------

const bodies = new Map();   // surface key (pane id or tab tid) -> {view, pane, record}
const waiting = new Map();  // surface key -> [fn(view)] run once its body exists

const keyOf = (pane, record) => (record === pane.node ? pane.id : record.tid);

function whenBody(key, fn) {
  const b = bodies.get(key);
  if (b) { fn(b.view); return; }
  if (!waiting.has(key)) waiting.set(key, []);
  waiting.get(key).push(fn);
}

const wsMetaOf = (pane) => state.workspaces.find((w) => w && w.id === pane.ctx?.wsId) ?? activeWs();

// The git marks of a workspace's tree, asked of its host (none for agent-VM files).
function gitFilesFor(meta) {
  if (isVmPath(meta?.localPath ?? '')) return null;
  const host = isThisHost(meta) ? null : meta?.hostDeviceId ?? null;
  return (root) => taskRpc('git.files', { cwd: root }, host);
}

// A drop of tree rows outside the tree: onto a terminal under the pointer.
function dropOnTerminal(ev, text) {
  const ratio = globalThis.devicePixelRatio || 1;
  const target = termTargetAt(ev.clientX * ratio, ev.clientY * ratio);
  if (target) insertIntoTerminal(target, text);
}

// Until the workspace view's tree panel is wired, a standalone file pane carries the tree.
const panelWired = () => ideHooks.has('showFileTree');

function makeBody(pane, record) {
  let key = keyOf(pane, record);
  const meta = wsMetaOf(pane);
  let standalone = record === pane.node;
  const host = el('div', 'ide-body');
  const view = new IdeView(meta?.localPath ?? '', host, {
    single: panelWired() || !standalone,
    theme: cmThemeName(),
    fs: fsFor(meta),
    openPath: record.openPath || null,
    gitFiles: gitFilesFor(meta),
    dropOnTerminal,
    onOpenFailed: () => ideHooks.call('showFileTree'),
    // The pane header names the shown file: the leaf (or tab) follows the view's active file.
    onActiveChange: (path) => {
      if (!path) return;
      const ops = pane.ctx?.leafOps;
      if (!ops) return;
      if (standalone) { if (pane.node.openPath !== path) ops.patchLeaf(pane.id, { openPath: path }); } else {
        const i = (pane.node.tabs || []).findIndex((x) => x && x.tid === record.tid);
        if (i >= 0 && pane.node.tabs[i].openPath !== path) ops.patchTab(pane.id, i, { openPath: path });
      }
      pane.buildHead?.();
    },
    // The header's unsaved mark follows the documents' saves.
    onDocsChange: () => pane.buildHead?.(),
  });
  bodies.set(key, { view, pane, record });
  const mounted = view.mount().catch((e) => reportFailure('ide: mount', e));
  mounted.then(() => {
    const list = waiting.get(key);
    waiting.delete(key);
    for (const fn of list || []) { try { fn(view); } catch (e) { reportFailure('ide: surface', e); } }
  });
  return {
    el: host,
    focus: () => view.focus(),
    openSearch: () => view.openSearch(),
    openFile: (rel, line) => view.openFile(rel, line),
    show: () => view.file?.refresh(),
    unsaved: () => !!view.file?.hasDirty(),
    // Closing asks while a file's text has not reached the disk (see unsaved-close).
    unsavedPaths: () => view.file?.dirtyPaths() ?? [],
    saveAll: () => (view.file ? view.file.saveAll() : Promise.resolve(true)),
    discardUnsaved: () => view.file?.discardUnsaved(),
    // Dragged to another pane, the editor (its documents and unsaved edits) goes along.
    moveTo: (p, r) => {
      bodies.delete(key);
      pane = p;
      record = r;
      key = keyOf(p, r);
      standalone = r === p.node;
      bodies.set(key, { view, pane, record });
    },
    dispose: () => { bodies.delete(key); view.dispose(); host.remove(); },
  };
}

// ---- the workspace view's hooks --------------------------------------------------------------

const panels = new Set();

const treeOpen = () => { try { return localStorage.getItem(TREE_OPEN_KEY) === '1'; } catch (_) { return false; } };

function treeWidth() {
  let w = TREE_W_DEFAULT;
  try { w = Number(localStorage.getItem(TREE_W_KEY)) || TREE_W_DEFAULT; } catch (_) { /* default */ }
  return Math.max(TREE_W_MIN, Math.min(Math.floor(window.innerWidth / 2), w));
}

function applyPanels() {
  for (const p of panels) p.apply();
}

// Whether the tree panel is shown (the header's button is marked then).
export const fileTreeOpen = () => treeOpen();

// The workspace view mounts the panel while it is open, so a change is rendered like any other.
export function toggleFileTree() {
  try { localStorage.setItem(TREE_OPEN_KEY, treeOpen() ? '0' : '1'); } catch (_) { /* kept for this page */ }
  applyPanels();
  emit();
}

export function showFileTree() {
  if (treeOpen()) return;
  try { localStorage.setItem(TREE_OPEN_KEY, '1'); } catch (_) { /* kept for this page */ }
  applyPanels();
  emit();
}

// The tree panel of the active workspace inside `container`: {update(meta), dispose()}. The view
// is replaced when the workspace (or its host) changes while the panel is shown.
export function mountTreePanel(container, ctx = {}) {
  const d = createDisposer();
  const box = el('div', 'ide-panel');
  const grip = el('div', 'ide-panel-grip');
  container.append(box, grip);
  let view = null;
  let shownKey = null;
  let meta = null;
  const build = () => {
    const key = meta ? `${meta.id}\u0000${meta.localPath}\u0000${meta.hostDeviceId ?? ''}` : null;
    if (key === shownKey) return;
    view?.dispose();
    view = null;
    shownKey = key;
    if (!meta || !treeOpen()) { shownKey = null; return; }
    view = new IdeView(meta.localPath ?? '', box, {
      treeOnly: true, fs: fsFor(meta), gitFiles: gitFilesFor(meta), toast: ctx.toast || ideToast, dropOnTerminal,
      onOpenFile: (path, extra) => openFileSmart(path, extra),
    });
    view.mount().catch((e) => reportFailure('ide: tree panel', e));
  };
  const panel = {
    apply() {
      const open = treeOpen();
      box.hidden = grip.hidden = !open;
      box.style.width = `${treeWidth()}px`;
      if (open) build(); else { view?.dispose(); view = null; shownKey = null; }
    },
  };
  panels.add(panel);
  d.add(() => panels.delete(panel));
  d.listen(window, 'focus', () => view?.refreshTreeQuiet());
  d.listen(grip, 'mousedown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const drag = createDisposer();
    d.add(() => drag.dispose());
    const x0 = e.clientX;
    const w0 = box.getBoundingClientRect().width;
    document.body.classList.add('resizing-col');
    drag.add(() => document.body.classList.remove('resizing-col'));
    drag.listen(document, 'mousemove', (ev) => {
      const w = Math.max(TREE_W_MIN, Math.min(Math.floor(window.innerWidth / 2), w0 + ev.clientX - x0));
      box.style.width = `${w}px`;
    }, true);
    drag.listen(document, 'mouseup', () => {
      try { localStorage.setItem(TREE_W_KEY, String(Math.round(box.getBoundingClientRect().width))); } catch (_) { /* ignored */ }
      drag.dispose();
    }, true);
  });
  return {
    update(next) { meta = next ?? null; panel.apply(); },
    refreshQuiet() { return view?.refreshTreeQuiet(); },
    get view() { return view; },
    dispose() { d.dispose(); view?.dispose(); view = null; box.remove(); grip.remove(); },
  };
}

// Opens a file of the active workspace as a file pane: the pane or tab that shows it already is
// focused (and brought to the line); `opts.split` adds a new pane beside.
export function openFileSmart(path, opts = {}) {
  const w = activeWs();
  const rt = w ? state.ws[w.id] : null;
  if (!rt) return null;
  if (!opts.split) {
    let found = null;
    eachLeaf(rt.layout, (l) => {
      if (found) return;
      if (l.kind === 'ide' && l.openPath === path) found = { leaf: l, index: -1 };
      const i = (l.tabs || []).findIndex((x) => x && x.kind === 'ide' && x.openPath === path);
      if (!found && i >= 0) found = { leaf: l, index: i };
    });
    if (found) {
      const pane = getPane(found.leaf.id);
      if (found.index >= 0) pane?.switchTab?.(found.index);
      const key = found.index >= 0 ? found.leaf.tabs[found.index].tid : found.leaf.id;
      if (key) whenBody(key, (v) => v.openFile(path, opts.line));
      pane?.focus?.();
      return found.leaf.id;
    }
    const id = smartAdd('ide', { openPath: path });
    if (id && opts.line) afterNewSurface(w.id, id, (v) => v.openFile(path, opts.line));
    return id;
  }
  const anchor = findLeaf(rt.layout, rt.focusId) ? rt.focusId : firstLeafId(rt.layout);
  const r = anchor ? splitIn(w.id, anchor, 'h', 'ide', { openPath: path }) : {};
  return r.paneId ?? null;
}

// Runs `fn` on the file view of the ide surface that pane `paneId` shows (a standalone pane, or
// its active ide tab), once that body exists.
function afterNewSurface(wsId, paneId, fn) {
  const leaf = findLeaf(state.ws[wsId]?.layout, paneId);
  if (!leaf) return;
  if (leaf.kind === 'ide') { whenBody(leaf.id, fn); return; }
  const tab = (leaf.tabs || [])[leaf.active];
  if (tab && tab.kind === 'ide' && tab.tid) whenBody(tab.tid, fn);
}

// ---- UI commands ---------------------------------------------------------------------------------

// The ide surface of a workspace brought in front: its body's view is handed to `fn` once it
// exists. Answers the pane id, or null when there is none.
function withTarget(meta, rt, fn) {
  const target = findSurfaceTarget(rt, 'ide');
  if (!target) return null;
  const pane = getPane(target.leaf.id);
  if (target.tab) {
    if (target.leaf.active !== target.index) pane?.switchTab?.(target.index);
    const leaf = findLeaf(state.ws[meta.id]?.layout, target.leaf.id) || target.leaf;
    const tab = (leaf.tabs || [])[target.index];
    if (tab && tab.tid) whenBody(tab.tid, fn);
    else afterNewSurface(meta.id, target.leaf.id, fn);
  } else {
    whenBody(target.leaf.id, fn);
  }
  return target.leaf.id;
}

function bodyOfTarget(rt) {
  const target = findSurfaceTarget(rt, 'ide');
  if (!target) return { target: null, body: null };
  const key = target.tab ? target.tab.tid : target.leaf.id;
  return { target, body: key ? bodies.get(key) ?? null : null };
}

// A new ide pane beside the focused (else first) leaf; the view is handed to `fn` once made.
function newIdePane(meta, rt, fn) {
  const anchor = findLeaf(rt.layout, rt.focusId) ? rt.focusId : firstLeafId(rt.layout);
  if (!anchor) throw new Error(t('분할할 pane 없음'));
  const r = splitIn(meta.id, anchor, 'h', 'ide', { openPath: null });
  if (!r.paneId) throw new Error(t('pane 이 너무 작아 분할할 수 없음'));
  whenBody(r.paneId, fn);
  return r.paneId;
}

export const IDE_COMMANDS = {
  ideOpen(p) {
    const { meta, rt } = requireWs(p);
    const path = normPath(meta, p.path);
    if (!path) throw new Error(t('path 필요'));
    const line = Number.isInteger(p.line) && p.line > 0 ? p.line : null;
    const open = (v) => v.openFile(path, line);
    let paneId = withTarget(meta, rt, open);
    if (paneId) {
      getPane(paneId)?.focus?.();
    } else {
      paneId = smartAdd('ide', { openPath: path });
      if (paneId && line) afterNewSurface(meta.id, paneId, open);
    }
    return { ok: true, paneId };
  },
  ideDiff(p) {
    const { meta, rt } = requireWs(p);
    const path = normPath(meta, p.path);
    if (!path) throw new Error(t('path 필요'));
    const text = typeof p.diffText === 'string' ? p.diffText : '';
    const show = (v) => v.openDiff(path, text);
    const paneId = withTarget(meta, rt, show) ?? newIdePane(meta, rt, show);
    return { ok: true, result: { paneId } };
  },
  review(p) {
    if (!p.reviewId || !Array.isArray(p.files) || !p.files.length) throw new Error(t('리뷰 내용이 없습니다'));
    const { meta, rt } = requireWs(p);
    const show = (v) => v.openReview(p, meta);
    const paneId = withTarget(meta, rt, show) ?? newIdePane(meta, rt, show);
    return { ok: true, result: { paneId } };
  },
  async ideClose(p) {
    const { meta, rt } = requireWs(p);
    const target = findSurfaceTarget(rt, 'ide');
    if (!target) return { ok: true };
    // An editor whose text could not be written asks first; kept open, it is skipped.
    const pane = getPane(target.leaf.id);
    if (pane && !(await pane.mayClose(target.tab || undefined))) return { ok: true, result: { skipped: true } };
    if (!target.tab) closePane(meta.id, target.leaf.id);
    else {
      const i = (findLeaf(rt.layout, target.leaf.id)?.tabs || []).indexOf(target.tab);
      if (i >= 0) pane?.closeTab?.(i);
    }
    emit();
    return { ok: true };
  },
  async ideCloseFile(p) {
    const { meta, rt } = requireWs(p);
    const path = normPath(meta, p.path);
    if (!path) throw new Error(t('path 필요'));
    const { target, body } = bodyOfTarget(rt);
    if (!target) throw new Error(t('IDE 없음'));
    const closed = body ? await body.view.closeFileByPath(path) : false;
    return { ok: true, result: { skipped: !closed } };
  },
  ideList(p) {
    const { meta, rt } = requireWs(p);
    const { target, body } = bodyOfTarget(rt);
    if (!target) throw new Error(t('IDE 없음'));
    const files = body ? body.view.listOpenFiles().map((f) => ({ path: relPath(meta, f.path), active: f.active })) : [];
    return { ok: true, result: { files, device: 'pc' } };
  },
};

// The IDE's seams (the markdown renderer, the toast): `configureIde({ renderMarkdown, toast })`.
export function configureIde(h) {
  ideHooks.configure(h);
}

// ---- install -------------------------------------------------------------------------------------

let installed = false;

// Registers the file pane body, the UI commands and the quit guard's source; once per page.
export function installIde() {
  if (installed) return;
  installed = true;
  registerSurfaceBody('ide', makeBody);
  for (const [name, fn] of Object.entries(IDE_COMMANDS)) registerUiHandler(name, fn);
  setDirtyFilesSource(ideDirtyPaths, watchDirty, () => confirmUnsavedClose(unsavedEditors()));
  // The editors follow the application theme.
  onAppearanceChange(() => { for (const v of liveViews()) v.setTheme(cmThemeName()); });
}

// The file view shown in pane `paneId` (tests and the command palette's find).
export function ideViewOf(key) {
  return bodies.get(key)?.view ?? null;
}

export { liveViews };
