// This device's display scale for terminal and editor text, kept in local storage. Preview zoom
// is not affected.
const KEY = 'hvn.displayScale';
const MIN = 0.7;
const MAX = 1.5;
const TERM_BASE_PX = 13;
const IDE_BASE_PX = 12.5;

const listeners = new Set();

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch (_) {
    return null;
  }
}

function readStored() {
  try {
    const raw = storage()?.getItem(KEY);
    if (raw === null || raw === undefined || raw === '') return 1;
    const v = Number(raw);
    return Number.isFinite(v) && v >= MIN && v <= MAX ? v : 1;
  } catch (_) {
    return 1;
  }
}

let scale = readStored();

const halfPx = (base) => Math.max(8, Math.round(base * scale * 2) / 2);

export function getScale() {
  return scale;
}

export function termFontPx() {
  return halfPx(TERM_BASE_PX);
}

export function ideFontPx() {
  return halfPx(IDE_BASE_PX);
}

function applyIdeFont() {
  try {
    globalThis.document?.documentElement?.style.setProperty('--hvn-ide-font', ideFontPx() + 'px');
  } catch (_) { /* no page */ }
}

export function setScale(v) {
  const n = Number(v);
  if (!Number.isFinite(n)) return;
  const next = Math.min(MAX, Math.max(MIN, n));
  if (next === scale) return;
  scale = next;
  try { storage()?.setItem(KEY, String(next)); } catch (_) { /* kept for this page only */ }
  applyIdeFont();
  for (const fn of Array.from(listeners)) {
    try { fn(next); } catch (_) { /* one listener's failure does not stop the others */ }
  }
}

export function onScaleChange(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

applyIdeFont();
