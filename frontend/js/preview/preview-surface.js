// The preview surface of a pane: a toolbar and an empty placeholder over which the native view of
// the page is kept, for a preview tab of a terminal pane and for a standalone preview pane alike.
// One loop per surface follows the placeholder (or the developer tools' page slot) with animation
// frames and tells the native side only when the rounded rectangle, the visibility or the address
// changed. Another computer's local development server is reached through a local port forwarder,
// else through the backend's proxy; under the "required" encryption policy neither unsealed road
// is taken.
import { api } from '../core/api.js';
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { reportFailure } from '../core/report.js';
import { state } from '../core/store.js';
import { newTid } from '../layout/tiling.js';
import { onAppearanceChange, getThemeMode } from '../theme/theme.js';
import { e2eeRequired } from '../channels/e2ee-policy.js';
import { offerPlan, startPlan } from '../terminal/terminal-stream-v3.js';
import { parseDaemonError } from '../core/errors.js';
import { upstreamFor, refreshStatus } from '../channels/lan.js';
import { START_PAGE, loopbackTarget, pathOf, displayUrl } from './smart-url.js';
import { makePreviewBar } from './preview-bar.js';
import { recordVisit } from './preview-history.js';
import { toggleChiiDevtools, dtActive, dtPageSlot, dtOnPageLoaded, dtDispose, dtAttachHost } from './devtools.js';

const RESYNC_TICKS = 45;
const HIDDEN_TICK_MS = 300;
const INFO_MS = 4000;
const LOADED_INFO_MS = 250;
const THEME_RELOAD_MS = 60;
const FORWARD_TTL_MS = 10 * 60_000;
const FORWARD_REFRESH_MS = 60_000;

const surfaces = new Map();  // surface id -> surface
export const surfaceById = (id) => surfaces.get(id) ?? null;
export const allSurfaces = () => Array.from(surfaces.values());

// ---- remote development servers ----------------------------------------------------------

const forwards = new Map();  // "<host>:<port>" -> {at, promise, port, hostDeviceId}
const proxies = new Map();   // proxy base -> "http://localhost:<port>"

export const displayOf = (url) => displayUrl(url, proxies);

// Starts the loopback forward of a remote computer's port: true when it runs, false when it could
// not start, "sealing" when the encryption of the road was left uncertain (no offer and no statement
// of the daemon that it has none, an offer the relay left unanswered, or a host's answer whose keys
// could not be taken). An uncertain sealing never falls back to a plain road.
async function startForward(port, host) {
  const id = state.daemon && state.daemon.deviceId;
  const client = id !== undefined && id !== null ? 'pc-' + id : 'pc';
  let answer;
  try {
    answer = await api.e2eeLocal('e2ee.viewerOffer', { purpose: 'tcp', hostDeviceId: host, client, routing: { port } });
  } catch (e) {
    answer = { ok: false, code: parseDaemonError(e)?.code ?? '' };
  }
  const plan = offerPlan(answer, { required: e2eeRequired() });
  if (plan.fail) return SEALING;
  const body = { port, hostDeviceId: host, client };
  if (plan.offer) body.e2ee = plan.offer;
  const ans = await api.backApi('POST', '/api/daemon/forward/start', body, 15);
  if (!ans || !ans.token) throw new Error(t('포워딩 토큰 발급 실패'));
  const started = startPlan(!!plan.offer, ans, { required: e2eeRequired() });
  if (started.fail) return SEALING;
  let e2ee = null;
  if (started.accept) {
    // The host answered sealed: failing to take its keys is no reason to go plain.
    let acc = null;
    try { acc = await api.e2eeLocal('e2ee.viewerAccept', { pid: plan.pid, answer: started.accept }); } catch (_) { acc = null; }
    if (!acc || !acc.ok || !acc.sid) return SEALING;
    e2ee = { sid: acc.sid };
  }
  let upstream = null;
  try { upstream = await upstreamFor(host, port); } catch (_) { upstream = null; }
  const r = await api.forwardStart(port, ans.token, upstream, e2ee);
  refreshStatus(host)?.catch?.(() => {});
  if (!r || r.ok !== true) {
    if (r && r.error === 'EADDRINUSE') api.debugLog(`[preview] forward ${port}: EADDRINUSE`);
    return false;
  }
  return true;
}

const SEALING = 'sealing';

export function ensureLocalForward(port, host) {
  const key = host + ':' + port;
  const hit = forwards.get(key);
  if (hit && Date.now() - hit.at < FORWARD_TTL_MS) return hit.promise;
  const entry = { at: Date.now(), port, hostDeviceId: host, promise: null };
  entry.promise = startForward(port, host).then((ok) => {
    if (ok !== true && forwards.get(key) === entry) forwards.delete(key);
    return ok;
  }, () => {
    if (forwards.get(key) === entry) forwards.delete(key);
    return false;
  });
  forwards.set(key, entry);
  return entry.promise;
}

let forwardTimer = null;
function keepForwards() {
  if (forwardTimer) return;
  forwardTimer = setInterval(() => {
    for (const f of Array.from(forwards.values())) ensureLocalForward(f.port, f.hostDeviceId);
  }, FORWARD_REFRESH_MS);
}

// The address actually loaded for `url` in a workspace context.
export async function effectiveUrl(url, ctx) {
  const host = ctx && ctx.hostDeviceId;
  if (!ctx || ctx.isLocal || host === null || host === undefined) return url;
  const target = loopbackTarget(url);
  if (!target) return url;
  keepForwards();
  const forwarded = await ensureLocalForward(target.port, host);
  if (forwarded === true) return url;
  if (forwarded === SEALING || e2eeRequired()) return url;
  try {
    const r = await api.backApi('POST', '/api/daemon/preview/start', { port: target.port, hostDeviceId: host }, 15);
    if (!r || typeof r.url !== 'string') return url;
    const base = String(await api.backBase()).replace(/\/+$/, '') + r.url.replace(/\/+$/, '');
    proxies.set(base, 'http://localhost:' + target.port);
    return base + pathOf(url);
  } catch (_) {
    return url;
  }
}

// ---- the application's theme ---------------------------------------------------------------

function appThemeMode() {
  const m = getThemeMode();
  return m === 'light' || m === 'dark' ? m : 'system';
}

// ---- the surface -----------------------------------------------------------------------------

// A surface for `record` (a preview tab of `pane`, or the pane's own leaf) in `pane`.
export class PreviewSurface {
  constructor(pane, record) {
    this.pane = pane;
    this.isTab = record !== pane.node;
    this.tid = this.isTab ? record.tid : (record.tid || record.id);
    this.id = 'pv-' + this.tid;
    this.ctx = pane.ctx;
    const rec = record;
    this.theme = rec.theme || (rec.dark ? 'dark' : '');
    this.title = rec.metaTitle || '';
    this.favicon = rec.metaFav || '';
    this.url = rec.url || '';
    this.rawUrl = '';
    this.effUrl = '';
    this.visible = !this.isTab;
    this.disposed = false;
    this.key = '';
    this.ticks = 0;
    this.lastVisit = '';
    this.lastVisitTitled = false;
    this.timers = new Set();

    this.el = el('div', 'pv-surface');
    this.bar = makePreviewBar({
      getId: () => this.id,
      getCtx: () => this.ctx,
      initialUrl: this.url,
      onNavigate: (url) => this.navigate(url),
      menuRows: () => this.menuRows(),
    });
    this.holder = el('div', 'pv-holder');
    this.emptyEl = el('div', 'pv-empty', t('페이지를 불러오는 중…'));
    this.holder.append(this.emptyEl);
    this.el.append(this.bar.el, this.holder);
    surfaces.set(this.id, this);

    if (!this.url) {
      // A new preview behaves like one opened by typing the start page.
      // Written after the pane has taken this body (the write re-renders the pane's tabs).
      this.url = START_PAGE;
      queueMicrotask(() => { if (!this.disposed) this.persist({ url: START_PAGE }); });
      this.bar.setUrl(START_PAGE);
    }
    this.offAppearance = onAppearanceChange(() => { if (!this.theme) this.applyTheme(); });
    this.every(INFO_MS, () => { if (this.visible) this.refreshInfo(); });
    this._applyEff(this.url, false);
    dtAttachHost(this.id, this.holder);
    this.loop();
  }

  every(ms, fn) {
    const id = setInterval(fn, ms);
    this.timers.add(() => clearInterval(id));
  }

  later(fn, ms) {
    const id = setTimeout(() => { if (!this.disposed) fn(); }, ms);
    this.timers.add(() => clearTimeout(id));
  }

  // The record as the layout holds it now (leaves are replaced, never changed in place).
  record() {
    if (!this.isTab) return this.pane.node;
    return this.pane.tabs.find((x) => x && x.tid === this.tid) ?? null;
  }

  persist(patch) {
    if (this.disposed && !patch.url) return;
    try {
      if (this.isTab) {
        const i = this.pane.tabs.findIndex((x) => x && x.tid === this.tid);
        if (i >= 0) this.pane._leafOp('patchTab', i, patch);
      } else {
        this.pane._leafOp('patchLeaf', patch);
      }
      this.pane._persist?.();
    } catch (e) {
      reportFailure('preview: persist', e);
    }
  }

  get workspaceCtx() {
    return { localPath: this.ctx.localPath, isLocal: this.ctx.isLocal, hostDeviceId: this.ctx.hostDeviceId };
  }

  // Typing an address (or a command) navigates.
  navigate(url) {
    this.url = url;
    this.bar.setUrl(url);
    this.persist({ url });
    return this._applyEff(url, true);
  }

  async _applyEff(url, navigate) {
    let eff = url;
    try { eff = await effectiveUrl(url, this.workspaceCtx); } catch (_) { eff = url; }
    if (this.disposed) return;
    this.effUrl = eff;
    this.key = '';
    if (navigate) await api.previewNavigate(this.id, eff).catch(() => {});
  }

  // ---- placement ----
  target() {
    return dtPageSlot(this.id) || this.holder;
  }

  loop() {
    if (this.disposed) return;
    let visible = false;
    if (this.holder.isConnected) {
      this.ticks += 1;
      if (this.ticks % RESYNC_TICKS === 0) this.key = '';
      const r = this.target().getBoundingClientRect();
      if (this.effUrl && this.emptyEl.isConnected) this.emptyEl.remove();
      visible = this.visible && r.width > 2 && r.height > 2;
      const x = Math.round(r.left); const y = Math.round(r.top);
      const w = Math.round(r.width); const h = Math.round(r.height);
      const key = [x, y, w, h, visible, this.effUrl].join('|');
      if (key !== this.key && this.effUrl) {
        this.key = key;
        api.previewSync(this.id, this.effUrl, x, y, w, h, visible).catch(() => {});
      }
    }
    if (visible) {
      this.raf = requestAnimationFrame(() => this.loop());
    } else {
      this.hiddenTimer = setTimeout(() => this.loop(), HIDDEN_TICK_MS);
    }
  }

  setVisible(v) {
    if (this.visible === v) return;
    this.visible = v;
    this.key = '';
    if (v) {
      clearTimeout(this.hiddenTimer);
      cancelAnimationFrame(this.raf);
      this.loop();
      this.refreshInfo();
    } else {
      this.bar.closeOverlays();
    }
  }

  // ---- page information ----
  async refreshInfo() {
    if (!this.url || this.disposed) return;
    let info;
    try { info = await api.previewInfo(this.id); } catch (_) { return; }
    if (!info || this.disposed) return;
    this.bar.setNav(!!info.can_back, !!info.can_fwd);
    if (typeof info.url === 'string' && info.url) this.takeUrl(info.url);
    const title = typeof info.title === 'string' ? info.title : '';
    let favicon = '';
    try { favicon = new URL(this.url).origin + '/favicon.ico'; } catch (_) { favicon = ''; }
    if (title !== this.title || favicon !== this.favicon) {
      this.title = title;
      this.favicon = favicon;
      this.persist({ metaTitle: title, metaFav: favicon });
    }
    if (this.url !== this.lastVisit || (title && !this.lastVisitTitled)) {
      this.lastVisit = this.url;
      this.lastVisitTitled = !!title;
      recordVisit(this.workspaceCtx, { url: this.url, title, favicon }).catch(() => {});
    }
  }

  // The page's own address (links, redirects): shown, not written into the layout, which keeps
  // the address that was opened.
  takeUrl(raw) {
    this.rawUrl = raw;
    this.url = displayOf(raw);
    this.bar.setUrl(this.url);
  }

  onLoaded(url) {
    if (typeof url === 'string' && url) this.takeUrl(url);
    this.applyTheme();
    dtOnPageLoaded(this.id);
    this.later(() => this.refreshInfo(), LOADED_INFO_MS);
  }

  // ---- theme ----
  effectiveTheme() {
    return this.theme || appThemeMode();
  }

  applyTheme() {
    api.previewControl(this.id, 'theme_' + this.effectiveTheme()).catch(() => {});
  }

  chooseTheme(theme) {
    const before = this.effectiveTheme();
    this.theme = theme;
    this.persist({ theme, dark: undefined });
    this.applyTheme();
    if (this.effUrl && this.effectiveTheme() !== before) {
      this.later(() => api.previewControl(this.id, 'reload').catch(() => {}), THEME_RELOAD_MS);
    }
  }

  // ---- menu ----
  menuRows() {
    const hooks = surfaceHooks;
    const eff = this.effectiveTheme();
    return [
      { label: t('dev 열기'), onClick: () => hooks.openPorts?.(this, this.bar.moreButton) },
      { label: t('내려받기 (이어하기)'), onClick: () => hooks.pickSnapshot?.() },
      {
        label: t('테마'),
        group: [['system', t('시스템')], ['light', t('라이트')], ['dark', t('다크')]].map(([v, label]) => ({
          label, active: eff === v, onClick: () => this.chooseTheme(v),
        })),
      },
      { label: t('개발자 도구'), toggle: true, active: dtActive(this.id), keepOpen: true, onClick: () => this.toggleDevtools() },
      { label: t('요소 선택'), onClick: () => hooks.pick?.(this) },
      { label: t('스냅샷 등록'), onClick: () => hooks.saveSnapshot?.() },
      { label: t('외부 열기'), onClick: () => { const u = this.rawUrl || this.url; if (u) api.openExternal(u).catch(() => {}); } },
    ];
  }

  toggleDevtools() {
    const on = toggleChiiDevtools(this.id, this.holder);
    this.key = '';
    return on;
  }

  // ---- body interface for the pane ----
  // Moved to another pane (a tab dragged away, a pane joining a strip): the same page and native
  // view go on under the new pane; its surface id never changes with a move.
  moveTo(pane, record) {
    this.pane = pane;
    this.ctx = pane.ctx;
    this.isTab = record !== pane.node;
    this.key = '';
  }

  show() { this.setVisible(true); }
  hide() { this.setVisible(false); }
  focus() { this.bar.field.focus(); }

  dispose(keep) {
    if (this.disposed) return;
    this.disposed = true;
    if (surfaces.get(this.id) === this) surfaces.delete(this.id);
    clearTimeout(this.hiddenTimer);
    cancelAnimationFrame(this.raf);
    for (const undo of this.timers) undo();
    this.timers.clear();
    this.offAppearance?.();
    this.bar.dispose();
    dtDispose(this.id, !!keep, this.holder);
    if (keep) api.previewSync(this.id, this.effUrl || this.url, 0, 0, 0, 0, false).catch(() => {});
    else api.previewClose(this.id).catch(() => {});
    this.el.remove();
  }
}

// What the toolbar's menu hands to other modules (ports, snapshots, element picking).
const surfaceHooks = {};
export function setSurfaceHooks(h) {
  Object.assign(surfaceHooks, h);
}

// Routes `preview-loaded` to the surface it names.
export function routeLoaded(payload) {
  let p = payload;
  if (typeof p === 'string') { try { p = JSON.parse(p); } catch (_) { p = null; } }
  const s = p && surfaces.get(String(p.pane ?? p.paneId ?? ''));
  if (s) s.onLoaded(p.url);
}

export { newTid };
