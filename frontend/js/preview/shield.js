// The preview shield: preview panes are native views beside the page, so while any overlay of the
// page is open the native side must keep clicks and scrolls inside preview holes away from them.
// The check runs once per burst of DOM changes and every second as a safety net; only a change
// is logged and sent.
import { api } from '../core/api.js';
import { OVERLAY_SELECTOR } from '../core/overlay-kinds.js';

// On while any overlay our views draw is open (the list beside the views).
export const SHIELD_SELECTOR = OVERLAY_SELECTOR;

const SAFETY_MS = 1000;

let sent = null;  // null: nothing sent yet
let queued = false;

function describe(el) {
  return el.tagName.toLowerCase() + Array.from(el.classList, (c) => '.' + c).join('');
}

export function checkShield() {
  const hit = document.querySelector(SHIELD_SELECTOR);
  const on = !!hit;
  if (on === sent) return;
  sent = on;
  api.debugLog('[shield] ' + (on ? 'ON by ' + describe(hit) : 'OFF'));
  api.previewShield(on).catch(() => {});
}

function queueCheck() {
  if (queued) return;
  queued = true;
  queueMicrotask(() => {
    queued = false;
    checkShield();
  });
}

export function startShieldWatch() {
  checkShield();
  new MutationObserver(queueCheck).observe(document.body, {
    childList: true, subtree: true, attributes: true, attributeFilter: ['class'],
  });
  setInterval(checkShield, SAFETY_MS);
}
