// Failures the user cannot see reach the UI log. A view, a hook or the store that catches a failure
// calls `reportFailure(where, error)`; `installFailureLog` adds the page's uncaught errors and
// rejections. Lines are rate-limited (a failing render loop writes a few lines and then one count of
// what it left out), so a loop cannot flood the log. Lines begin with "[error]".
import { api } from './api.js';
import { errorText } from './errors.js';

export const REPORT_WINDOW_MS = 10000;
export const REPORT_MAX_PER_WINDOW = 20;
const MAX_LINE = 2000;

let now = () => Date.now();
let windowStart = -Infinity;
let inWindow = 0;
let dropped = 0;

// For tests: the clock the rate limit reads.
export function setReportClock(fn) {
  now = fn;
  windowStart = -Infinity;
  inWindow = 0;
  dropped = 0;
}

function detail(err) {
  if (err && typeof err.stack === 'string' && err.stack) {
    const msg = errorText(err);
    return err.stack.includes(msg) ? err.stack : msg + '\n' + err.stack;
  }
  return errorText(err);
}

export function reportFailure(where, err) {
  const at = now();
  if (at - windowStart >= REPORT_WINDOW_MS) {
    if (dropped > 0) write(`[error] ${dropped} more failure(s) not logged`);
    windowStart = at;
    inWindow = 0;
    dropped = 0;
  }
  if (inWindow >= REPORT_MAX_PER_WINDOW) {
    dropped += 1;
    return;
  }
  inWindow += 1;
  let line = `[error] ${where}: ${detail(err)}`;
  if (line.length > MAX_LINE) line = line.slice(0, MAX_LINE) + '…';
  write(line);
}

function write(line) {
  try { api.debugLog(line); } catch (_) { /* the log itself is out of reach */ }
}

// The page's uncaught errors and unhandled rejections, reported once each. Answers a remover.
export function installFailureLog(win = window) {
  const ac = new AbortController();
  win.addEventListener('error', (ev) => {
    const where = ev.filename ? `uncaught (${ev.filename}:${ev.lineno}:${ev.colno})` : 'uncaught';
    reportFailure(where, ev.error ?? ev.message);
  }, { signal: ac.signal });
  win.addEventListener('unhandledrejection', (ev) => reportFailure('unhandled rejection', ev.reason), { signal: ac.signal });
  return () => ac.abort();
}
