// Where a developer-tools page sends its messages: inside a pane's frame to the main window that
// holds the frame, in a separate window as the framework event `hvn-dt-out-<pane>`. A tools window's
// relay emits only its own pane's event, so the main window knows the pane from the event alone.
// The tools parse what the inspected page sends them, so they run on an origin of their own on
// the app's scheme (`devtools`), apart from the app's pages (`app`): nothing in them can reach
// the main window or its bridge, and they speak with it only through messages.
import { emitEvent, onEvent } from '../core/api.js';

export const dtOutEvent = (pv) => 'hvn-dt-out-' + pv;
export const dtInEvent = (pv) => 'hvn-dt-in-' + pv;

export const APP_HOST = 'app';
export const TOOLS_HOST = 'devtools';
// The origin of a host of the page's own scheme ("halvane://devtools").
export const originOn = (host, loc = globalThis.location) => `${loc.protocol}//${host}`;

// The page's query: `win` "1" marks the separate window, `pv` names the inspected pane, `lang`
// the language the main window shows (the tools' origin keeps no settings of the app's).
export function frameParams(search = globalThis.location.search) {
  const q = new URLSearchParams(search);
  return { inWindow: q.get('win') === '1', pv: q.get('pv') || '', lang: q.get('lang') || '' };
}

export function makePoster({ inWindow, pv }) {
  if (inWindow) {
    return (kind, fields = {}) => { emitEvent(dtOutEvent(pv), { ...fields, __hvnDt: kind }).catch(() => {}); };
  }
  // Only the app's page (the main window holding the frame) may read these.
  const target = originOn(APP_HOST);
  return (kind, fields = {}) => {
    try {
      globalThis.parent.postMessage({ ...fields, __hvnDt: kind }, target);
    } catch { /* no parent to tell */ }
  };
}

// Messages for the tools: in the separate window the event `hvn-dt-in-<pv>`; inside a pane's
// frame messages {__hvnDtIn: text} that the app's page holding the frame posts.
export function onToolsInput({ inWindow, pv }, cb) {
  if (inWindow) return onEvent(dtInEvent(pv), cb);
  const app = originOn(APP_HOST);
  globalThis.addEventListener('message', (e) => {
    if (e.source !== globalThis.parent || e.origin !== app) return;
    const m = e.data;
    if (m && typeof m === 'object' && typeof m.__hvnDtIn === 'string') cb(m.__hvnDtIn);
  });
  return Promise.resolve(() => {});
}
