// The user's shortcut overrides: only the commands the user changed, each a combination or null
// (unbound, which stays unbound). Kept in browser storage (authoritative on this PC) and sent to the
// account's appearance so the user's other screens follow; the account's copy comes back through
// `applyRemoteShortcuts` without being sent again.
import { IS_APPLE, WINDOWS_KEYS } from '../core/keys.js';
import {
  resolveBindings, defaultBindings, normalizeCombo, commandById, comboFromEvent,
} from './commands.js';

export const STORAGE_KEY = 'hvn.shortcuts';
export const SYNC_DELAY_MS = 400;

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// `storage` (getItem/setItem), `send(overrides)` → promise, `apple`, `windows`, timer functions.
export function createShortcuts({
  storage = null, send = () => Promise.resolve(), apple = false, windows = true,
  setTimer = (fn, ms) => setTimeout(fn, ms), clearTimer = (id) => clearTimeout(id),
} = {}) {
  const defaults = defaultBindings('pc', windows);
  const listeners = new Set();
  let overrides = {};
  let bindings = {};
  let syncTimer = null;

  try {
    const stored = JSON.parse(storage?.getItem(STORAGE_KEY) ?? 'null');
    if (isPlainObject(stored)) overrides = stored;
  } catch (_) { /* a damaged value: the defaults apply */ }

  const resolve = () => { bindings = resolveBindings('pc', overrides, windows); };
  resolve();

  function notify() {
    for (const fn of Array.from(listeners)) {
      try { fn(bindings); } catch (_) { /* one listener's fault stays its own */ }
    }
  }

  function store() {
    try { storage?.setItem(STORAGE_KEY, JSON.stringify(overrides)); } catch (_) { /* storage refused */ }
  }

  function changed() {
    store();
    resolve();
    notify();
    if (syncTimer !== null) clearTimer(syncTimer);
    syncTimer = setTimer(() => {
      syncTimer = null;
      Promise.resolve().then(() => send({ ...overrides })).catch(() => {});
    }, SYNC_DELAY_MS);
  }

  function setBinding(id, combo) {
    if (!commandById(id) || !Object.hasOwn(defaults, id)) return false;
    if (combo === null) {
      overrides = { ...overrides, [id]: null };
    } else {
      const norm = normalizeCombo(combo);
      if (!norm) return false;
      const def = defaults[id] === null ? null : normalizeCombo(defaults[id]);
      overrides = { ...overrides };
      if (norm === def) delete overrides[id];
      else overrides[id] = norm;
    }
    changed();
    return true;
  }

  function resetBinding(id) {
    if (!Object.hasOwn(overrides, id)) return false;
    overrides = { ...overrides };
    delete overrides[id];
    changed();
    return true;
  }

  function resetAll() {
    if (!Object.keys(overrides).length) return false;
    overrides = {};
    changed();
    return true;
  }

  function applyRemoteShortcuts(remote) {
    if (!isPlainObject(remote)) return false;
    if (JSON.stringify(remote) === JSON.stringify(overrides)) return false;
    overrides = { ...remote };
    store();
    resolve();
    notify();
    return true;
  }

  return {
    bindings: () => bindings,
    overridesSnapshot: () => ({ ...overrides }),
    isDefault: (id) => !Object.hasOwn(overrides, id),
    setBinding,
    resetBinding,
    resetAll,
    applyRemoteShortcuts,
    onShortcutsChange(fn) { listeners.add(fn); return () => listeners.delete(fn); },
    comboOf: (e) => comboFromEvent(e, apple),
  };
}

function pageStorage() {
  try { return globalThis.localStorage ?? null; } catch (_) { return null; }
}

let sendHook = () => Promise.resolve();
// The account upload (`update_appearance` with `shortcuts`), wired at boot.
export function setShortcutSync(fn) {
  sendHook = typeof fn === 'function' ? fn : () => Promise.resolve();
}

export { IS_APPLE };
export const IS_WINDOWS = WINDOWS_KEYS;

const shared = createShortcuts({
  storage: pageStorage(), send: (o) => sendHook(o), apple: IS_APPLE, windows: WINDOWS_KEYS,
});

export const {
  bindings, overridesSnapshot, isDefault, setBinding, resetBinding, resetAll, applyRemoteShortcuts,
  onShortcutsChange, comboOf,
} = shared;
