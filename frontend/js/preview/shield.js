// The preview shield: preview panes are native views laid over the page, so while any overlay of
// the page is open the native side keeps clicks and scrolls inside preview holes away from them
// (they reach the page instead), and cuts the rectangles the overlays draw out of what the panes
// show, so that the overlays show above them while the rest of each preview stays in view.
// The check runs once per burst of DOM changes, while the shield is on also when an overlay's box
// may have moved (a style change, a resize, a scroll, the end of a transition), and every second
// as a safety net; only a change is sent, and only a change of the state is logged.
import { api } from '../core/api.js';
// On while any overlay our views draw is open (the list beside the views).
import { OVERLAY_MARKS, OVERLAY_SELECTOR } from '../core/overlay-kinds.js';

const SAFETY_MS = 1000;
// As many rectangles as the native side takes; with more, the whole window counts as covered.
const MAX_RECTS = 64;
// How deep an overlay element that paints nothing itself is searched for what it holds.
const MAX_DEPTH = 4;
const SIDES = ['Top', 'Right', 'Bottom', 'Left'];

let sent = null;  // null: nothing sent yet
let sentRects = null;
let queued = false;

function describe(el) {
  return el.tagName.toLowerCase() + Array.from(el.classList, (c) => '.' + c).join('');
}

const clear = (colour) => colour === 'transparent' || /^rgba\(.*,\s*0(\.0*)?\)$/.test(colour);
const hasBorder = (cs, side) => parseFloat(cs[`border${side}Width`]) > 0 && cs[`border${side}Style`] !== 'none' &&
  !clear(cs[`border${side}Color`]);
// Whether the element paints over what lies under it (a catcher of the pointer paints nothing).
const paints = (cs) => !clear(cs.backgroundColor) || cs.backgroundImage !== 'none' || SIDES.some((s) => hasBorder(cs, s));
const shown = (cs) => cs.display !== 'none' && cs.visibility !== 'hidden' && cs.opacity !== '0';

// The rectangles, in the page's pixels grown to whole ones and cut to the window, that the open
// overlays paint: [x, y, w, h] each; null when there are more than the native side takes. An
// overlay that paints nothing itself (the drag overlay) gives what it holds; a state of the whole
// page (a class on the body) gives nothing. `open` is the open overlays, when already looked up.
export function overlayRects(doc = document, open = doc.querySelectorAll(OVERLAY_SELECTOR)) {
  const win = doc.defaultView;
  const out = new Map();
  const add = (left, top, right, bottom) => {
    const x = Math.max(0, Math.floor(left)), y = Math.max(0, Math.floor(top));
    const w = Math.min(win.innerWidth, Math.ceil(right)) - x, h = Math.min(win.innerHeight, Math.ceil(bottom)) - y;
    if (w > 0 && h > 0) out.set(`${x},${y},${w},${h}`, [x, y, w, h]);
  };
  const walk = (el, depth) => {
    const cs = win.getComputedStyle(el);
    if (!shown(cs)) return;
    const r = el.getBoundingClientRect();
    const text = Array.from(el.childNodes).some((n) => n.nodeType === 3 && n.data.trim());
    if (paints(cs) || text || depth >= MAX_DEPTH) {
      add(r.left, r.top, r.right, r.bottom);
      return;
    }
    for (const child of el.children) walk(child, depth + 1);
  };
  // Only the border of a mark drawn as a ring.
  const ring = (el) => {
    const cs = win.getComputedStyle(el);
    if (!shown(cs)) return;
    const r = el.getBoundingClientRect();
    const [t, rt, b, l] = SIDES.map((s) => (hasBorder(cs, s) ? parseFloat(cs[`border${s}Width`]) : 0));
    if (t) add(r.left, r.top, r.right, r.top + t);
    if (b) add(r.left, r.bottom - b, r.right, r.bottom);
    if (l) add(r.left, r.top, r.left + l, r.bottom);
    if (rt) add(r.right - rt, r.top, r.right, r.bottom);
  };
  for (const el of open) {
    if (el !== doc.body && el !== doc.documentElement) walk(el, 0);
  }
  for (const mark of OVERLAY_MARKS) {
    for (const el of doc.querySelectorAll(mark.open)) (mark.ring ? ring : walk)(el, 0);
  }
  return out.size > MAX_RECTS ? null : [...out.values()];
}

const sameRects = (a, b) => a === b || (!!a && !!b && a.length === b.length && a.every((r, i) => r.join() === b[i].join()));

export function checkShield() {
  const open = document.querySelectorAll(OVERLAY_SELECTOR);
  const hit = open[0];
  const on = !!hit;
  const rects = on ? overlayRects(document, open) : null;
  follow(on, open);
  if (on === sent && sameRects(rects, sentRects)) return;
  if (on !== sent) api.debugLog('[shield] ' + (on ? 'ON by ' + describe(hit) : 'OFF'));
  sent = on;
  sentRects = rects;
  api.previewShield(on, rects).catch(() => {});
}

function queueCheck() {
  if (queued) return;
  queued = true;
  queueMicrotask(() => {
    queued = false;
    checkShield();
  });
}

// While the shield is on, what can move an overlay's box without adding or removing an element
// or a class: a style or `hidden` change, a resize of the window or of an overlay, a scroll, the
// end of a transition or an animation.
let following = null;
function follow(on, open) {
  if (!on) {
    if (following) following.stop();
    following = null;
    return;
  }
  if (!following) {
    const styles = new MutationObserver(queueCheck);
    styles.observe(document.body, { attributes: true, subtree: true, attributeFilter: ['style', 'hidden'] });
    const sizes = new ResizeObserver(queueCheck);
    const watched = new Set();
    const events = ['resize', 'scroll', 'transitionend', 'animationend'];
    for (const ev of events) window.addEventListener(ev, queueCheck, { capture: true, passive: true });
    following = {
      // The overlays' own elements are watched for size while they are open.
      watch(list) {
        const now = new Set(list);
        for (const el of watched) if (!now.has(el)) { sizes.unobserve(el); watched.delete(el); }
        for (const el of now) if (!watched.has(el)) { sizes.observe(el); watched.add(el); }
      },
      stop() {
        styles.disconnect();
        sizes.disconnect();
        for (const ev of events) window.removeEventListener(ev, queueCheck, { capture: true });
      },
    };
  }
  following.watch(open);
}

export function startShieldWatch() {
  checkShield();
  new MutationObserver(queueCheck).observe(document.body, {
    childList: true, subtree: true, attributes: true, attributeFilter: ['class'],
  });
  setInterval(checkShield, SAFETY_MS);
}
