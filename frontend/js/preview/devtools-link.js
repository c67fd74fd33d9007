// Where a developer-tools page sends its messages: inside a pane's frame to the main window that
// holds the frame, in a separate window as the framework event `hvn-dt-out` (with the pane id).
import { emitEvent, onEvent } from '../core/api.js';

export const DT_OUT = 'hvn-dt-out';
export const dtInEvent = (pv) => 'hvn-dt-in-' + pv;

// The page's query: `win` "1" marks the separate window, `pv` names the inspected pane.
export function frameParams(search = globalThis.location.search) {
  const q = new URLSearchParams(search);
  return { inWindow: q.get('win') === '1', pv: q.get('pv') || '' };
}

export function makePoster({ inWindow, pv }) {
  if (inWindow) {
    return (kind, fields = {}) => { emitEvent(DT_OUT, { ...fields, __hvnDt: kind, pv }).catch(() => {}); };
  }
  // Only a page of our own origin (the main window holding the frame) may read these.
  const origin = globalThis.location.origin;
  const target = origin && origin !== 'null' ? origin : '*';
  return (kind, fields = {}) => {
    try {
      globalThis.parent.postMessage({ ...fields, __hvnDt: kind }, target);
    } catch { /* no parent to tell */ }
  };
}

// In the separate window, messages for the tools arrive as `hvn-dt-in-<pv>`.
export function onToolsInput(pv, cb) {
  return onEvent(dtInEvent(pv), cb);
}
