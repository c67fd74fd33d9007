// The UI command table: the screen commands that agents, command-line tools and the daemon send
// to this window (open a preview, show a file, split the layout, tell what is on screen, change
// notices), its dispatch with the error answers, and the small rules for finding a command's
// workspace, paths and target surfaces in the layout. Both roads of the UI channels (the realtime
// socket and the local daemon) run commands through `handleUiCommand`; other parts of the window
// use `runUiCommandLocal`. The channel makes the table once with its hooks (`createUiCommands`).
import { reportFailure } from '../core/report.js';
import { t } from '../i18n/index.js';
import { errorText } from '../core/errors.js';
import {
  state, setWsStatus, activateWorkspace, ensureRuntime as ensureWsRuntime, splitIn, focusPane as focusLayoutPane,
  setRatio as setLayoutRatio,
} from '../core/store.js';
import { eachLeaf, findLeaf, firstLeafId, isLeaf } from '../layout/tiling.js';

export const PANE_TYPES = Object.freeze(['terminal', 'ide', 'preview', 'emulator', 'chat']);

// At most this much of a name the caller sent comes back in an error answer: a huge name echoed
// whole would make the answer too large for the road back.
export const ECHO_MAX = 200;
const echo = (v) => {
  const text = String(v ?? '');
  return text.length > ECHO_MAX ? text.slice(0, ECHO_MAX) + '…' : text;
};

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const quiet = (p) => { Promise.resolve(p).catch(() => {}); };

// ---- paths and targets -------------------------------------------------------------------------

const wsPrefix = (meta) => String((meta && meta.localPath) || '').replace(/\/+$/, '');

// A command's path made relative to home: paths inside the workspace may be given either way.
export function normPath(meta, path) {
  const p = String(path ?? '').replace(/^\/+/, '');
  if (!p) return null;
  const base = wsPrefix(meta);
  if (!base || p === base || p.startsWith(base + '/')) return p;
  return base + '/' + p;
}

// The inverse for answers: a home-relative path inside the workspace loses the workspace prefix.
export function relPath(meta, path) {
  const p = String(path ?? '').replace(/^\/+/, '');
  const base = wsPrefix(meta);
  if (base && p.startsWith(base + '/')) return p.slice(base.length + 1);
  return p;
}

function surfaceTargetsOf(leaf, kind) {
  if (!leaf) return [];
  if (leaf.kind === kind) return [{ leaf, tab: null }];
  if (leaf.kind !== 'terminal' || !Array.isArray(leaf.tabs)) return [];
  const index = leaf.tabs.findIndex((tab) => tab && tab.kind === kind);
  return index < 0 ? [] : [{ leaf, tab: leaf.tabs[index], index }];
}

// A surface of `kind` ("preview", "ide", "emulator") in a layout: the focused leaf first, then
// every leaf in tree order. {leaf, tab: null} for a standalone pane, {leaf, tab, index} for the
// first such tab of a terminal pane; null when none.
export function findSurfaceTarget(rt, kind) {
  if (!rt || !rt.layout) return null;
  const focused = rt.focusId ? findLeaf(rt.layout, rt.focusId) : null;
  const own = surfaceTargetsOf(focused, kind);
  if (own.length) return own[0];
  let found = null;
  eachLeaf(rt.layout, (leaf) => {
    if (!found) found = surfaceTargetsOf(leaf, kind)[0] ?? null;
  });
  return found;
}

// The surface id of a preview target: "pv-" + the tab's tid, or "pv-" + the standalone pane's
// tid (else its id).
export function previewSurfaceId(target) {
  if (!target || !target.leaf) return null;
  if (target.tab) return target.tab.tid ? 'pv-' + target.tab.tid : null;
  return 'pv-' + (target.leaf.tid || target.leaf.id);
}

// The workspace, pane and tab that own a preview surface id (the id a native preview reports
// when the user clicks it), looked up in every layout of `state`, the active workspace's first:
// {wsId, leaf, tab: null} for a standalone preview pane, {wsId, leaf, tab, index} for a tab; null
// when none. Every preview tab of a pane counts, not only its first.
export function previewOwner(state, surfaceId) {
  const order = [state.activeWsId, ...Object.keys(state.ws).filter((id) => id !== state.activeWsId)];
  for (const wsId of order) {
    const layout = state.ws[wsId]?.layout;
    let found = null;
    eachLeaf(layout, (leaf) => {
      if (found) return;
      if (leaf.kind === 'preview') {
        if (previewSurfaceId({ leaf, tab: null }) === surfaceId) found = { wsId, leaf, tab: null };
        return;
      }
      const tabs = leaf.kind === 'terminal' && Array.isArray(leaf.tabs) ? leaf.tabs : [];
      const index = tabs.findIndex((tab) => tab && tab.kind === 'preview' && previewSurfaceId({ leaf, tab }) === surfaceId);
      if (index >= 0) found = { wsId, leaf, tab: tabs[index], index };
    });
    if (found) return found;
  }
  return null;
}

// ---- the layout as an answer -------------------------------------------------------------------

const present = (v) => v !== undefined && v !== null;

function copyPresent(out, from, keys) {
  for (const k of keys) if (present(from[k])) out[k] = from[k];
}

function serialTab(tab) {
  const tb = isObject(tab) ? tab : {};
  const out = { kind: tb.kind || 'term' };
  if (typeof tb.win === 'number') out.win = tb.win;
  copyPresent(out, tb, ['title', 'url', 'openPath', 'deviceId', 'threadId']);
  return out;
}

// The layout tree as agents read it: shapes and contents only, no view or runtime state.
export function serialLayout(node) {
  if (!node) return null;
  if (!isLeaf(node)) {
    return { dir: node.dir, ratio: node.ratio, first: serialLayout(node.first), second: serialLayout(node.second) };
  }
  const out = { id: node.id, kind: node.kind };
  if (node.kind === 'terminal') {
    out.tabs = (Array.isArray(node.tabs) ? node.tabs : []).map(serialTab);
    out.active = typeof node.active === 'number' ? node.active : 0;
  }
  copyPresent(out, node, ['url', 'openPath', 'deviceId']);
  if (node.kind === 'chat') copyPresent(out, node, ['threadId', 'title']);
  return out;
}

// ---- the table -----------------------------------------------------------------------------------

// hooks: the channel's declared hooks (`declareHooks`); the table uses
// activateWorkspace, focusPaneInput, smartUrl, browserCommand, onTasksChanged,
// reloadIssues, onOrchChanged, onDispatchChanged, onPowerChanged, refreshOrch and reconcilePool.
export function createUiCommands(hooks) {
  const hook = (name, ...args) => hooks.call(name, ...args);
  // Awaits a hook; its failure was reported by the hooks table and gives undefined.
  const hookAsync = async (name, ...args) => {
    try {
      return await hook(name, ...args);
    } catch (_) {
      return undefined;
    }
  };

  function activate(id) {
    if (hooks.has('activateWorkspace')) hook('activateWorkspace', id);
    else activateWorkspace(id);
  }

  // The workspace's layout, made as the workspace host makes it on a first opening.
  function ensureRuntime(id) {
    return ensureWsRuntime(state.workspaces.find((w) => w && w.id === id));
  }

  // The workspace named by `params.ws` (its folder relative to home), brought in front of the user.
  function requireWs(params) {
    const folder = params && params.ws;
    const meta = typeof folder === 'string' ? state.workspaces.find((w) => w && w.localPath === folder) : null;
    if (!meta) throw new Error(t('워크스페이스 없음'));
    if (state.activeWsId !== meta.id || state.view !== 'workspace') activate(meta.id);
    return { meta, rt: ensureRuntime(meta.id) };
  }

  // As `requireWs` when `params.ws` names a known workspace, else the active one.
  function requireWsOrActive(params) {
    const folder = params && params.ws;
    if (typeof folder === 'string' && state.workspaces.some((w) => w && w.localPath === folder)) return requireWs(params);
    const meta = state.workspaces.find((w) => w && w.id === state.activeWsId);
    if (!meta) throw new Error(t('활성 워크스페이스 없음'));
    return { meta, rt: ensureRuntime(meta.id) };
  }

  // A port ("5173", ":5173") is a local development server; anything else goes through the
  // address rule.
  function resolveUrl(raw) {
    const text = String(raw ?? '').trim();
    const port = /^:?(\d{2,5})$/.exec(text);
    if (port) return 'http://localhost:' + port[1];
    const smart = hook('smartUrl', text);
    return typeof smart === 'string' ? smart : text;
  }

  const unknownCommand = (name) => t('알 수 없는 명령: {name}', { name: echo(name) });

  // Runs one command; calls `reply({uiId, ...result})` only when this window is the executor.
  // Answers the result.
  async function handleUiCommand(frame, reply) {
    const f = isObject(frame) ? frame : {};
    const name = typeof f.cmd === 'string' ? f.cmd : String(f.cmd ?? '');
    const params = isObject(f.params) ? f.params : {};
    const executor = f.executor === true;
    let result;
    try {
      if (name.startsWith('browser.')) {
        if (!hooks.has('browserCommand')) result = { ok: false, error: unknownCommand(name) };
        else result = await hooks.get('browserCommand')(name.slice('browser.'.length), params, executor);
      } else if (Object.hasOwn(handlers, name)) {
        result = await handlers[name](params, executor);
      } else {
        result = { ok: false, error: unknownCommand(name) };
      }
    } catch (e) {
      result = { ok: false, error: errorText(e) };
    }
    if (!isObject(result)) result = { ok: true };
    if (executor && typeof reply === 'function') {
      try { reply({ uiId: f.uiId, ...result }); } catch (_) { /* the answer's road is gone */ }
    }
    return result;
  }

  // Runs a table command for another part of this window; an unknown name throws.
  async function runUiCommandLocal(cmd, params) {
    const name = String(cmd ?? '');
    if (!Object.hasOwn(handlers, name)) throw new Error(unknownCommand(name));
    const r = await handlers[name](isObject(params) ? params : {}, true);
    return isObject(r) ? r : { ok: true };
  }

  // Adds (or replaces) a command of the table; answers its remover.
  function registerUiHandler(name, fn) {
    handlers[name] = fn;
    return () => { if (handlers[name] === fn) delete handlers[name]; };
  }

  // ---- the handler table ------------------------------------------------------------------------

  const OK = Object.freeze({ ok: true });

  // A change notice: handed on, always answered ok (the daemon waits for the answer).
  const notice = (run) => async (params) => {
    try {
      await run(params);
    } catch (e) {
      reportFailure('ui command notice', e);
    }
    return { ...OK };
  };

  const hasIssuesReason = (p) => p.reason === 'issues' || (Array.isArray(p.reasons) && p.reasons.includes('issues'));

  const handlers = {
    'tasks.changed': notice((p) => hookAsync('onTasksChanged', { host: p.host, taskIds: p.taskIds, reason: p.reason })),
    'orch.changed': notice(async (p) => {
      if (hasIssuesReason(p)) await hookAsync('reloadIssues');
      await hookAsync('onOrchChanged', p);
    }),
    'automations.changed': notice(() => {}),
    'dispatch.changed': notice((p) => hookAsync('onDispatchChanged', p)),
    'power.changed': notice((p) => hookAsync('onPowerChanged', p)),
    'pool.changed': notice(async () => {
      quiet(hookAsync('refreshOrch', 'pool'));
      await hookAsync('reconcilePool');
    }),
    'status.changed': (p) => {
      if (!p.ws) throw new Error(t('ws 필요'));
      setWsStatus(p.ws, { status: p.status ?? [], progress: p.progress ?? null, logTail: p.logTail ?? '' });
      return { ...OK };
    },
    wsSelect: (p) => {
      const meta = state.workspaces.find((w) => w && p.id !== undefined && w.id === p.id);
      if (!meta) throw new Error(t('워크스페이스 없음'));
      activate(meta.id);
      ensureRuntime(meta.id);
      return { ...OK };
    },
    layoutTree: (p) => {
      const { rt } = requireWs(p);
      return { ok: true, result: { tree: serialLayout(rt.layout), focusId: rt.focusId ?? null, device: 'pc' } };
    },
    layoutSplit: (p) => {
      const { meta, rt } = requireWs(p);
      if (!PANE_TYPES.includes(p.type)) throw new Error(t('알 수 없는 type: {type}', { type: echo(p.type) }));
      let targetId;
      if (p.paneId) {
        if (!findLeaf(rt.layout, p.paneId)) throw new Error(t('pane 없음: {id}', { id: echo(p.paneId) }));
        targetId = p.paneId;
      } else {
        targetId = rt.focusId && findLeaf(rt.layout, rt.focusId) ? rt.focusId : firstLeafId(rt.layout);
      }
      if (!targetId) throw new Error(t('분할할 pane 없음'));
      const dir = ['v', 'down', 'bottom'].includes(p.direction) ? 'v' : 'h';
      const opts = {
        preview: () => ({ url: p.url ? resolveUrl(p.url) : '' }),
        ide: () => ({ openPath: normPath(meta, p.path) }),
        emulator: () => ({ deviceId: p.device ?? null }),
        chat: () => (p.threadId != null ? { threadId: p.threadId } : {}),
        terminal: () => ({ win: 'new' }),  // a fresh terminal, made when the pane is shown
      }[p.type]();
      const r = splitIn(meta.id, targetId, dir, p.type, opts);
      if (r.refused === 'size') throw new Error(t('pane 이 너무 작아 분할할 수 없음'));
      if (r.refused === 'depth') throw new Error(t('분할 단계가 너무 깊어 분할할 수 없음'));
      if (!r.paneId) throw new Error(t('pane 없음: {id}', { id: String(targetId) }));
      return { ok: true, paneId: r.paneId };
    },
    focusPane: (p) => {
      const { meta, rt } = requireWs(p);
      const id = p.paneId;
      if (!id || !findLeaf(rt.layout, id)) return { ok: true, skipped: true };
      focusLayoutPane(id, meta.id);
      hook('focusPaneInput', id);
      return { ...OK };
    },
    setRatio: (p) => {
      const { meta } = requireWs(p);
      if (!Array.isArray(p.path)) throw new Error(t('path 는 branch 경로 배열'));
      if (typeof p.ratio !== 'number' || !Number.isFinite(p.ratio)) throw new Error(t('ratio 필요'));
      setLayoutRatio(p.path, p.ratio, meta.id);
      return { ...OK };
    },
  };

  return { handlers, handleUiCommand, runUiCommandLocal, registerUiHandler, requireWs, requireWsOrActive, resolveUrl };
}
