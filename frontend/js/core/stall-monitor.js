// A record of the moments the page's thread froze: a 100 ms tick that fires at least 150 ms late
// while the page is visible writes one line to the UI log, naming the periodic jobs and slow work
// marked around it.
import { api } from './api.js';

const TICK_MS = 100;
const STALL_MS = 150;
const SLOW_MS = 50;
const RING = 40;
const LINES_PER_WINDOW = 30;
const WINDOW_MS = 60_000;
const LOOKBACK_MS = 50;

const marks = [];   // {name, at, ms}
let stop = null;

const clock = () => globalThis.performance.now();

function visible() {
  const doc = globalThis.document;
  return !doc || doc.visibilityState === undefined || doc.visibilityState === 'visible';
}

function focused() {
  try {
    return globalThis.document?.hasFocus?.() ? 1 : 0;
  } catch (_) {
    return 0;
  }
}

function record(m) {
  marks.push(m);
  if (marks.length > RING) marks.splice(0, marks.length - RING);
}

// The start of a periodic job.
export function jobMark(name) {
  record({ name: String(name), at: clock(), ms: null });
}

// A piece of synchronous work of at least 50 ms, dated at its start.
export function noteSlow(name, ms) {
  const d = Number(ms);
  if (!(d >= SLOW_MS)) return;
  record({ name: String(name), at: clock() - d, ms: d });
}

function marksBetween(from, to) {
  const names = marks.filter((m) => m.at >= from && m.at <= to)
    .map((m) => (m.ms === null ? m.name : `${m.name}(${Math.round(m.ms)}ms)`));
  return names.length ? names.join(',') : '-';
}

// Starts the monitor once; answers its stop function.
export function startStallMonitor() {
  if (stop) return stop;
  let prev = clock();
  let prevVisible = visible();
  let windowStart = prev;
  let lines = 0;
  const timer = setInterval(() => {
    const now = clock();
    const delay = now - prev - TICK_MS;
    const vis = visible();
    if (delay >= STALL_MS && vis && prevVisible) {
      if (now - windowStart >= WINDOW_MS) { windowStart = now; lines = 0; }
      if (lines < LINES_PER_WINDOW) {
        lines += 1;
        api.debugLog(`[stall] web ${Math.round(delay)}ms focus=${focused()} jobs=${marksBetween(prev - LOOKBACK_MS, now)}`);
      }
    }
    prev = now;
    prevVisible = vis;
  }, TICK_MS);
  stop = () => {
    clearInterval(timer);
    stop = null;
  };
  return stop;
}
