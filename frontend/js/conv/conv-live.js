// What all conversation views share: the living views that pushed `conv_event` frames go to,
// whether the realtime channel is up, and the card renderer that the approval cards register (so
// that a view draws cards without importing them).
//
//   const remove = registerConvView({ onConvEvent(frame) {}, onConvChannel(up) {}, refreshCards() {} });
//   installConvLive({ registerPushHandler, configureUiChannel });   // once, by the entry module
import { reportFailure } from '../core/report.js';

const views = new Set();
const channel = { up: true, downAt: null };
let cardRenderer = null;

export function registerConvView(view) {
  views.add(view);
  return () => views.delete(view);
}

// Hands a pushed frame to every living view; one view's failure does not stop the others.
export function applyConvEvent(frame) {
  for (const v of Array.from(views)) {
    try {
      v.onConvEvent?.(frame);
    } catch (e) {
      reportFailure('conv: a view failed on a pushed frame', e);
    }
  }
}

// The realtime channel opened (true) or closed (false). Views redraw their connection line and,
// when it is back, catch up (the live relay keeps no buffer).
export function setConvChannel(up, now = Date.now()) {
  const was = channel.up;
  channel.up = !!up;
  if (!channel.up && was) channel.downAt = now;
  if (channel.up) channel.downAt = null;
  for (const v of Array.from(views)) {
    try {
      v.onConvChannel?.(channel.up);
    } catch (e) {
      reportFailure('conv: a view failed on the channel state', e);
    }
  }
}

// {up, downAt}: assumed up until it is known to be down.
export function convChannelState() {
  return { up: channel.up, downAt: channel.downAt };
}

// Every render: the views redraw their card slots from the store's rows as they are now.
export function refreshCardSlots() {
  for (const v of Array.from(views)) {
    try {
      v.refreshCards?.();
    } catch (e) {
      reportFailure('conv: a view failed to refresh its cards', e);
    }
  }
}

export function setCardRenderer(fn) {
  cardRenderer = typeof fn === 'function' ? fn : null;
}

// The registered renderer `(host, rows) → {update(rows), dispose()}`, or null.
export function getCardRenderer() {
  return cardRenderer;
}

let installed = false;

// Wires the realtime channel's frames and its up and down hook to the views.
export function installConvLive({ registerPushHandler, configureUiChannel }) {
  if (installed) return;
  installed = true;
  registerPushHandler('conv_event', (frame) => applyConvEvent(frame));
  configureUiChannel({ convChannel: (up) => setConvChannel(up) });
}
