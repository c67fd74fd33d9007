// Finds updates on a timer, downloads them ahead and applies a staged one at a quiet moment: the
// computer is usually left on for days and reached from other devices, so a check at boot alone
// would almost never run, and a restart at an arbitrary moment would cut off whoever works on it
// from afar. When someone is there, the banner asks instead.
//
// `createUpdateScheduler(deps)` holds the rules over injected services (tests give fakes and a
// fake clock); the page's one scheduler is wired to the bridge, the store and the realtime
// channel below.
import { api } from '../core/api.js';
import { state, agentStates } from '../core/store.js';
import {
  isReallyFocused, announceUpdateReady, announceUpdating, setRemoteUpdateHandler,
} from '../channels/ui-channel.js';
import { hasUnsavedFiles, settleUnsavedFiles } from '../boot/quit-guard.js';
import { anyAgentWorking, remoteViewers, judgeQuiet } from './update-policy.js';

export const CHECK_MS = 24 * 60 * 60 * 1000;
export const RETRY_MS = 60 * 60 * 1000;
export const MAX_RETRY_MS = 6 * 60 * 60 * 1000;
export const QUIET_POLL_MS = 60 * 1000;
export const DEFER_MS = 3 * 24 * 60 * 60 * 1000;

const quietly = (fn) => { try { Promise.resolve(fn()).catch(() => {}); } catch (_) { /* ignored */ } };

//   deps: {updateCheck, updateDownload, updateStaged, updateInstall, fetchUiClients,
//          agentStates() → Map, approvals() → number, focused() → boolean,
//          unsaved() → boolean, settleUnsaved() → may go on,
//          announceUpdateReady(version), announceUpdating(version), setRemoteUpdateHandler(fn), log(line)}
export function createUpdateScheduler(deps) {
  const s = {
    started: false,
    checkTimer: null,
    watch: null,
    retryMs: RETRY_MS,
    stagedVersion: null,
    deferUntil: 0,
    applying: false,
    installFailed: false,
    banner: null,
  };
  const log = (line) => quietly(() => deps.log?.('[update] ' + line));
  const unsaved = () => { try { return !!deps.unsaved?.(); } catch (_) { return true; } };

  function showBanner(info) {
    try { s.banner?.(info); } catch (_) { /* the banner's own */ }
  }

  async function currentQuiet() {
    let clients = null;
    try {
      const r = await deps.fetchUiClients();
      clients = r?.clients ?? r?.data?.clients ?? null;
    } catch (_) {
      clients = null;
    }
    return judgeQuiet({
      agentWorking: anyAgentWorking(deps.agentStates(), Date.now()),
      approvals: deps.approvals(),
      viewers: remoteViewers(clients),
      focused: !!deps.focused(),
    });
  }

  async function tryStage() {
    let check;
    try {
      check = await deps.updateCheck();
    } catch (_) {
      return 'error';
    }
    if (!check || (check.available !== true && check.error)) return 'error';
    if (check.available !== true) return 'none';
    let got;
    try {
      got = await deps.updateDownload();
    } catch (e) {
      log('download failed: ' + String(e?.message ?? e));
      return 'error';
    }
    s.stagedVersion = got?.version ?? check.version ?? null;
    log('staged ' + (s.stagedVersion ?? ''));
    quietly(() => deps.announceUpdateReady(s.stagedVersion ?? ''));
    startWatch();
    return 'staged';
  }

  function scheduleCheck(delay) {
    clearTimeout(s.checkTimer);
    s.checkTimer = setTimeout(async () => {
      s.checkTimer = null;
      const r = await tryStage();
      if (r === 'error') {
        retryLater();
        return;
      }
      // A package staged again after a failed install keeps the grown back-off, so an install
      // that keeps failing is tried less and less often.
      if (r === 'none' || !s.installFailed) s.retryMs = RETRY_MS;
      if (r === 'none') {
        s.installFailed = false;
        scheduleCheck(CHECK_MS);
      }
    }, delay);
  }

  // The next check-and-stage pass after the current back-off, which then grows (1, 2, 4, 6, 6 h…).
  function retryLater() {
    scheduleCheck(s.retryMs);
    s.retryMs = Math.min(s.retryMs * 2, MAX_RETRY_MS);
  }

  function startWatch() {
    if (s.watch !== null) return;
    s.watch = setInterval(tick, QUIET_POLL_MS);
    tick();
  }

  function stopWatch() {
    clearInterval(s.watch);
    s.watch = null;
  }

  async function tick() {
    if (!s.stagedVersion || s.applying) return;
    const j = await currentQuiet();
    if (!s.stagedVersion || s.applying) return;
    // A restart nobody asked for here never closes editor text that did not reach the disk: the
    // banner offers it instead, and its apply asks about the text.
    if (j.quiet && !unsaved()) {
      showBanner(null);
      log('quiet: installing ' + s.stagedVersion);
      install(false).catch(() => {});
      return;
    }
    if (Date.now() < s.deferUntil) {
      showBanner(null);
      return;
    }
    showBanner({ version: s.stagedVersion, reason: j.reason });
  }

  // A failed install has used up the staged package (the native side stages nothing afterwards):
  // the watch stops and the next check-and-stage pass waits for the back-off, so a failing install
  // is not downloaded and tried again every minute.
  async function afterFailedInstall(fromBanner) {
    let staged = null;
    try { staged = await deps.updateStaged(); } catch (_) { staged = null; }
    s.stagedVersion = staged ?? null;
    s.installFailed = true;
    stopWatch();
    // The banner shows its own failure; a failure nobody saw leaves no offer behind.
    if (!fromBanner) showBanner(null);
    retryLater();
  }

  async function install(fromBanner) {
    if (s.applying) return;
    s.applying = true;
    quietly(() => deps.announceUpdating(s.stagedVersion ?? ''));
    try {
      await deps.updateInstall();
    } catch (e) {
      s.applying = false;
      log('install failed: ' + String(e?.message ?? e));
      await afterFailedInstall(fromBanner);
      throw e;
    }
  }

  function start(banner) {
    if (s.started) return;
    s.started = true;
    if (typeof banner === 'function') s.banner = banner;
    deps.setRemoteUpdateHandler(() => {
      if (s.stagedVersion && !unsaved()) install(false).catch(() => {});
      else if (s.stagedVersion) tick().catch(() => {});
    });
    Promise.resolve().then(() => deps.updateStaged()).then((v) => {
      if (typeof v === 'string' && v) {
        s.stagedVersion = v;
        startWatch();
      }
    }, () => {});
    scheduleCheck(CHECK_MS);
  }

  return {
    start,
    // From the banner: a failure is shown there, so the banner stays. The restart closes the
    // editors: their unsaved text is settled first, and a cancel answers false (nothing applied).
    async applyNow() {
      if (!(await deps.settleUnsaved?.() ?? true)) return false;
      await install(true);
      return true;
    },
    deferApply() {
      s.deferUntil = Date.now() + DEFER_MS;
      showBanner(null);
    },
    checkNow: () => tryStage(),
    // For tests and diagnostics.
    snapshot: () => ({
      started: s.started, stagedVersion: s.stagedVersion, deferUntil: s.deferUntil, applying: s.applying,
      retryMs: s.retryMs, watching: s.watch !== null, checkPending: s.checkTimer !== null,
    }),
  };
}

// The page's scheduler.
const page = createUpdateScheduler({
  updateCheck: () => api.updateCheck(),
  updateDownload: () => api.updateDownload(),
  updateStaged: () => api.updateStaged(),
  updateInstall: () => api.updateInstall(),
  fetchUiClients: () => api.fetchUiClients(),
  agentStates: () => agentStates,
  approvals: () => (Array.isArray(state.approvals) ? state.approvals.length : 0),
  focused: () => isReallyFocused(),
  unsaved: () => hasUnsavedFiles(),
  settleUnsaved: () => settleUnsavedFiles(),
  announceUpdateReady,
  announceUpdating,
  setRemoteUpdateHandler,
  log: (line) => api.debugLog(line),
});

export const startUpdateScheduler = (banner) => page.start(banner);
export const applyNow = () => page.applyNow();
export const deferApply = () => page.deferApply();
export const checkNow = () => page.checkNow();
export const updateSchedulerState = () => page.snapshot();
