// The remote screen's decision rules: the live stream's messages, what is decoded and painted,
// rotation, pointer positions as ratios of the device screen, gestures, the agent PC's keys and
// wheel, the device buttons and where they sit, and the small tables of the agent-PC sheet. No DOM
// and no bridge here; the view feeds events and a clock in.

// ---- live stream ------------------------------------------------------------------------------

// Byte 0 of every stream message: bits tested separately; the rest is Annex-B H.264.
export const STREAM_FLAG = Object.freeze({ config: 1, key: 2, catchUp: 4 });

export const CODEC = 'avc1.640028';
export const FIRST_FRAME_TIMEOUT_MS = 10000;
export const PAINT_GAP_MS = 250;

// Devices whose screen comes as live video; every other one is polled frame by frame.
export function liveVideoId(id) {
  return typeof id === 'string' && /^(android|ios|desktop):/.test(id);
}

export function isDesktopId(id) {
  return typeof id === 'string' && id.startsWith('desktop:');
}

function concat(a, b) {
  const out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}

// The stream's receiver: `take(bytes)` answers the chunk to decode ({type: "key"|"delta",
// timestamp, data, catchUp}) or null (parameter sets stored; a delta before the first key frame;
// an empty message). A key frame carries the stored parameter sets in front, so the decoder reads
// them in-band (it is configured without a description). Other chunks keep the message's bytes
// (the decoder's chunk copies them).
export function createStreamGate() {
  let config = null;
  let sawKey = false;
  let ts = 0;
  return {
    get sawKeyFrame() { return sawKey; },
    get configBytes() { return config; },
    take(message) {
      const bytes = message instanceof Uint8Array ? message : new Uint8Array(message);
      if (bytes.length < 1) return null;
      const flags = bytes[0];
      const data = bytes.subarray(1);
      if (flags & STREAM_FLAG.config) {
        config = data.slice();
        return null;
      }
      const key = (flags & STREAM_FLAG.key) !== 0;
      if (!key && !sawKey) return null;
      if (key) sawKey = true;
      const chunk = {
        type: key ? 'key' : 'delta',
        timestamp: ts,
        data: key && config ? concat(config, data) : data,
        catchUp: (flags & STREAM_FLAG.catchUp) !== 0,
      };
      ts += 1000;
      return chunk;
    },
  };
}

// Whether a decoded frame is painted: never a catch-up frame; otherwise when nothing else is queued
// behind it or the last paint is more than the paint gap ago (a hardware decoder may hold frames,
// so the queue need not drain).
export function shouldPaint({ catchUp, queued, now, lastPaint }) {
  if (catchUp) return false;
  return queued <= 0 || now - lastPaint > PAINT_GAP_MS;
}

// The one decoded frame waiting to be painted: holding a newer one closes the older at once (a
// decoder stalls while its frames stay open); `take` hands the frame over, to be closed by its
// painter; `drop` closes what waits.
export function createFrameSlot() {
  let held = null;
  return {
    hold(frame) { held?.close(); held = frame; },
    take() { const f = held; held = null; return f; },
    drop() { held?.close(); held = null; },
  };
}

// ---- rotation and positions -------------------------------------------------------------------

export const isLandscape = (w, h) => Number(w) > Number(h);

// The angle the frame is painted at: 90 when its shape differs from the wanted orientation.
export function paintAngle(frameLandscape, wantLandscape) {
  if (wantLandscape === null || wantLandscape === undefined) return 0;
  return frameLandscape === wantLandscape ? 0 : 90;
}

// The wanted orientation after a frame of this shape: the first frame sets it; a frame that turned
// by itself to the other shape (the device was turned on its side) takes it along.
export function nextWanted(wantLandscape, prevFrameLandscape, frameLandscape) {
  if (wantLandscape === null || wantLandscape === undefined) return frameLandscape;
  if (prevFrameLandscape !== null && prevFrameLandscape !== undefined && prevFrameLandscape !== frameLandscape) {
    return frameLandscape;
  }
  return wantLandscape;
}

// A point on the stage as a ratio (0..1) of the device screen, or null outside the picture. `rect`
// is the stage's box, `aspect` the frame's width/height, `angle` the painted angle. The picture is
// contained in the stage (letterboxed); a rotated picture shows the inverted ratio.
export function ratioOf(point, rect, aspect, angle = 0) {
  if (!rect || !(rect.width > 0) || !(rect.height > 0) || !(aspect > 0)) return null;
  const shown = angle === 90 || angle === 270 ? 1 / aspect : aspect;
  let w = rect.width;
  let h = rect.height;
  if (w / h > shown) w = h * shown; else h = w / shown;
  const left = rect.left + (rect.width - w) / 2;
  const top = rect.top + (rect.height - h) / 2;
  const x = (point.x - left) / w;
  const y = (point.y - top) / h;
  if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return null;
  return toDevice(x, y, angle);
}

// A displayed ratio turned back to the device's own coordinates.
export function toDevice(x, y, angle) {
  switch (angle) {
    case 90: return { x: y, y: 1 - x };
    case 180: return { x: 1 - x, y: 1 - y };
    case 270: return { x: 1 - y, y: x };
    default: return { x, y };
  }
}

// ---- gestures, wheel and keys -----------------------------------------------------------------

export const MOVE_MIN_PX = 4;
export const SWIPE_MIN_PX = 18;
export const LONG_PRESS_MS = 550;

// A gesture sent whole on release (when streamed touches are off): a swipe when the pointer moved
// more than 18 px, else a tap, or a long press after more than 550 ms.
export function gestureOf(start, end, durationMs) {
  const dx = end.px - start.px;
  const dy = end.py - start.py;
  if (Math.hypot(dx, dy) > SWIPE_MIN_PX) {
    return { type: 'swipe', x: start.x, y: start.y, x2: end.x, y2: end.y,
             durationMs: Math.min(800, Math.max(80, Math.round(durationMs))) };
  }
  if (durationMs > LONG_PRESS_MS) return { type: 'longPress', x: start.x, y: start.y };
  return { type: 'tap', x: start.x, y: start.y };
}

// The summed wheel deltas of one 60 ms window as a scroll step: round(sum / 40) within −30..30,
// at least one step either way.
export function wheelStep(sum) {
  if (!sum) return 0;
  const n = Math.max(-30, Math.min(30, Math.round(sum / 40)));
  if (n === 0) return sum > 0 ? 1 : -1;
  return n;
}

const NAMED_KEYS = Object.freeze({
  Enter: 'enter', Backspace: 'backspace', Tab: 'tab', Escape: 'escape', Delete: 'delete',
  ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right', Home: 'home', End: 'end',
  PageUp: 'pageup', PageDown: 'pagedown', ' ': 'space',
});

const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'OS']);

// An agent PC's key press as input: null for a modifier alone, a key during composition or an
// unknown key; a printable character without Cmd, Ctrl or Alt is text; everything else a chord of
// the pressed modifiers (cmd, ctrl, alt, shift) and the key's name joined by "+".
export function desktopKeyInput(e) {
  if (!e || e.isComposing || MODIFIER_KEYS.has(e.key)) return null;
  const key = String(e.key ?? '');
  const printable = [...key].length === 1;
  if (printable && !e.metaKey && !e.ctrlKey && !e.altKey) return { type: 'text', text: key };
  let name = NAMED_KEYS[key];
  if (!name && /^F([1-9]|1[0-2])$/.test(key)) name = key.toLowerCase();
  if (!name && printable) name = key.toLowerCase();
  if (!name) return null;
  const mods = [];
  if (e.metaKey) mods.push('cmd');
  if (e.ctrlKey) mods.push('ctrl');
  if (e.altKey) mods.push('alt');
  if (e.shiftKey) mods.push('shift');
  return { type: 'key', key: [...mods, name].join('+') };
}

// ---- device buttons and layout ----------------------------------------------------------------

export const DEVICE_BUTTONS = Object.freeze(['back', 'home', 'recents', 'rotate', 'volumeUp', 'volumeDown', 'lock', 'power']);

// The device's buttons: its own keys that we know, else recents, home and back.
export function deviceButtons(caps) {
  const keys = caps && Array.isArray(caps.keys) ? caps.keys.filter((k) => DEVICE_BUTTONS.includes(k)) : [];
  return keys.length ? keys : ['recents', 'home', 'back'];
}

export const BUTTON_STRIP_PX = 46;

// Where the button strip goes: at the right when the stage less the strip is wider than the shown
// frame ratio (0.46 while unknown), else below.
export function stripSide(stageW, stageH, shownAspect) {
  const ratio = shownAspect > 0 ? shownAspect : 0.46;
  if (!(stageH > 0)) return 'right';
  return (stageW - BUTTON_STRIP_PX) / stageH > ratio ? 'right' : 'below';
}

// The width asked for a polled frame: the shown width in device pixels within 360..1200, 480 when
// the width is unknown.
export function pollWidth(shownWidth, dpr) {
  const w = Math.round(Number(shownWidth) * (Number(dpr) > 0 ? Number(dpr) : 1));
  if (!(w > 0)) return 480;
  return Math.max(360, Math.min(1200, w));
}

// The daemon's words for a screen that is not there yet (the guest is off or still starting).
const DESKTOP_TRANSIENT = /꺼져 있어요|ECONNREFUSED|붙을 수 없|연결이 닫|끊|VNC|영상 인코더/;

// A polling failure of an agent PC that comes and goes with its power and is not shown.
export function transientDesktopError(text) {
  return DESKTOP_TRANSIENT.test(String(text ?? ''));
}

// The file extension of a captured frame's type.
export function captureExt(mime) {
  const m = String(mime ?? '').toLowerCase();
  if (m.includes('png')) return 'png';
  if (m.includes('bmp')) return 'bmp';
  return 'jpg';
}

// ---- notices ----------------------------------------------------------------------------------

export const NOTICE_MAX = 40;

// The notice log after a source said `text`: a new entry (newest first, at most 40) only when the
// source's text changed and is not empty. `last` maps a source to its last text.
export function pushNotice(log, last, source, text, kind, at, id) {
  const s = String(text ?? '');
  if (last[source] === s) return { log, last, pushed: null };
  const nextLast = { ...last, [source]: s };
  if (!s) return { log, last: nextLast, pushed: null };
  const entry = { id, text: s, kind: kind === 'error' ? 'error' : 'info', at };
  return { log: [entry, ...log].slice(0, NOTICE_MAX), last: nextLast, pushed: entry };
}

// ---- closing a screen -------------------------------------------------------------------------

function screensOfNode(node) {
  const out = [];
  if (!node || typeof node !== 'object') return out;
  if (node.kind === 'emulator' && typeof node.deviceId === 'string') out.push(node.deviceId);
  if (Array.isArray(node.tabs)) {
    for (const tab of node.tabs) if (tab && tab.kind === 'emulator' && typeof tab.deviceId === 'string') out.push(tab.deviceId);
  }
  return out;
}

function eachNode(tree, fn) {
  if (!tree || typeof tree !== 'object') return;
  if (tree.first || tree.second) {
    eachNode(tree.first, fn);
    eachNode(tree.second, fn);
  } else {
    fn(tree);
  }
}

// The mobile-screen device ids a leaf or a tab shows, agent PCs left out.
export function emulatorIdsOf(node) {
  return [...new Set(screensOfNode(node))].filter((id) => !isDesktopId(id));
}

// Of those, the ones no other leaf or tab of the layout shows (the closing pane's other tabs count
// as others when only a tab closes).
export function closingScreens(closing, layout) {
  const others = new Set();
  const closingLeaf = closing.id !== undefined;  // leaves have ids, tabs have tids
  eachNode(layout, (leaf) => {
    if (closingLeaf && leaf.id === closing.id) return;
    if (leaf.kind === 'emulator' && typeof leaf.deviceId === 'string') others.add(leaf.deviceId);
    for (const tab of Array.isArray(leaf.tabs) ? leaf.tabs : []) {
      if (!tab || tab === closing || (!closingLeaf && closing.tid !== undefined && tab.tid === closing.tid)) continue;
      if (tab.kind === 'emulator' && typeof tab.deviceId === 'string') others.add(tab.deviceId);
    }
  });
  return emulatorIdsOf(closing).filter((id) => !others.has(id));
}

// ---- agent PCs --------------------------------------------------------------------------------

export const VM_OSES = Object.freeze(['macos', 'linux']);

// The agent-PC guest system of a workspace path, else null.
export function vmOsOfPath(path) {
  const m = /(?:^|\/)\.halvane\/vm\/(macos|linux)\/ws\//.exec(String(path ?? ''));
  return m ? m[1] : null;
}

// Memory choices up to half the host's memory (at least 8 GB); processor choices up to the logical
// processor count (at least 4; 8 when unknown).
export function memoryChoices(hostGB) {
  const cap = Math.max(8, Number(hostGB) > 0 ? Number(hostGB) / 2 : 8);
  return [8, 12, 16, 24, 32].filter((g) => g <= cap);
}

export function cpuChoices(count) {
  const cap = Math.max(4, Number(count) > 0 ? Number(count) : 8);
  return [4, 6, 8, 12, 16].filter((n) => n <= cap);
}

export const IDLE_OFF_CHOICES = Object.freeze([0, 30, 60, 180]);

const positive = (v) => (typeof v === 'number' || (typeof v === 'string' && v.trim() !== '')) && Number.isFinite(Number(v)) && Number(v) > 0;

// What a running agent PC's phase line adds, from its status (`memorySize` in bytes, `cpuCount`,
// `screen`) and its settings (`memGB`, `cpu`): memory in whole GB, the processor count and the
// screen size, each only when known, joined by middle dots ('' when nothing is known).
export function runningSummary(status, settings) {
  const s = status && typeof status === 'object' ? status : {};
  const c = settings && typeof settings === 'object' ? settings : {};
  const parts = [];
  const gb = positive(s.memorySize) ? Math.round(Number(s.memorySize) / 1e9) : 0;
  const mem = gb > 0 ? gb : (positive(c.memGB) ? Number(c.memGB) : null);
  if (mem !== null) parts.push(`${mem} GB`);
  const cpu = positive(s.cpuCount) ? Number(s.cpuCount) : (positive(c.cpu) ? Number(c.cpu) : null);
  if (cpu !== null) parts.push(`${cpu} CPU`);
  const scr = s.screen && typeof s.screen === 'object' ? s.screen : null;
  if (scr && positive(scr.width) && positive(scr.height)) parts.push(`${Number(scr.width)}×${Number(scr.height)}`);
  return parts.join(' · ');
}
