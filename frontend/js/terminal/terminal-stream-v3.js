// Terminal stream: the binary frames the daemon sends to a terminal viewer, the control messages a
// viewer sends back, the two connection URLs, and the viewer's channel rules as a pure state
// machine. The pane owns the socket, the timers and the terminal widget; it feeds every message of
// its current socket to `channelMessage` and carries out the effects it returns, in order.
//
// Effects (objects with a `type`):
//   write   {data}            string or Uint8Array for the terminal
//   send    {text}            a control message (JSON text) for the socket
//   reset                     reset the terminal before a full repaint
//   grid    {cols, rows}      resize the terminal to exactly this grid (when it differs)
//   owner   {viewer, name}    update the size-owner cover
//   rescale                   recompute the viewer's scale
//   fit     {force: true}     fit with force (sends a resize when this viewer may set the size)
//   exit                      the terminal ended for good (the pool's recovery takes over)
//   notice  {kind}            a status line: 'ended', 'disconnected', 'reconnected' (see noticeText)
import { saysNoEncryption } from '../channels/e2ee-policy.js';
import { isErrorCode, errorText, parseDaemonError } from '../core/errors.js';

export const TERMINAL_OPCODE_V3 = Object.freeze({
  OUTPUT: 1, SNAPSHOT: 2, RESIZED: 3, OWNER: 4, HISTORY_PAGE: 5, EXIT: 6, ERROR: 7,
});

const HEADER_LEN = 14;
const MAGIC = [0x48, 0x56, 0x4e, 0x33];  // "HVN3"
const VERSION = 1;

export const KEEPALIVE_MS = 25_000;
export const EXPECTED_EXIT_MS = 2_000;
export const REFIT_DELAYS_MS = Object.freeze([250, 1_200]);
const RECONNECT_STEP_MS = 2_000;
const RECONNECT_MAX_MS = 15_000;
const RECOVERY_STEP_MS = 1_500;
const RECOVERY_MAX_MS = 10_000;
const MIN_GRID = 2;
// Output handed to the terminal and not parsed yet, past which a pane stops writing: it drops what
// arrives, lets the terminal parse what it holds, then asks for a fresh snapshot, which repaints
// the scrollback and the screen. A page that parses slower than the output arrives holds this much
// per pane, never all of it.
export const BEHIND_MAX_BYTES = 2 << 20;
// The wait for that snapshot; after it the pane joins the terminal again (a join starts with one).
export const RESYNC_WAIT_MS = 5_000;
// Output can also wait before the page sees it: a page too busy to keep up (several panes parsing
// one fast terminal) takes the socket's messages late, and they wait in the engine, where no count
// of ours sees them. The page's lateness tells: a live pane whose output keeps coming while the
// page runs its timers BEHIND_LAG_MS late falls behind the same way. Checked every LAG_CHECK_MS.
export const LAG_CHECK_MS = 250;
export const BEHIND_LAG_MS = 1_500;

function bytesOf(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (Array.isArray(data)) return Uint8Array.from(data);
  return null;
}

// One frame, or null when the message is not a frame (too short, another magic or version, or
// shorter than its header says). The payload is a view into the message, never a copy.
export function decodeTerminalFrameV3(data) {
  const b = bytesOf(data);
  if (!b || b.length < HEADER_LEN) return null;
  for (let i = 0; i < 4; i++) if (b[i] !== MAGIC[i]) return null;
  if (b[4] !== VERSION) return null;
  const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const seq = dv.getUint32(6);
  const len = dv.getUint32(10);
  if (b.length < HEADER_LEN + len) return null;
  return { opcode: b[5], seq, payload: b.subarray(HEADER_LEN, HEADER_LEN + len) };
}

// The daemon's side of the format, for test peers and tools.
export function encodeTerminalFrameV3(opcode, seq, payload) {
  const body = typeof payload === 'string' ? new TextEncoder().encode(payload)
    : payload == null ? new Uint8Array(0) : bytesOf(payload);
  const out = new Uint8Array(HEADER_LEN + body.length);
  out.set(MAGIC, 0);
  out[4] = VERSION;
  out[5] = opcode;
  const dv = new DataView(out.buffer);
  dv.setUint32(6, seq >>> 0);
  dv.setUint32(10, body.length);
  out.set(body, HEADER_LEN);
  return out;
}

// Control messages, viewer to daemon.
export const helloMessage = (lastSeq, epoch) =>
  JSON.stringify({ type: 'hello', lastSeq, epoch: epoch === undefined ? null : epoch });
export const keepaliveMessage = () => JSON.stringify({ type: 'keepalive' });
export const resizeMessage = (cols, rows) => JSON.stringify({ type: 'resize', cols, rows });
export const claimMessage = () => JSON.stringify({ type: 'claim' });

// ws://127.0.0.1:<port>/v3/terminal?token&cwd&paneId&client&cols&rows&deviceName[&win&pin]
export function localTerminalUrl({ port, token, cwd, paneId, client, cols, rows, deviceName, win }) {
  const q = new URLSearchParams();
  q.append('token', token == null ? '' : String(token));
  q.append('cwd', cwd == null ? '' : String(cwd));
  q.append('paneId', paneId == null ? '' : String(paneId));
  q.append('client', client == null ? '' : String(client));
  q.append('cols', String(cols > 0 ? cols : 80));
  q.append('rows', String(rows > 0 ? rows : 24));
  q.append('deviceName', deviceName == null ? '' : String(deviceName));
  if (typeof win === 'number') {
    q.append('win', String(win));
    q.append('pin', '1');
  }
  return `ws://127.0.0.1:${port}/v3/terminal?${q.toString()}`;
}

export function remoteTerminalUrl(wsBase, token) {
  return `${String(wsBase).replace(/\/+$/, '')}/api/daemon/terminal/${token}`;
}

// "pc-<device id>" when this device's id is known, else "pc".
export function remoteClientId(deviceId) {
  return deviceId ? `pc-${deviceId}` : 'pc';
}

const ALT_SCREEN_ON = '\x1b[?1049h';

// Input modes a repaint cannot carry, restored ahead of a snapshot's text. A snapshot that
// carries both screens (the normal screen with its scrollback, the switch, then the alternate
// screen) switches by itself, so the normal part is not written into the alternate screen.
export function snapshotModePrefix(modes, ansi = '') {
  const m = modes && typeof modes === 'object' ? modes : {};
  let s = '';
  if (m.altScreen === true && !ansi.includes(ALT_SCREEN_ON)) s += ALT_SCREEN_ON;
  if (m.appCursor === true) s += '\x1b[?1h';
  if (m.bracketedPaste === true) s += '\x1b[?2004h';
  if (m.mouseTracking === true) s += '\x1b[?1000h\x1b[?1006h';
  return s;
}

// Waits before the n-th reconnect (n from 1): 2, 4, 6, ... 14, 15, 15 s.
export function reconnectDelayMs(attempt) {
  return Math.min(RECONNECT_STEP_MS * Math.max(1, attempt), RECONNECT_MAX_MS);
}

// Waits while recovering an ended terminal finds an empty pool: 1.5, 3, 4.5, ... 10, 10 s.
export function recoveryDelayMs(attempt) {
  return Math.min(RECOVERY_STEP_MS * Math.max(1, attempt), RECOVERY_MAX_MS);
}

export function createChannelState() {
  return {
    lastSeq: 0,
    epoch: null,
    grid: null,
    owner: null,
    isOwner: true,
    ownerFree: true,
    live: false,
    open: false,
    attempt: 0,
    sentCols: 0,
    sentRows: 0,
    exitClose: false,
    failNotice: null,  // {words, rows}: the failure notice that is the terminal's last line
    queued: 0,         // output bytes handed to the terminal and not parsed yet
    resync: null,      // null, 'dropping' (fell behind) or 'asked' (a fresh snapshot)
  };
}

// A new socket for the channel (a first open, a reconnect or another terminal).
export function channelOpening(st) {
  st.lastSeq = 0;
  st.live = false;
  st.open = false;
  st.exitClose = false;
  st.resync = null;
}

// The socket opened: the back-off starts over; the first fit is forced.
export function channelOpened(st) {
  st.open = true;
  st.attempt = 0;
  return [{ type: 'fit', force: true }];
}

export const maySetSize = (st) => st.isOwner || st.ownerFree;

function parseJson(payload) {
  try {
    const v = JSON.parse(new TextDecoder().decode(payload));
    return v && typeof v === 'object' ? v : null;
  } catch (_) {
    return null;
  }
}

function ownerName(owner) {
  if (!owner || typeof owner !== 'object') return '';
  if (typeof owner.name === 'string' && owner.name) return owner.name;
  if (typeof owner.deviceId === 'string' && owner.deviceId) return owner.deviceId;
  return '';
}

function adoptOwnership(st, o, out) {
  st.owner = o.owner && typeof o.owner === 'object' ? o.owner : null;
  st.isOwner = o.self === true || o.free === true;
  st.ownerFree = o.free === true;
  out.push({ type: 'owner', viewer: !st.isOwner, name: ownerName(st.owner) });
  out.push({ type: 'rescale' });
  if (maySetSize(st)) out.push({ type: 'fit', force: true });
}

function adoptGrid(st, o, out, rescale) {
  const cols = Math.max(MIN_GRID, Math.trunc(Number(o.cols)) || 0);
  const rows = Math.max(MIN_GRID, Math.trunc(Number(o.rows)) || 0);
  st.grid = { cols, rows };
  st.sentCols = cols;
  st.sentRows = rows;
  out.push({ type: 'grid', cols, rows });
  if (rescale) out.push({ type: 'rescale' });
}

// One message of the pane's current socket: a string or binary data. Returns the effects.
// The common case of a live stream, taken without building effects: the payload of an output
// frame that continues the stream in order (its sequence taken), or null for any other message,
// which `channelMessage` handles. The caller reports when the terminal has parsed it
// (`outputParsed`). A live pane that holds more than BEHIND_MAX_BYTES not parsed yet drops the
// frame and every output frame after it until a fresh snapshot.
export function inOrderOutput(st, data) {
  // Bytes come as the socket's buffer, or as a view when a sealed socket opened them.
  const f = data instanceof ArrayBuffer || data instanceof Uint8Array ? decodeTerminalFrameV3(data) : null;
  if (!f || f.opcode !== TERMINAL_OPCODE_V3.OUTPUT || f.seq <= st.lastSeq || st.resync !== null) return null;
  if (st.live && st.lastSeq !== 0 && f.seq > st.lastSeq + 1) return null;  // a gap: resume first
  const n = f.payload.length;
  if (st.live && st.queued > 0 && st.queued + n > BEHIND_MAX_BYTES) {
    st.resync = 'dropping';
    return null;
  }
  st.lastSeq = f.seq;
  st.queued += n;
  return f.payload;
}

// The terminal parsed `n` bytes of output taken from `inOrderOutput`. Answers the control message
// to send, or null: a pane that fell behind and has now parsed all it held asks for a fresh
// snapshot (nothing written since the drop can be resumed).
export function outputParsed(st, n) {
  st.queued = Math.max(0, st.queued - n);
  return askIfCaughtUp(st);
}

// A pane that fell behind and holds nothing unparsed asks for a fresh snapshot, with a hello that
// names no position; null otherwise.
function askIfCaughtUp(st) {
  if (st.resync !== 'dropping' || st.queued > 0) return null;
  st.resync = 'asked';
  return helloMessage(0, null);
}

// The page ran a timer `lateMs` late while output kept coming (`flowing`). Answers the control
// message to send, or null: a pane that falls behind drops output from here on, and asks for the
// fresh snapshot at once when the terminal holds nothing unparsed (`outputParsed` asks otherwise).
// Whatever waits in the engine comes before the snapshot and is dropped.
export function channelLag(st, lateMs, flowing) {
  if (!st.live || !flowing || lateMs < BEHIND_LAG_MS) return null;
  if (st.resync === null) st.resync = 'dropping';
  return askIfCaughtUp(st);
}

export function channelMessage(st, data) {
  const out = [];
  st.failNotice = null;
  if (typeof data === 'string') {
    out.push({ type: 'write', data });
    return out;
  }
  const f = decodeTerminalFrameV3(data);
  if (!f) {
    const raw = bytesOf(data);
    if (raw) out.push({ type: 'write', data: raw });
    return out;
  }
  const OP = TERMINAL_OPCODE_V3;
  switch (f.opcode) {
    case OP.OUTPUT:
      if (st.resync !== null) break;  // fell behind: dropped until the fresh snapshot
      // A resume is asked only against a snapshot of this socket: before one, there is no
      // position (and no epoch) the daemon could resume from.
      if (st.live && st.lastSeq !== 0 && f.seq > st.lastSeq + 1) {
        out.push({ type: 'send', text: helloMessage(st.lastSeq, st.epoch) });
      }
      if (f.seq > st.lastSeq) {
        st.lastSeq = f.seq;
        out.push({ type: 'write', data: f.payload });
      }
      break;
    case OP.SNAPSHOT: {
      st.live = true;
      const s = parseJson(f.payload);
      if (!s) break;
      st.resync = null;
      st.lastSeq = typeof s.seq === 'number' && s.seq >= 0 ? s.seq : 0;
      st.epoch = s.epoch === undefined ? null : s.epoch;
      adoptOwnership(st, s, out);
      adoptGrid(st, s, out, false);
      out.push({ type: 'reset' });
      const ansi = typeof s.ansi === 'string' ? s.ansi : '';
      out.push({ type: 'write', data: snapshotModePrefix(s.modes, ansi) + ansi });
      out.push({ type: 'rescale' });
      break;
    }
    case OP.RESIZED: {
      const o = parseJson(f.payload);
      if (o) adoptGrid(st, o, out, true);
      break;
    }
    case OP.OWNER: {
      const o = parseJson(f.payload);
      if (o) adoptOwnership(st, o, out);
      break;
    }
    case OP.EXIT:
      st.lastSeq = 0;
      st.exitClose = true;
      out.push({ type: 'exit' });
      break;
    case OP.ERROR: {
      const o = parseJson(f.payload);
      const msg = o && typeof o.message === 'string' && o.message ? o.message : 'error';
      out.push({ type: 'write', data: `\r\n\x1b[31m${msg}\x1b[0m\r\n` });
      break;
    }
    default:
      break;  // HISTORY_PAGE and unknown opcodes
  }
  return out;
}

// The pane's socket closed. `mounted` is false while the pane is disposed or not in the page.
// Returns {notice, reconnectMs}: the status line to show (or null) and the wait before the next
// open (or null for no reconnect). The attempt counter advances with every scheduled reconnect.
export function channelClosed(st, { mounted }) {
  const wasLive = st.live;
  st.live = false;
  st.open = false;
  if (st.exitClose) {
    st.exitClose = false;
    return { notice: null, reconnectMs: null };
  }
  if (!mounted) return { notice: null, reconnectMs: null };
  st.attempt += 1;
  if (wasLive) st.failNotice = null;
  return { notice: wasLive ? 'disconnected' : null, reconnectMs: reconnectDelayMs(st.attempt) };
}

// East Asian wide characters take two cells of the grid.
const WIDE_RE = /[\u1100-\u115F\u2E80-\u303E\u3041-\u33FF\u3400-\u4DBF\u4E00-\u9FFF\uA000-\uA4CF\uAC00-\uD7A3\uF900-\uFAFF\uFE30-\uFE4F\uFF00-\uFF60\uFFE0-\uFFE6]/;
function cellWidth(text) {
  let n = 0;
  for (const ch of text) n += WIDE_RE.test(ch) ? 2 : 1;
  return n;
}

// An open failed before a socket existed (endpoint, relay start or key acceptance). `words` is the
// failure worded for the user, `cols` the terminal's width. Answers the wait before the next open
// and the effects: the failure notice on a line of its own, and while the failures go on (nothing
// else written since), the same notice rewritten in place with the new words, or nothing at all
// when the words are the same, so that a retrying terminal shows one notice, not one per attempt.
export function channelOpenFailed(st, words, cols) {
  st.attempt += 1;
  const reconnectMs = reconnectDelayMs(st.attempt);
  if (typeof words !== 'string' || words === '') return { reconnectMs, effects: [] };
  const prev = st.failNotice;
  if (prev && prev.words === words) return { reconnectMs, effects: [] };
  st.failNotice = { words, rows: Math.max(1, Math.ceil(cellWidth(words) / (cols > 0 ? cols : 80))) };
  // Back to the first column of the notice's first row, and clear from there.
  const lead = prev ? '\r' + (prev.rows > 1 ? `\x1b[${prev.rows - 1}A` : '') + '\x1b[J' : '\r\n';
  return { reconnectMs, effects: [{ type: 'write', data: lead + '\x1b[31m' + words + '\x1b[0m' }] };
}

// A fitted grid: the resize message to send, or null. Viewers never send; a degenerate size
// (a hidden container) or a repeat of the last sent size is never sent.
export function fitResize(st, cols, rows, { force = false } = {}) {
  if (force) {
    st.sentCols = 0;
    st.sentRows = 0;
  }
  if (!maySetSize(st) || !st.open) return null;
  if (!(cols >= 8 && rows >= 3)) return null;
  if (cols === st.sentCols && rows === st.sentRows) return null;
  st.sentCols = cols;
  st.sentRows = rows;
  return resizeMessage(cols, rows);
}

// The user takes the size for this device: the claim message (or null while the socket is
// closed) and the effects.
export function channelClaim(st) {
  if (!st.open) return { text: null, effects: [] };
  st.isOwner = true;
  return {
    text: claimMessage(),
    effects: [
      { type: 'owner', viewer: false, name: ownerName(st.owner) },
      { type: 'rescale' },
      { type: 'fit', force: true },
    ],
  };
}

const NOTICE_KEYS = {
  ended: '세션 종료 — 재연결 대기',
  disconnected: '연결 끊김 — 재연결 중…',
  reconnected: '재연결됨',
};

// Every status line stands on a line of its own from the first column: the widget converts no
// line ends, so a bare LF would start it under the prompt's cursor.
const line = (sgr, text) => '\r\n\x1b[' + sgr + 'm' + text + '\x1b[0m\r\n';

// The terminal line of a status notice, translated with `t`.
export function noticeText(kind, t) {
  const key = NOTICE_KEYS[kind];
  return key ? line('90', '[' + t(key) + ']') : '';
}

// The words of the notice when an open fails, given the failure worded for the user.
export function openFailedText(reason, t) {
  return t('터미널 연결 실패: {error}', { error: String(reason) });
}

const OFFLINE_CODES = new Set(['DAEMON_OFFLINE', 'HOST_OFFLINE']);
const SILENT_CODES = new Set(['E2EE_NO_OFFER', 'E2EE_NO_ANSWER']);
// The relay's start refused as a conflict: its word for a host whose daemon is not connected.
const RELAY_CONFLICT_RE = /: status code 409\b/;

// Why another PC's terminal did not open, when the failure says that PC is out of reach: "offline"
// when it is off or its daemon is not connected to the server (the device list or the code says
// so, or the relay refused the start as a conflict), "silent" when it took no part in setting up
// the stream (no offer could be made for it, or the relay came back without its answer). Null for
// any other failure, whose own words are shown.
export function unreachableReason(failure, { hostOffline = false } = {}) {
  if (hostOffline) return 'offline';
  const text = errorText(failure ?? '');
  if (RELAY_CONFLICT_RE.test(text)) return 'offline';
  const code = parseDaemonError(text)?.code ?? (isErrorCode(text) ? text : '');
  if (OFFLINE_CODES.has(code)) return 'offline';
  if (SILENT_CODES.has(code)) return 'silent';
  return null;
}

// The words of each reason (translated with `t`).
export const UNREACHABLE_TEXT = Object.freeze({
  offline: '그 PC가 꺼져 있거나 연결되어 있지 않아요',
  silent: '그 PC가 지금 응답하지 않아요',
});

// The sealed variant. What a remote open does with the local daemon's viewer offer (its answer,
// or {ok: false, code} when the call failed): {offer} to send it, {plain: true} to stream without
// sealing, or {fail: code}. Only the daemon's own statement that it has no encryption (a code of
// `saysNoEncryption`) lets the stream go plain; a missing or malformed answer or any other failure
// fails the open (the normal back-off retries). Under the policy "required" a missing offer fails
// with E2EE_REQUIRED, whatever the daemon said about its keys.
export function offerPlan(answer, { required = false } = {}) {
  if (answer && answer.ok && answer.offer) return { offer: answer.offer, pid: answer.pid };
  if (required) return { fail: 'E2EE_REQUIRED' };
  const code = answer && isErrorCode(answer.code) ? answer.code : '';
  if (answer && answer.ok === false && saysNoEncryption(code)) return { plain: true };
  return { fail: code || 'E2EE_NO_OFFER' };
}

// What the open does after the relay start answered: {accept: e2ee} to ask for the keys,
// {plain: true}, or {fail: code}. An offer that the relay left unanswered fails the open: the
// relay cannot turn a sealed stream into a plain one by leaving out the host's answer.
export function startPlan(offered, startAnswer, { required = false } = {}) {
  const e2ee = startAnswer && startAnswer.e2ee && typeof startAnswer.e2ee === 'object' ? startAnswer.e2ee : null;
  if (offered && e2ee) return { accept: e2ee };
  if (required) return { fail: 'E2EE_REQUIRED' };
  if (offered) return { fail: 'E2EE_NO_ANSWER' };
  return { plain: true };
}

// The keys from the key acceptance, or the error text that fails the open (the code, else "E2EE").
export function acceptResult(answer) {
  if (answer && answer.ok && answer.keys) return { keys: answer.keys };
  return { fail: (answer && typeof answer.code === 'string' && answer.code) || 'E2EE' };
}
