// Developer tools for a preview's page: the tools' front end runs in a frame of the pane (docked)
// or in a window of its own, and talks to the page agent that the relay injects into the page.
// The native side has no road from the page back to us, so the relay polls the page for the
// agent's outgoing messages and evaluates incoming ones there. The tools run on an origin of their
// own (no bridge there, and none of ours reachable from there) and speak with us only through
// messages; theirs are taken only from that frame's own window on that origin, so no other page
// (a preview, another frame) can drive the inspected page through us.
import { api, onEvent, emitEvent } from '../core/api.js';
import { t, getLang } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { dtOutEvent, dtInEvent, originOn, TOOLS_HOST } from './devtools-link.js';

const REPLAY_BASE = 900_000_000;
const RELAY_MS = 120;
const LOAD_TIMEOUT_MS = 8000;
const UNDOCK_FAIL_MS = 1200;
const AGENT_SRC = '/vendor/chobitsu/chobitsu.js';
const FRAME_PAGE = '/devtools-frame.html?ws=hvn&can_dock=true';
// Scripts on their own origin, and nothing more: no navigation of the app's page, no pop-ups.
const FRAME_SANDBOX = 'allow-scripts allow-same-origin allow-modals';

const sessions = new Map();  // preview id -> session
let agentSource = null;
let wired = false;

const errText = (e) => String(e && e.message !== undefined ? e.message : e);

function setStatus(s, text) {
  if (!s.status) return;
  s.status.textContent = text;
  s.status.hidden = !text;
}

async function loadAgentSource() {
  if (agentSource) return agentSource;
  const res = await fetch(AGENT_SRC);
  if (!res.ok) throw new Error('HTTP ' + res.status);
  agentSource = await res.text();
  return agentSource;
}

// The boot script of the page agent: storage made safe, the agent run once, its messages queued.
function bootScript(src) {
  return `(() => { try { if (!window.__hvnCdp) {
  try { void window.localStorage; } catch (e) {
    const inert = () => { const m = new Map(); return { getItem: (k) => (m.has(k) ? m.get(k) : null),
      setItem: (k, v) => m.set(String(k), String(v)), removeItem: (k) => m.delete(k), clear: () => m.clear(),
      key: (i) => Array.from(m.keys())[i] ?? null, get length() { return m.size; } }; };
    Object.defineProperty(window, 'localStorage', { value: inert(), configurable: true });
    Object.defineProperty(window, 'sessionStorage', { value: inert(), configurable: true });
  }
  ${src}
  ;window.__hvnCdp = true; window.__hvnCdpQ = [];
  chobitsu.setOnMessage((m) => window.__hvnCdpQ.push(m));
} } catch (e) { window.__hvnCdpErr = String(e && e.message || e).slice(0, 200); }
return JSON.stringify({ type: typeof window.chobitsu, err: window.__hvnCdpErr || '' }); })()`;
}

async function inject(s) {
  let src;
  try {
    src = await loadAgentSource();
  } catch (_) {
    setStatus(s, t('chobitsu 소스 로드 실패(CDN)'));
    return;
  }
  try {
    const raw = await api.previewEval(s.id, bootScript(src));
    const r = JSON.parse(String(raw));
    if (r.type !== 'object' && r.type !== 'function') setStatus(s, t('페이지 CDP 부트 실패: {error}', { error: String(r.err).slice(0, 140) }));
  } catch (e) {
    setStatus(s, t('주입 오류: {error}', { error: errText(e).slice(0, 120) }));
  }
}

function deliver(s, msg) {
  const data = typeof msg === 'string' ? msg : JSON.stringify(msg);
  if (s.mode === 'window') {
    emitEvent(dtInEvent(s.id), data).catch(() => {});
    return;
  }
  try { s.iframe?.contentWindow?.postMessage({ __hvnDtIn: data }, originOn(TOOLS_HOST)); } catch (_) { /* frame not ready */ }
}

function startRelay(s) {
  stopRelay(s);
  s.poll = setInterval(async () => {
    if (s.draining) return;
    s.draining = true;
    try {
      const raw = await api.previewEval(s.id, '(() => { const q = window.__hvnCdpQ || []; window.__hvnCdpQ = []; return JSON.stringify(q); })()');
      for (const m of JSON.parse(String(raw))) {
        let id = null;
        try { id = JSON.parse(m).id; } catch (_) { /* a notification */ }
        if (typeof id === 'number' && id >= REPLAY_BASE) continue;
        deliver(s, m);
      }
    } catch (_) { /* the page is not ready: next tick */ }
    s.draining = false;
  }, RELAY_MS);
}

function stopRelay(s) {
  if (s.poll) clearInterval(s.poll);
  s.poll = null;
}

function toPage(s, data) {
  const text = String(data);
  try {
    const m = JSON.parse(text);
    if (m && typeof m.method === 'string' && m.method.endsWith('.enable')) s.enableLog.set(m.method, m);
  } catch (_) { /* not JSON: sent as it is */ }
  api.previewEval(s.id, `(() => { try { chobitsu.sendRawMessage(${JSON.stringify(text)}); } catch (e) {} return ''; })()`).catch(() => {});
}

function applyZoom(s) {
  let zoom = 1;
  if (s.active && s.mode === 'dock' && s.emu && s.emu.w > 0 && s.lastBounds && s.lastBounds.width > 0) {
    zoom = Math.round(Math.min(5, Math.max(0.05, s.lastBounds.width / s.emu.w)) * 1000) / 1000;
  }
  if (zoom !== s.zoomApplied) {
    s.zoomApplied = zoom;
    api.previewZoom(s.id, zoom).catch(() => {});
  }
}

function applyBounds(s) {
  if (!s.iframe || !s.slot) return;
  const b = s.lastBounds;
  const fw = s.iframe.clientWidth;
  const fh = s.iframe.clientHeight;
  if (!b) {
    Object.assign(s.slot.style, { left: '0', top: '0', width: '100%', height: '60%' });
    s.iframe.style.clipPath = '';
    return;
  }
  Object.assign(s.slot.style, { left: b.x + 'px', top: b.y + 'px', width: b.width + 'px', height: b.height + 'px' });
  if (fw <= 2 || fh <= 2 || b.width <= 1 || b.height <= 1) { s.iframe.style.clipPath = ''; return; }
  const x0 = Math.max(0, b.x); const y0 = Math.max(0, b.y);
  const x1 = Math.min(fw, b.x + b.width); const y1 = Math.min(fh, b.y + b.height);
  s.iframe.style.clipPath = `path(evenodd, "M0 0H${fw}V${fh}H0Z M${x0} ${y0}H${x1}V${y1}H${x0}Z")`;
}

function onBridge(s, m) {
  switch (m.__hvnDt) {
    case 'log': setStatus(s, String(m.msg ?? '').slice(0, 160)); break;
    case 'open': s.opened = true; setStatus(s, ''); break;
    case 'cdp': toPage(s, m.data); break;
    case 'bounds':
      if (m.b && typeof m.b === 'object') {
        s.lastBounds = { x: +m.b.x || 0, y: +m.b.y || 0, width: +m.b.width || 0, height: +m.b.height || 0 };
        s.boundsSeen = true;
        applyBounds(s);
        applyZoom(s);
      }
      break;
    case 'emu':
      s.emu = (+m.w || 0) > 0 ? { w: +m.w, h: +m.h || 0 } : null;
      applyZoom(s);
      break;
    case 'docked':
      if (m.docked === false && s.mode === 'dock') undock(s);
      else if (m.docked === true && s.mode === 'window') redock(s);
      break;
    case 'dock':
      if (m.side === 'undocked' && s.mode === 'dock') undock(s);
      else if (m.side !== 'undocked' && s.mode === 'window') redock(s);
      break;
    case 'close':
      if (s.mode === 'window') { api.devtoolsWindow(s.id, false).catch(() => {}); s.mode = 'dock'; }
      hide(s);
      break;
    default: break;
  }
}

function buildDock(s) {
  dropDock(s);
  const host = s.host;
  if (!host) return;
  host.classList.add('pv-dt-host');
  s.wrap = el('div', 'pv-dt-wrap');
  s.iframe = el('iframe', 'pv-dt-frame');
  s.iframe.setAttribute('allow', 'clipboard-read; clipboard-write');
  s.iframe.setAttribute('sandbox', FRAME_SANDBOX);
  s.status = el('div', 'pv-dt-status', t('DevTools 로딩 중…'));
  s.slot = el('div', 'pv-dt-slot');
  s.wrap.append(s.iframe, s.status);
  host.append(s.wrap, s.slot);
  s.opened = false;
  s.onMessage = (e) => {
    // Only our own frame's window, on the tools' origin, speaks for the tools.
    if (!s.iframe || e.source !== s.iframe.contentWindow || e.origin !== originOn(TOOLS_HOST)) return;
    const m = e.data;
    if (m && typeof m === 'object' && typeof m.__hvnDt === 'string') onBridge(s, m);
  };
  window.addEventListener('message', s.onMessage);
  s.iframe.src = originOn(TOOLS_HOST) + FRAME_PAGE + '&lang=' + encodeURIComponent(getLang());
  applyBounds(s);
  clearTimeout(s.loadTimer);
  s.loadTimer = setTimeout(() => {
    if (!s.opened && s.active && s.mode === 'dock') setStatus(s, t('DevTools 로드 실패 — 네트워크(CDN) 연결을 확인하세요'));
  }, LOAD_TIMEOUT_MS);
}

function dropDock(s) {
  if (s.onMessage) window.removeEventListener('message', s.onMessage);
  s.onMessage = null;
  clearTimeout(s.loadTimer);
  s.wrap?.remove();
  s.slot?.remove();
  s.wrap = s.iframe = s.slot = s.status = null;
}

function show(s) {
  s.active = true;
  if (s.wrap) s.wrap.hidden = false;
  if (s.slot) s.slot.hidden = false;
  startRelay(s);
  inject(s);
}

function hide(s) {
  s.active = false;
  stopRelay(s);
  if (s.wrap) s.wrap.hidden = true;
  if (s.slot) s.slot.hidden = true;
  applyZoom(s);
}

async function undock(s) {
  s.mode = 'window';
  applyZoom(s);
  dropDock(s);
  stopRelay(s);
  try {
    await api.devtoolsWindow(s.id, true);
    startRelay(s);
  } catch (e) {
    s.mode = 'dock';
    buildDock(s);
    startRelay(s);
    setTimeout(() => setStatus(s, t('별도 창 열기 실패: {error}', { error: errText(e).slice(0, 140) })), UNDOCK_FAIL_MS);
  }
}

function redock(s) {
  api.devtoolsWindow(s.id, false).catch(() => {});
  s.mode = 'dock';
  buildDock(s);
  startRelay(s);
}

function wireWindowEvents() {
  if (wired) return;
  wired = true;
  onEvent('hvn-dt-closed', (p) => {
    const s = sessions.get(String(p && typeof p === 'object' ? p.pv : p));
    if (s && s.mode === 'window') { s.mode = 'dock'; hide(s); }
  }).catch(() => {});
}

// Shows or hides the tools of preview `id` in `host`; answers whether they are shown now.
export function toggleChiiDevtools(id, host) {
  wireWindowEvents();
  let s = sessions.get(id);
  if (s && s.active) {
    if (s.mode === 'window') { api.devtoolsWindow(id, false).catch(() => {}); s.mode = 'dock'; }
    hide(s);
    return false;
  }
  if (!s) {
    s = { id, host, mode: 'dock', active: true, enableLog: new Map(), replayId: REPLAY_BASE, poll: null,
      boundsSeen: false, lastBounds: null, emu: null, zoomApplied: 1, opened: false };
    sessions.set(id, s);
    // The messages of this pane's tools window: its relay emits this event and no other, so the
    // pane is the one the event names, whatever a message says.
    s.offOut = onEvent(dtOutEvent(id), (m) => {
      if (sessions.get(id) === s && s.mode === 'window' && m && typeof m.__hvnDt === 'string') onBridge(s, m);
    }).catch(() => null);
  }
  s.host = host;
  if (!s.iframe) buildDock(s);
  show(s);
  return true;
}

export const dtActive = (id) => !!sessions.get(id)?.active;

export function dtPageSlot(id) {
  const s = sessions.get(id);
  return s && s.active && s.mode === 'dock' && s.slot ? s.slot : null;
}

export function dtOnPageLoaded(id) {
  const s = sessions.get(id);
  if (!s || !s.active) return;
  inject(s).then(() => {
    for (const m of s.enableLog.values()) toPage(s, JSON.stringify({ ...m, id: s.replayId++ }));
    deliver(s, JSON.stringify({ method: 'Runtime.executionContextsCleared', params: {} }));
    deliver(s, JSON.stringify({ method: 'DOM.documentUpdated', params: {} }));
  });
}

export function dtDispose(id, keep, host) {
  const s = sessions.get(id);
  if (!s) return;
  stopRelay(s);
  if (keep) {
    if (!host || s.host === host) dropDock(s);
    return;
  }
  if (s.mode === 'window') api.devtoolsWindow(id, false).catch(() => {});
  dropDock(s);
  sessions.delete(id);
  s.offOut?.then((off) => off?.());
}

export function dtAttachHost(id, host) {
  const s = sessions.get(id);
  if (!s) return;
  if (!s.active) {
    if (s.host !== host) dropDock(s);
    s.host = host;
    return;
  }
  if (s.mode === 'window') { startRelay(s); return; }
  if (s.host !== host || !s.iframe) { s.host = host; buildDock(s); }
  show(s);
}
