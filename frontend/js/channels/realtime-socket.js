// The realtime channel's socket, without the page: asking for the URL with its ticket, the one
// current socket, JSON framing, and reconnection after 3,000, 4,800, 7,680, then every 10,000 ms
// until an open resets the wait. Only the current socket may change state; frames of a socket
// that is no longer current are ignored. The channel gives it the native calls, a socket factory,
// a clock and its side of the frames.
export const RETRY_START_MS = 3000;
export const RETRY_MAX_MS = 10000;
const RETRY_FACTOR = 1.6;
const OPEN = 1;  // WebSocket.OPEN

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The page's timers, read at each use so that a test's fake clock applies.
const pageClock = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
};

// deps: {
//   streamUrl()          → Promise<the WebSocket URL with its ticket>; rejects when not paired
//   appVersion()         → Promise<text>, asked once before the first socket
//   createSocket(url)    → a WebSocket-like object
//   clock                {setTimeout, clearTimeout} (default: the page's)
//   opened()             the current socket opened (the hello goes out from here)
//   frame(object)        one received frame that parsed as a JSON object
//   closed()             the current socket closed; a reconnect is scheduled after it
// }
export function createRealtimeSocket(deps) {
  const clock = deps.clock ?? pageClock;
  let socket = null;
  let retryMs = RETRY_START_MS;
  let retryTimer = null;
  let version = null;  // null until asked; '' when it could not be read

  const isOpen = () => !!socket && socket.readyState === OPEN;

  // Sends one frame while the socket is open; otherwise the frame is dropped.
  function send(frame) {
    if (!isOpen()) return false;
    try {
      socket.send(JSON.stringify(frame));
      return true;
    } catch (_) {
      return false;
    }
  }

  function cancelReconnect() {
    if (retryTimer !== null) clock.clearTimeout(retryTimer);
    retryTimer = null;
  }

  // Waits `retryMs`, growing it for the next failure: 3,000, 4,800, 7,680, then 10,000 ms.
  function scheduleReconnect() {
    cancelReconnect();
    const wait = retryMs;
    retryMs = Math.min(RETRY_MAX_MS, Math.round(retryMs * RETRY_FACTOR));
    retryTimer = clock.setTimeout(() => {
      retryTimer = null;
      connect();
    }, wait);
  }

  async function ensureAppVersion() {
    if (version !== null) return;
    try {
      const v = await deps.appVersion();
      version = typeof v === 'string' ? v : '';
    } catch (_) {
      version = '';
    }
  }

  function receive(data) {
    if (typeof data !== 'string') return;
    let frame;
    try {
      frame = JSON.parse(data);
    } catch (_) {
      return;
    }
    if (isObject(frame)) deps.frame(frame);
  }

  async function connect() {
    cancelReconnect();
    let url;
    try {
      url = await deps.streamUrl();
    } catch (_) {
      // Not paired, or the backend cannot be reached: the local channel keeps working.
      scheduleReconnect();
      return;
    }
    // Asked before the socket exists: the hello is sent synchronously on open.
    await ensureAppVersion();
    if (typeof url !== 'string' || !url) {
      scheduleReconnect();
      return;
    }
    let ws;
    try {
      ws = deps.createSocket(url);
    } catch (_) {
      scheduleReconnect();
      return;
    }
    socket = ws;
    ws.onopen = () => {
      if (socket !== ws) return;
      retryMs = RETRY_START_MS;
      deps.opened();
    };
    ws.onmessage = (ev) => { if (socket === ws) receive(ev ? ev.data : undefined); };
    ws.onerror = () => { try { ws.close(); } catch (_) { /* closing anyway */ } };
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      deps.closed();
      scheduleReconnect();
    };
  }

  return { connect, send, isOpen, appVersion: () => version ?? '' };
}
