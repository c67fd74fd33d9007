// Undo and redo for plain text fields. The web view has no undo of its own here (the application
// menu carries no Undo item), so fields that want one attach this history: continuous typing forms
// one step, a caret move or a paste starts a new one, and input-method composition is recorded
// once when it ends.

// Typing and deleting of one kind merge into the open step however long it takes.
export const GROUP_MS = Infinity;
const MAX_STEPS = 300;

export function createHistory(initial) {
  const stack = [{ ...initial, kind: null, at: 0, initial: true }];
  let index = 0;
  let open = false;

  function record(next, { kind = null, boundary = false, now = Date.now() } = {}) {
    const top = stack[index];
    if (top.value === next.value) return false;
    const merge = open && index === stack.length - 1 && !top.initial && kind && top.kind === kind
      && now - top.at <= GROUP_MS;
    if (merge) {
      Object.assign(top, { value: next.value, start: next.start, end: next.end, at: now });
    } else {
      stack.splice(index + 1);
      stack.push({ value: next.value, start: next.start, end: next.end, kind, at: now, initial: false });
      while (stack.length > MAX_STEPS) stack.shift();
      index = stack.length - 1;
    }
    open = !!kind && !boundary;
    return true;
  }

  const seal = () => { open = false; };
  const pick = (i) => { const s = stack[i]; return { value: s.value, start: s.start, end: s.end }; };

  return {
    record,
    seal,
    undo() { open = false; if (index <= 0) return null; index -= 1; return pick(index); },
    redo() { open = false; if (index >= stack.length - 1) return null; index += 1; return pick(index); },
    canUndo: () => index > 0,
    canRedo: () => index < stack.length - 1,
    size: () => stack.length,
  };
}

const TYPE_INPUTS = new Set(['insertText', 'insertParagraph', 'insertLineBreak', 'insertReplacementText']);

// What an input event was: {kind: "type"} for typing and deleting, {boundary: true} for everything
// else (paste, cut, drop, formatting), which always is a step of its own.
export function classifyInput(e) {
  const type = String(e?.inputType ?? '');
  if (e?.isComposing || type === 'insertCompositionText' || type === 'deleteCompositionText') {
    return { kind: 'type', composition: true, boundary: false };
  }
  if (TYPE_INPUTS.has(type)) return { kind: 'type', boundary: false };
  if (type.startsWith('delete') && type !== 'deleteByCut' && type !== 'deleteByDrag') return { kind: 'type', boundary: false };
  return { kind: null, boundary: true };
}

// "undo", "redo" or null for a key event (⌘ on Apple, Ctrl elsewhere; never with Alt).
export function undoKeyOf(e, apple = false) {
  const mod = apple ? e.metaKey : e.ctrlKey;
  if (!mod || e.altKey) return null;
  const code = e.code || '';
  const k = String(e.key || '').toLowerCase();
  if (code === 'KeyZ' || k === 'z') return e.shiftKey ? 'redo' : 'undo';
  if ((code === 'KeyY' || k === 'y') && !e.shiftKey) return 'redo';
  return null;
}

const MOVE_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);
export const isMoveKey = (e) => MOVE_KEYS.has(e?.key);

const TEXT_TYPES = new Set(['text', 'search', 'url', 'email', 'tel', '']);
function isTextField(el) {
  if (!el || typeof el.matches !== 'function') return false;
  if (el.matches('textarea')) return true;
  return el.matches('input') && TEXT_TYPES.has(String(el.getAttribute('type') ?? '').toLowerCase());
}

const snapshot = (el) => ({ value: el.value, start: el.selectionStart ?? 0, end: el.selectionEnd ?? 0 });

// Covers every text field inside `root`, now and later. Answers {reset(field), holding(field),
// dispose()}.
export function attachInputUndo(root, { apple = false } = {}) {
  const histories = new WeakMap();
  const composing = new WeakSet();
  const held = new WeakSet();
  const replaying = new WeakSet();

  const historyOf = (el) => {
    let h = histories.get(el);
    if (!h) { h = createHistory(snapshot(el)); histories.set(el, h); }
    return h;
  };
  const field = (e) => (isTextField(e.target) && root.contains(e.target) ? e.target : null);

  const onFocus = (e) => { const el = field(e); if (el) historyOf(el); };
  const onStart = (e) => { const el = field(e); if (el) { historyOf(el); composing.add(el); } };
  const onEnd = (e) => {
    const el = field(e);
    if (!el) return;
    composing.delete(el);
    setTimeout(() => historyOf(el).record(snapshot(el), { kind: 'type', boundary: true }), 0);
  };
  const onInput = (e) => {
    const el = field(e);
    if (!el || replaying.has(el)) return;
    const c = classifyInput(e);
    if (c.composition || composing.has(el)) return;
    historyOf(el).record(snapshot(el), { kind: c.kind, boundary: c.boundary });
  };
  const onDown = (e) => { const el = field(e); if (el) historyOf(el).seal(); };

  function commitComposition(el) {
    held.add(el);
    el.blur();
    el.focus();
    held.delete(el);
    composing.delete(el);
    historyOf(el).record(snapshot(el), { kind: 'type', boundary: true });
  }

  const onKey = (e) => {
    const el = field(e);
    if (!el) return;
    if (isMoveKey(e)) { historyOf(el).seal(); return; }
    const which = undoKeyOf(e, apple);
    if (!which) return;
    e.preventDefault();
    if (composing.has(el) || e.isComposing) commitComposition(el);
    const h = historyOf(el);
    const target = which === 'undo' ? h.undo() : h.redo();
    if (!target) return;
    el.value = target.value;
    try { el.setSelectionRange(target.start, target.end); } catch (_) { /* not selectable */ }
    replaying.add(el);
    try { el.dispatchEvent(new Event('input', { bubbles: true })); } finally { replaying.delete(el); }
  };

  const listeners = [
    ['focusin', onFocus], ['compositionstart', onStart], ['compositionend', onEnd], ['input', onInput],
    ['mousedown', onDown], ['keydown', onKey],
  ];
  for (const [type, fn] of listeners) root.addEventListener(type, fn);
  return {
    reset(el) { if (el) histories.set(el, createHistory(snapshot(el))); },
    holding: (el) => held.has(el),
    dispose() {
      for (const [type, fn] of listeners) root.removeEventListener(type, fn);
    },
  };
}
