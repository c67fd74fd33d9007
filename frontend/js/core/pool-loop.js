// The terminal pool loop: every 7 s the active workspace's terminal tabs are reconciled with the
// terminals the daemon lists (the rules are `reconcileTabs`), then its shared surfaces. Also the
// short reservation by which two panes never adopt the same pool terminal. `createPoolLoop` is
// called once by the store with its core.
import { api } from './api.js';
import { reconcileTabs, RECONCILE_INTERVAL_MS } from '../layout/pool-reconcile.js';

const CLAIM_RESERVE_MS = 5000;

function poolLogLine(l) {
  switch (l.event) {
    case 'new-stuck': return `reconcile: 'new' 고착 탭 회수 pane=${l.pane} (${l.ticks}틱 연속 미확보)`;
    case 'miss-attached': return `reconcile: 탭 win=${l.win} 목록 부재지만 attach 생존 — 제거 보류`;
    case 'miss-ended': return `reconcile: 탭 win=${l.win} 목록 부재 — 종료 표시 중, 탭 유지`;
    case 'miss-grace': return `reconcile: 탭 win=${l.win} 목록 부재 — 1틱 유예`;
    case 'removed': return `reconcile: 탭 제거 win=${l.win} pane=${l.pane} (2틱 연속 목록 ${l.listed}개에 없음)`;
    case 'duplicate': return `reconcile: 중복 탭 제거 win=${l.win} pane=${l.pane} (더블링 방지)`;
    case 'adopted': return `reconcile: 탭 편입 ${l.wins.join(',')} → pane=${l.pane}`;
    default: return 'reconcile: ' + l.event;
  }
}

//   core: {state, emit, now, hooks, logError, activeWs, activeRuntime, isThisHost, terminalWins}
export function createPoolLoop(core) {
  const { state, emit, now, hooks, logError, activeWs, activeRuntime, isThisHost, terminalWins } = core;
  const claimed = new Map();  // terminal id -> reserved until
  const pool = { running: false, newTicks: 0, timer: null };

  // The first pool terminal of a workspace of this PC that no terminal tab of the active layout
  // shows and that no other pane reserved in the last 5 s; reserved and answered as {index, name}.
  async function claimPoolWin(w) {
    const rt = w ? state.ws[w.id] : null;
    if (!isThisHost(w) || !w.localPath || !rt || !rt.layout) return null;
    let list;
    try {
      list = await api.listWindows(w.localPath);
    } catch (_) {
      return null;
    }
    const shown = new Set(terminalWins(activeRuntime()?.layout));
    const at = now();
    for (const [win, until] of Array.from(claimed)) if (until <= at) claimed.delete(win);
    for (const x of Array.isArray(list) ? list : []) {
      if (typeof x?.index !== 'number' || shown.has(x.index) || claimed.has(x.index)) continue;
      claimed.set(x.index, at + CLAIM_RESERVE_MS);
      return { index: x.index, name: typeof x.name === 'string' ? x.name : '' };
    }
    return null;
  }

  const hook = (name, ...args) => hooks.call(name, ...args);

  // One reconciliation of the active workspace's terminal tabs with the pool, then of its shared
  // surfaces; never two at once. Any failure ends the tick silently (offline).
  async function reconcilePool() {
    if (pool.running) return;
    const w = activeWs();
    const rt = w ? state.ws[w.id] : null;
    if (state.view !== 'workspace' || !rt || !rt.layout || !isThisHost(w) || !w.localPath) return;
    pool.running = true;
    hook('jobMark', 'reconcilePool');
    try {
      let windows;
      try {
        windows = await api.listWindows(w.localPath);
      } catch (_) {
        return;
      }
      if (state.activeWsId !== w.id || state.ws[w.id] !== rt || !rt.layout) return;
      const r = reconcileTabs(rt.layout, Array.isArray(windows) ? windows : null, {
        focusId: rt.focusId,
        newTicks: pool.newTicks,
        attachedWin: (paneId) => hook('attachedWin', paneId) ?? null,
        endedWin: (paneId) => hook('endedWin', paneId) ?? null,
        coordinatorPane: (win) => hook('coordinatorPane', w, win) ?? null,
      });
      pool.newTicks = r.newTicks;
      if (r.skip) return;
      for (const l of r.logs) api.debugLog(poolLogLine(l));
      if (r.changed) {
        rt.layout = r.layout;
        rt.focusId = r.focusId;
      }
      const touched = new Set(r.touched);
      let changed = r.changed;
      if (hooks.has('reconcileSurfaces')) {
        try {
          const res = await api.surfaceList(w.localPath);
          // A reply without a list says nothing of what is open: taken as an empty one, it would
          // close every shared surface here after two ticks.
          if (state.ws[w.id] === rt && Array.isArray(res?.items)) {
            const t = hook('reconcileSurfaces', w, rt, res.items);
            for (const id of t || []) { touched.add(id); changed = true; }
            hook('syncSurfaces');
          }
        } catch (_) { /* a daemon without shared surfaces keeps them local */ }
      }
      if (changed) {
        hook('redrawPanes', touched);
        emit();
      }
      hook('checkAttachments');
    } catch (e) {
      logError('reconcilePool failed', e);
    } finally {
      pool.running = false;
    }
  }

  // Runs the pool reconciliation every 7 s for the page's life; answers the stop function.
  function startPoolLoop() {
    hooks.check();
    if (pool.timer === null) pool.timer = setInterval(() => { reconcilePool(); }, RECONCILE_INTERVAL_MS);
    return () => {
      if (pool.timer !== null) clearInterval(pool.timer);
      pool.timer = null;
    };
  }

  return { claimPoolWin, reconcilePool, startPoolLoop };
}
