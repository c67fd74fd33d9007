// Shared surfaces: previews, file editors, device screens and conversations opened in a workspace
// appear on every device of the user, and closing one anywhere closes it everywhere. The record of
// which surfaces exist belongs to the daemon of the computer that holds the workspace; this module
// keeps the active layout and that record in step: outward after layout changes (`scheduleSync`),
// inward from the pool reconciliation (`reconcile`). Where a surface sits stays local.
import { api } from '../core/api.js';
import { errorText, parseDaemonError } from '../core/errors.js';
import { t } from '../i18n/index.js';
import { state, emit, activeWs, isThisHost } from '../core/store.js';
import {
  eachLeaf, findLeaf, firstLeafId, closeLeaf, split, leaf, newPaneId, tabToLeaf, terminalLeaves, closeTab, addTab,
} from './tiling.js';
import { osOfDeviceId } from '../core/desktop-os.js';
import { declareHooks } from '../core/hooks.js';

export const SURFACE_KINDS = Object.freeze(['preview', 'ide', 'emulator', 'chat']);

const SYNC_DELAY_MS = 400;
const AGENT_PC = 'desktop:';

export const chatSid = (threadId) => 'c-' + threadId;

const known = new Map();        // workspace id -> Map(sid -> registered key)
const pendingAdd = new Set();   // sids whose registration is in flight
let missed = new WeakMap();     // tab or leaf -> 1 after one reconciliation did not find it
const run = { timer: null, running: false, dirty: false, quiet: false };

const hooks = declareHooks('surface-sync', {
  paneLookup: { shape: '(paneId) → the pane view (with closeTab), or null', fallback: () => null },
});

// How a tab is closed through its pane view (`closeTab`); wired by the workspace view.
export function setPaneLookup(fn) {
  hooks.configure({ paneLookup: fn ?? null });
}

function knownOf(wsId) {
  if (!known.has(wsId)) known.set(wsId, new Map());
  return known.get(wsId);
}

const text = (v) => (typeof v === 'string' ? v : '');

function propsOf(obj, kind) {
  return {
    url: obj.url, openPath: obj.openPath, deviceId: obj.deviceId, threadId: obj.threadId,
    title: kind === 'chat' ? text(obj.title) : (text(obj.metaName) || text(obj.metaTitle) || ''),
  };
}

// The surface entries of a layout in layout order. Assigns shared ids where missing (a leaf takes
// its `tid`, else its id; a tab its `tid`, else a new pane id; a conversation always "c-" + its
// id); answers {entries, assigned}. A conversation without an id is not a surface.
export function surfacesOf(layout) {
  const entries = [];
  let assigned = false;
  const take = (obj, kind, leafId, tab, index, fallbackSid) => {
    if (kind === 'chat') {
      if (!obj.threadId) return;
      const sid = chatSid(obj.threadId);
      if (obj.sid !== sid) { obj.sid = sid; assigned = true; }
    } else if (obj.sid == null) {
      obj.sid = fallbackSid();
      assigned = true;
    }
    entries.push({ sid: obj.sid, kind, ...propsOf(obj, kind), leafId, tab, index, holder: obj });
  };
  eachLeaf(layout, (l) => {
    if (SURFACE_KINDS.includes(l.kind)) {
      take(l, l.kind, l.id, null, -1, () => l.tid || l.id);
      return;
    }
    if (!Array.isArray(l.tabs)) return;
    l.tabs.forEach((tab, i) => {
      if (tab && SURFACE_KINDS.includes(tab.kind)) take(tab, tab.kind, l.id, tab, i, () => tab.tid || newPaneId());
    });
  });
  return { entries, assigned };
}

// The compared properties as one JSON text.
export function surfaceKey(x) {
  const o = {};
  if (x.url !== null && x.url !== undefined) o.url = x.url;
  o.openPath = x.openPath ?? null;
  o.deviceId = x.deviceId ?? null;
  if (x.title) o.title = x.title;
  if (x.threadId) o.threadId = x.threadId;
  return JSON.stringify(o);
}

function itemOf(e) {
  return {
    id: e.sid, kind: e.kind, url: e.url ?? null, openPath: e.openPath ?? null, deviceId: e.deviceId ?? null,
    title: e.title || '', threadId: e.threadId ?? null,
  };
}

function log(line) {
  api.debugLog(line);
}

// A re-render that does not ask for another sync.
function quietEmit() {
  run.quiet = true;
  try { emit(); } finally { run.quiet = false; }
}

// Requests an outward synchronisation; requests within 400 ms make one.
export function scheduleSync() {
  if (run.quiet) return;
  if (run.running) { run.dirty = true; return; }
  if (run.timer !== null) return;
  run.timer = setTimeout(() => { run.timer = null; sync(); }, SYNC_DELAY_MS);
}

// The daemon that keeps the record started again: what this page registered may be gone with it,
// and a record without it says nothing about another device. Nothing counts as registered until
// the next sync has added it again under the same id (the daemon takes that as the same surface).
export function forgetRegistered() {
  known.clear();
  missed = new WeakMap();
  scheduleSync();
}

async function sync() {
  run.running = true;
  run.dirty = false;
  try {
    const w = activeWs();
    const rt = w ? state.ws[w.id] : null;
    if (!isThisHost(w) || !rt || !rt.layout || !w.localPath) return;
    const cwd = w.localPath;
    const { entries, assigned } = surfacesOf(rt.layout);
    if (assigned) quietEmit();
    const reg = knownOf(w.id);
    const present = new Set();
    for (const e of entries) {
      const key = surfaceKey(e);
      const had = reg.get(e.sid);
      present.add(e.sid);
      if (had === key) continue;
      if (had === undefined) {
        pendingAdd.add(e.sid);
        try {
          const r = await api.surfaceAdd(cwd, itemOf(e));
          const item = r && r.item;
          if (item && typeof item.id === 'string' && item.id && item.id !== e.sid) {
            // The daemon merged it into a surface it already has: take that id.
            e.holder.sid = item.id;
            present.add(item.id);
            reg.set(item.id, surfaceKey(item));
            quietEmit();
          } else {
            reg.set(e.sid, key);
          }
        } catch (err) {
          log(`surface: add 실패 sid=${e.sid} ${errorText(err)}`);
        } finally {
          pendingAdd.delete(e.sid);
        }
      } else {
        try {
          await api.surfaceUpdate(cwd, { id: e.sid, kind: e.kind, ...JSON.parse(key) });
          reg.set(e.sid, key);
        } catch (err) {
          log(`surface: update 실패 sid=${e.sid} ${errorText(err)}`);
          if (parseDaemonError(err)?.code === 'NOT_FOUND') {
            // The record no longer has it (its daemon started afresh): added again right away.
            reg.delete(e.sid);
            missed.delete(e.holder);
            run.dirty = true;
          }
        }
      }
    }
    for (const sid of Array.from(reg.keys())) {
      if (present.has(sid)) continue;
      reg.delete(sid);
      try {
        await api.surfaceRemove(cwd, sid);
      } catch (err) {
        log(`surface: remove 실패 sid=${sid} ${errorText(err)}`);
      }
    }
  } finally {
    run.running = false;
    if (run.dirty) {
      run.dirty = false;
      scheduleSync();
    }
  }
}

const agentPcOs = (e) => (e.kind === 'emulator' && typeof e.deviceId === 'string' && e.deviceId.startsWith(AGENT_PC)
  ? (osOfDeviceId(e.deviceId) ?? e.deviceId) : null);

function tabOfItem(item) {
  const tab = { kind: item.kind, tid: newPaneId(), sid: item.id };
  if (item.kind === 'preview') tab.url = item.url ?? null;
  else if (item.kind === 'ide') tab.openPath = item.openPath ?? null;
  else if (item.kind === 'chat') {
    tab.threadId = item.threadId;
    if (item.title) tab.title = item.title;
  } else if (item.kind === 'emulator') {
    tab.deviceId = item.deviceId ?? null;
    const agentPc = typeof item.deviceId === 'string' && item.deviceId.startsWith(AGENT_PC);
    tab.metaName = item.title || (agentPc ? t('에이전트 PC') : '');
  }
  return tab;
}

function closeTabHere(rt, e) {
  const l = findLeaf(rt.layout, e.leafId);
  if (!l || !Array.isArray(l.tabs)) return;
  const index = l.tabs.indexOf(e.tab);
  if (index < 0) return;
  const view = hooks.call('paneLookup', l.id);
  log(`surface: 탭 닫음 sid=${e.sid} (다른 기기가 닫음)`);
  if (view && typeof view.closeTab === 'function') {
    view.closeTab(index);
    return;
  }
  rt.layout = closeTab(rt.layout, l.id, index);
}

function closeLeafHere(rt, id) {
  const r = closeLeaf(rt.layout, id);
  rt.layout = r.tree ?? leaf('terminal', { empty: true });
  if (!findLeaf(rt.layout, rt.focusId)) rt.focusId = r.focusId && findLeaf(rt.layout, r.focusId) ? r.focusId : firstLeafId(rt.layout);
  log(`surface: pane 닫음 ${id} (다른 기기가 닫음)`);
}

// The inward pass for workspace `meta` with the daemon's record `items`: surfaces another device
// closed are closed here (after a second missing listing), duplicates at once; surfaces opened
// elsewhere are taken in. Answers the touched pane ids ("*" when the tree changed).
export function reconcile(meta, rt, items) {
  const touched = new Set();
  if (!meta || !rt || !rt.layout || !Array.isArray(items)) return touched;
  const reg = knownOf(meta.id);
  const record = new Map();
  for (const it of items) {
    if (!it || typeof it.id !== 'string') continue;
    if (it.kind === 'chat') {
      if (it.threadId) record.set(chatSid(it.threadId), it);
      continue;
    }
    record.set(it.id, it);
  }
  const { entries } = surfacesOf(rt.layout);
  const seen = new Set();
  const agentPcs = new Set();
  const doomed = [];
  for (const e of entries) {
    const os = agentPcOs(e);
    if (seen.has(e.sid) || (os && agentPcs.has(os))) {
      // Closed here as a duplicate; its record item is not taken in again.
      seen.add(e.sid);
      doomed.push(e);
      continue;
    }
    seen.add(e.sid);
    if (os) agentPcs.add(os);
    if (record.has(e.sid)) { missed.delete(e.holder); continue; }
    if (pendingAdd.has(e.sid) || !reg.has(e.sid)) continue;
    if (!missed.has(e.holder)) {
      missed.set(e.holder, 1);
      log(`surface: sid=${e.sid} 목록 부재 — 1틱 유예`);
      continue;
    }
    missed.delete(e.holder);
    reg.delete(e.sid);
    doomed.push(e);
  }
  const leavesToClose = [];
  for (const e of doomed) {
    if (e.tab) {
      closeTabHere(rt, e);
      touched.add(e.leafId);
    } else {
      leavesToClose.push(e.leafId);
    }
  }
  for (const id of leavesToClose) {
    closeLeafHere(rt, id);
    touched.add('*');
  }

  const incoming = [];
  for (const [sid, it] of record) {
    if (seen.has(sid) || !SURFACE_KINDS.includes(it.kind)) continue;
    incoming.push(it);
  }
  if (incoming.length) {
    const terms = terminalLeaves(rt.layout);
    const focused = findLeaf(rt.layout, rt.focusId);
    const target = focused && focused.kind === 'terminal' && Array.isArray(focused.tabs) ? focused : terms[0];
    for (const it of incoming) {
      const tab = tabOfItem(it);
      if (target) {
        rt.layout = addTab(rt.layout, target.id, tab, false);
        touched.add(target.id);
      } else {
        const l = tabToLeaf(tab);
        l.sid = it.id;
        rt.layout = split(rt.layout, firstLeafId(rt.layout), 'h', l).tree;
        touched.add('*');
      }
      reg.set(it.kind === 'chat' ? chatSid(it.threadId) : it.id, surfaceKey(propsOf(tab, it.kind)));
    }
    log(`surface: 편입 ${incoming.map((it) => it.kind + ':' + it.id).join(', ')}`);
  }
  return touched;
}
