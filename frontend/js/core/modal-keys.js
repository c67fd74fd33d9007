// Modals, sheets and menus hold the keyboard while they are open. `holdKeyboard(el, {close})` takes
// the keyboard into `el` (its first field, else `el` itself), keeps Tab and Shift+Tab inside it,
// closes it on Escape wherever the focus is, and on release gives the keyboard back to what had it
// (a terminal's hidden text area included). Open overlays form a stack: the one opened last answers
// Escape and Tab first. Keys aimed at a text field outside every open overlay (a terminal that kept
// or regained the focus) are held back, so nothing typed while an overlay is open reaches a shell.
//
// Inside the top overlay its own controls see Escape and Tab first (a field that restores its text on
// Escape, a key recorder); the overlay answers them only when no control took them (not prevented,
// propagation not stopped). Outside it, the window's capturing listener answers before anything else.

const FOCUSABLE = [
  'a[href]', 'button:not([disabled])', 'input:not([disabled]):not([type="hidden"])', 'select:not([disabled])',
  'textarea:not([disabled])', '[tabindex]', '[contenteditable=""]', '[contenteditable="true"]', 'details > summary:first-of-type',
].join(', ');
const FIELD = 'input:not([disabled]):not([type="hidden"]):not([type="checkbox"]):not([type="radio"]):not([type="button"]), '
  + 'textarea:not([disabled]), select:not([disabled]), [contenteditable=""], [contenteditable="true"]';

const stack = [];  // {el, close, prev}, the top last
// The latest pointer press while it lasts and until the keyboard moves again: what it hit, what had
// the keyboard before it, and what the press itself focused (a button takes the keyboard when
// pressed).
let press = null;  // {target, before, onto, down}
// While a click or a context-menu event is being dispatched: whether it is a context-menu event (a
// right press may have focused what it hit).
let fromPress = null;

// The contents of a closed <details> are laid out but cannot take the keyboard; its summary can.
function inClosedDetails(e) {
  for (let d = e.closest('details:not([open])'); d; d = d.parentElement?.closest('details:not([open])')) {
    const summary = d.querySelector(':scope > summary');
    if (!summary || !summary.contains(e)) return true;
  }
  return false;
}

function shown(e) {
  if (!e.isConnected || e.closest('[hidden], [inert]') || inClosedDetails(e)) return false;
  if (!e.getClientRects().length) return false;
  return getComputedStyle(e).visibility !== 'hidden';
}

// The elements of `root` that Tab visits, in document order.
function tabStops(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((e) => e.tabIndex >= 0 && shown(e));
}

function firstField(root) {
  return [...root.querySelectorAll(FIELD)].find((e) => e.tabIndex >= 0 && shown(e)) || null;
}

// The element itself as the last resort: focusable from code, not a Tab stop.
function focusSelf(root) {
  if (!root.hasAttribute('tabindex')) root.setAttribute('tabindex', '-1');
  root.focus({ preventScroll: true });
}

function focusInitial(entry) {
  const { el: root, initial } = entry;
  const want = typeof initial === 'function' ? initial() : initial;
  const target = want instanceof Element && root.contains(want) ? want : firstField(root);
  if (target) target.focus({ preventScroll: true });
  if (!target || !root.contains(document.activeElement)) focusSelf(root);
}

// Prunes overlays whose element left the page without a release.
function top() {
  while (stack.length && !stack[stack.length - 1].el.isConnected) stack.pop();
  listenWhileHeld();
  return stack[stack.length - 1] || null;
}

// The window's key listener is there only while some overlay holds the keyboard.
let listening = false;
function listenWhileHeld() {
  const want = stack.length > 0;
  if (want === listening) return;
  listening = want;
  if (want) window.addEventListener('keydown', onWindowKey, true);
  else window.removeEventListener('keydown', onWindowKey, true);
}

function insideAny(node) {
  return node instanceof Node && stack.some((s) => s.el.contains(node));
}

function consume(e) {
  e.preventDefault();
  e.stopImmediatePropagation();
}

function cycle(entry, back) {
  const stops = tabStops(entry.el);
  if (!stops.length) { focusSelf(entry.el); return; }
  const i = stops.indexOf(document.activeElement);
  const next = i < 0 ? (back ? stops.length - 1 : 0) : (i + (back ? -1 : 1) + stops.length) % stops.length;
  // Moved by a key, the focus shows its ring as the engine's own Tab would.
  stops[next].focus({ preventScroll: true, focusVisible: true });
}

// With Shift this engine reports the key as "Unidentified" (the system's left-tab key): the
// physical key tells.
const plainTab = (e) => (e.key === 'Tab' || e.code === 'Tab') && !e.ctrlKey && !e.altKey && !e.metaKey;

function isTextEntry(node) {
  return node instanceof Element && (node.matches('input, textarea, select') || node.isContentEditable);
}

function runClose(entry) {
  try { entry.close(); } catch (err) { setTimeout(() => { throw err; }); }
}

// Keys whose target lies outside the top overlay: answered here, before any other listener.
function onWindowKey(e) {
  const entry = top();
  if (!entry || entry.el.contains(e.target)) return;
  if (e.key === 'Escape') {
    if (e.isComposing) return;
    consume(e);
    runClose(entry);
  } else if (plainTab(e)) {
    consume(e);
    cycle(entry, e.shiftKey);
  } else if (!insideAny(e.target) && isTextEntry(e.target)) {
    consume(e);
    focusInitial(entry);
  }
}

function onPress(e) {
  press = { target: e.target, before: document.activeElement, onto: null, down: true };
}

function onPressUp() {
  if (press) press.down = false;
}

// While the button is down, the element that takes the keyboard around what was hit is what the
// press focused; anything else taking it (a menu closed by the press giving the keyboard back) is
// what had the keyboard before. Once the press is over, any move of the keyboard ends the record.
function onFocusIn(e) {
  if (!press) return;
  if (!press.down) press = null;
  else if (e.target instanceof Node && e.target.contains(press.target)) press.onto = e.target;
  else press.before = e.target;
}

function onPressEnds(e) {
  if (e.type === 'click' && e.detail === 0) return;  // a key's click, not a pointer's
  const mine = { menu: e.type === 'contextmenu' };
  fromPress = mine;
  setTimeout(() => { if (fromPress === mine) fromPress = null; }, 0);
}

// Installed once by the page at boot: notes what had the keyboard when a pointer press began, so
// that an overlay opened by that press gives the keyboard back there.
let tracking = false;
export function trackPointerFocus() {
  if (tracking) return;
  tracking = true;
  window.addEventListener('mousedown', onPress, true);
  window.addEventListener('mouseup', onPressUp, true);
  window.addEventListener('focusin', onFocusIn, true);
  window.addEventListener('click', onPressEnds, true);
  window.addEventListener('contextmenu', onPressEnds, true);
}

// What had the keyboard before the overlay opened: the focused element, or, for an overlay opened
// by a pointer, what had it before that press: a press on a button focuses the button, a right
// press may focus what it hit, a left one may leave nothing focused.
function focusBefore() {
  const active = document.activeElement;
  const nothing = !active || active === document.body;
  const before = press && press.before instanceof HTMLElement && press.before !== document.body
    && press.before.isConnected ? press.before : null;
  if (before && ((fromPress && (fromPress.menu || nothing)) || (press.onto === active && !isTextEntry(active)))) return before;
  return nothing || !(active instanceof HTMLElement) ? null : active;
}

// Whether any overlay holds the keyboard.
export function keyboardHeld() {
  return top() !== null;
}

// Takes the keyboard into `el` until the answered release function runs (at most once; safe to call
// again). `close()` is what Escape does; `initial` (an element or a function answering one) is what
// takes the keyboard first, else the first field, else `el` itself.
export function holdKeyboard(el, { close = () => {}, initial = null } = {}) {
  const entry = { el, close, initial, prev: focusBefore() };
  const onKey = (e) => {
    if (e.defaultPrevented || top() !== entry) return;
    if (e.key === 'Escape' && !e.isComposing) {
      e.preventDefault();
      e.stopPropagation();
      runClose(entry);
    } else if (plainTab(e)) {
      e.preventDefault();
      e.stopPropagation();
      cycle(entry, e.shiftKey);
    }
  };
  el.addEventListener('keydown', onKey);
  stack.push(entry);
  listenWhileHeld();
  if (initial || !el.contains(document.activeElement)) focusInitial(entry);
  let released = false;
  return function release() {
    if (released) return;
    released = true;
    el.removeEventListener('keydown', onKey);
    const i = stack.indexOf(entry);
    if (i >= 0) {
      // An overlay opened from this one (a submenu) gives the keyboard back to what this one would.
      for (const up of stack.slice(i + 1)) if (up.prev && el.contains(up.prev)) up.prev = entry.prev;
      stack.splice(i, 1);
    }
    listenWhileHeld();
    const active = document.activeElement;
    // The keyboard goes back only when it is still with this overlay (or nowhere): a press that
    // closed a menu by choosing something else keeps what it chose.
    if (active && active !== document.body && !el.contains(active)) return;
    const below = top();
    const back = entry.prev;
    if (back && !(below && !below.el.contains(back))) {
      if (back.isConnected) back.focus({ preventScroll: true });
      if (back.contains(document.activeElement)) return;
    }
    if (below) {
      focusInitial(below);
      return;
    }
    if (el.contains(document.activeElement)) document.activeElement.blur();
    // What had the keyboard left the page or is hidden now (its workspace went away meanwhile):
    // the page's main place takes it.
    if (back) keyboardHome();
  };
}

let keyboardHome = () => {};

// What takes the keyboard when an overlay closes and what had it before can no longer take it.
export function setKeyboardHome(fn) {
  keyboardHome = typeof fn === 'function' ? fn : () => {};
}
