// The command table: every command the palette lists and the keyboard can reach, with its default
// key combination, the combination text format and its parsing. Pure: no page access.
//
// Combination text: modifiers in the fixed order Mod, Ctrl, Alt, Shift, then one key, joined by
// "+". Mod is ⌘ on Apple platforms and Ctrl elsewhere; Ctrl is a key of its own only on Apple.
// The `win` column replaces the default wherever Ctrl is the modifier (Windows and Linux): there
// the application combinations add Shift so that Ctrl+letter stays the shell's.

const row = (id, key, win, scope, group, palette, { pc = true, app = true } = {}) =>
  Object.freeze({ id, key, win: win ?? key, scope, group, palette, pc, app });

export const COMMANDS = Object.freeze([
  row('palette.open', 'Mod+P', 'Mod+Shift+P', 'global', 'open', false),
  row('find.open', 'Mod+F', 'Mod+Shift+F', 'pane', 'open', true),
  row('ws.ports', null, null, 'workspace', 'open', true),
  row('ws.addTerminal', 'Mod+T', 'Mod+Shift+T', 'workspace', 'add', true),
  row('ws.addIde', 'Mod+E', 'Mod+Shift+E', 'workspace', 'add', true),
  row('ws.addPreview', 'Mod+Shift+E', 'Mod+Shift+O', 'workspace', 'add', true),
  row('ws.addEmulator', null, null, 'workspace', 'add', true),
  row('ws.addChat', null, null, 'workspace', 'add', true),
  row('pane.splitRight', 'Mod+D', 'Mod+Shift+D', 'pane', 'pane', true),
  row('pane.splitDown', 'Mod+Shift+D', 'Alt+Shift+D', 'pane', 'pane', true),
  row('pane.close', 'Mod+W', 'Mod+Shift+W', 'pane', 'pane', true),
  row('pane.focusLeft', 'Mod+Alt+ArrowLeft', 'Alt+ArrowLeft', 'pane', 'pane', true),
  row('pane.focusRight', 'Mod+Alt+ArrowRight', 'Alt+ArrowRight', 'pane', 'pane', true),
  row('pane.focusUp', 'Mod+Alt+ArrowUp', 'Alt+ArrowUp', 'pane', 'pane', true),
  row('pane.focusDown', 'Mod+Alt+ArrowDown', 'Alt+ArrowDown', 'pane', 'pane', true),
  row('sidebar.toggle', 'Mod+B', 'Mod+Shift+B', 'global', 'view', true),
  row('notif.panel', null, null, 'global', 'view', true),
  // Where Ctrl is the modifier the desktop's input method keeps Ctrl+Shift+U for typing a character
  // by its code (the page never sees the key, and the letters typed after it end in the shell).
  row('notif.latestUnread', 'Mod+Shift+U', 'Alt+Shift+U', 'global', 'view', true),
  row('tasks.dashboard', 'Mod+Shift+A', null, 'global', 'view', true),
  row('tasks.new', 'Mod+Shift+N', null, 'global', 'add', true),
  row('tasks.open', null, null, 'global', 'view', true, { pc: false }),
  row('dispatch.open', 'Mod+Alt+I', 'Alt+Shift+I', 'global', 'add', true),
  row('app.settings', 'Mod+Comma', null, 'global', 'settings', true),
  row('settings.shortcuts', null, null, 'global', 'settings', true),
  ...[1, 2, 3, 4, 5, 6, 7, 8].map((n) => row(`ws.select${n}`, `Mod+${n}`, null, 'global', 'goto', false)),
]);

const BY_ID = new Map(COMMANDS.map((c) => [c.id, c]));

export function commandsFor(platform = 'pc') {
  return COMMANDS.filter((c) => (platform === 'app' ? c.app : c.pc));
}

export function commandById(id) {
  return BY_ID.get(id) ?? null;
}

// id → default combination (or null) for the platform; `windows` takes the Windows column.
export function defaultBindings(platform = 'pc', windows = false) {
  const out = {};
  for (const c of commandsFor(platform)) out[c.id] = windows ? c.win : c.key;
  return out;
}

export const NAMED_KEYS = Object.freeze([
  'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Enter', 'Escape', 'Space', 'Tab', 'Backspace', 'Delete',
  'Home', 'End', 'PageUp', 'PageDown', 'Comma', 'Period', 'Slash', 'Backslash', 'Semicolon', 'Quote',
  'BracketLeft', 'BracketRight', 'Backquote', 'Minus', 'Equal',
  'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12',
]);

const NAMED_LOWER = new Map(NAMED_KEYS.map((k) => [k.toLowerCase(), k]));
const PUNCT = Object.freeze({
  ',': 'Comma', '.': 'Period', '/': 'Slash', '\\': 'Backslash', ';': 'Semicolon', "'": 'Quote',
  '[': 'BracketLeft', ']': 'BracketRight', '`': 'Backquote', '-': 'Minus', '=': 'Equal', ' ': 'Space',
});
const MOD_ORDER = ['Mod', 'Ctrl', 'Alt', 'Shift'];
const MOD_WORDS = Object.freeze({
  mod: 'Mod', cmd: 'Mod', command: 'Mod', meta: 'Mod', super: 'Mod',
  ctrl: 'Ctrl', control: 'Ctrl', alt: 'Alt', option: 'Alt', opt: 'Alt', shift: 'Shift',
});
const isFKey = (k) => /^F([1-9]|1[0-2])$/.test(k);

// The canonical name of a key text: punctuation by name, a named key in its spelling, a letter or
// digit upper-cased; null for anything else.
export function canonicalKey(text) {
  if (typeof text !== 'string' || text === '') return null;
  if (Object.hasOwn(PUNCT, text)) return PUNCT[text];
  const named = NAMED_LOWER.get(text.toLowerCase());
  if (named) return named;
  if (/^[a-zA-Z0-9]$/.test(text)) return text.toUpperCase();
  return null;
}

function joinCombo(mods, key) {
  return [...MOD_ORDER.filter((m) => mods.has(m)), key].join('+');
}

// A stored combination in its canonical form, or null when it cannot be one.
export function normalizeCombo(text) {
  if (typeof text !== 'string') return null;
  const parts = text.split('+').map((p) => p.trim()).filter((p) => p !== '');
  // "Mod++" names the plus key, which has no name here: refused below as a missing key.
  if (!parts.length) return null;
  const mods = new Set();
  let key = null;
  for (const part of parts) {
    const mod = MOD_WORDS[part.toLowerCase()];
    if (mod) { mods.add(mod); continue; }
    if (key !== null) return null;
    key = canonicalKey(part);
    if (key === null) return null;
  }
  if (key === null) return null;
  if (!mods.size && !isFKey(key)) return null;
  return joinCombo(mods, key);
}

// An explicit Ctrl written into a combination means the application modifier where Ctrl is it.
export function foldCtrlIntoMod(combo) {
  if (typeof combo !== 'string') return combo;
  const parts = combo.split('+');
  if (!parts.includes('Ctrl')) return combo;
  const key = parts[parts.length - 1];
  const mods = new Set(parts.slice(0, -1).map((m) => (m === 'Ctrl' ? 'Mod' : m)));
  return joinCombo(mods, key);
}

const CODE_KEYS = new Map([
  ...NAMED_KEYS.map((k) => [k, k]),
  ['Minus', 'Minus'], ['Equal', 'Equal'], ['NumpadEnter', 'Enter'],
]);
const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'OS', 'Super', 'Hyper', 'CapsLock']);

// The combination of a key event (physical key first), or null when it cannot be a command's.
export function comboFromEvent(e, apple = false) {
  if (!e || MODIFIER_KEYS.has(e.key)) return null;
  const code = typeof e.code === 'string' ? e.code : '';
  let key = null;
  let m;
  if ((m = /^Key([A-Z])$/.exec(code))) key = m[1];
  else if ((m = /^(?:Digit|Numpad)([0-9])$/.exec(code))) key = m[1];
  else if (CODE_KEYS.has(code)) key = CODE_KEYS.get(code);
  else key = canonicalKey(typeof e.key === 'string' ? e.key : '');
  if (!key) return null;
  if (!apple && e.ctrlKey && e.altKey) return null;
  const mods = new Set();
  if (apple ? e.metaKey : e.ctrlKey) mods.add('Mod');
  if (apple && e.ctrlKey) mods.add('Ctrl');
  if (e.altKey) mods.add('Alt');
  if (e.shiftKey) mods.add('Shift');
  if (!mods.size && !isFKey(key)) return null;
  return joinCombo(mods, key);
}

// The effective table: id → combination or null (unbound). A saved null stays unbound; a saved
// value that does not parse counts as unbound too rather than bringing back the default.
export function resolveBindings(platform = 'pc', saved = null, windows = false) {
  const defaults = defaultBindings(platform, windows);
  const own = saved !== null && typeof saved === 'object' && !Array.isArray(saved) ? saved : {};
  const out = {};
  for (const id of Object.keys(defaults)) {
    const raw = Object.hasOwn(own, id) ? own[id] : defaults[id];
    let combo = raw === null ? null : normalizeCombo(raw);
    if (combo && windows) combo = foldCtrlIntoMod(combo);
    out[id] = combo;
  }
  return out;
}

export function commandForCombo(resolved, combo) {
  if (!combo) return null;
  for (const [id, c] of Object.entries(resolved || {})) if (c === combo) return id;
  return null;
}

// combination → the sorted ids bound to it, for every combination bound more than once.
export function findConflicts(resolved) {
  const by = new Map();
  for (const [id, c] of Object.entries(resolved || {})) {
    if (!c) continue;
    if (!by.has(c)) by.set(c, []);
    by.get(c).push(id);
  }
  const out = {};
  for (const [c, ids] of by) if (ids.length > 1) out[c] = ids.slice().sort();
  return out;
}

const KEY_SYMBOLS = Object.freeze({
  ArrowLeft: '←', ArrowRight: '→', ArrowUp: '↑', ArrowDown: '↓', Enter: '↩', Escape: 'esc', Space: 'space',
  Tab: '⇥', Backspace: '⌫', Delete: '⌦', Comma: ',', Period: '.', Slash: '/', Backslash: '\\', Semicolon: ';',
  Quote: "'", BracketLeft: '[', BracketRight: ']', Backquote: '`', Minus: '-', Equal: '=',
});
const APPLE_MODS = Object.freeze({ Mod: '⌘', Ctrl: '⌃', Alt: '⌥', Shift: '⇧' });
// Off Apple platforms these keys are written as words, as the desktop's own menus write them.
const KEY_WORDS = Object.freeze({
  Enter: 'Enter', Escape: 'Esc', Space: 'Space', Tab: 'Tab', Backspace: 'Backspace', Delete: 'Delete',
});

// The pieces of a combination as shown: one key cap each.
export function formatComboParts(combo, apple = false) {
  if (typeof combo !== 'string' || combo === '') return [];
  const parts = combo.split('+');
  const key = parts.pop();
  const mods = new Set(parts);
  const caps = [];
  if (apple) {
    for (const m of MOD_ORDER) if (mods.has(m)) caps.push(APPLE_MODS[m]);
  } else {
    if (mods.has('Mod') || mods.has('Ctrl')) caps.push('Ctrl');
    if (mods.has('Alt')) caps.push('Alt');
    if (mods.has('Shift')) caps.push('Shift');
  }
  caps.push((apple ? null : KEY_WORDS[key]) ?? KEY_SYMBOLS[key] ?? key);
  return caps;
}

export function formatCombo(combo, apple = false) {
  return formatComboParts(combo, apple).join(apple ? '' : '+');
}
