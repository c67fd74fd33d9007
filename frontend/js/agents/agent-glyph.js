// The one set of agent state glyphs shared by the sidebar's agent rows, the pane tabs and the issue
// list. Colour marks the state only; the dots' colours come from the style sheet.
import { el } from '../core/dom.js';

export const AGENT_GLYPHS = Object.freeze(['working', 'waiting', 'blocked', 'failed', 'interrupted', 'done', 'unverifiable', 'idle']);

const SVG = {
  working: '<svg viewBox="0 0 16 16" width="12" height="12"><circle cx="8" cy="8" r="6" fill="none" stroke="currentColor" stroke-width="2" stroke-dasharray="26 12" class="ag-spin"/></svg>',
  waiting: '<svg viewBox="0 0 16 16" width="12" height="12"><path d="M2 3h12v8H7l-3 3v-3H2z" fill="none" stroke="currentColor" stroke-width="1.4"/><path d="M6.6 5.6a1.5 1.5 0 1 1 2 1.4c-.5.2-.6.5-.6 1" fill="none" stroke="currentColor" stroke-width="1.2"/><circle cx="8" cy="9.4" r=".7" fill="currentColor"/></svg>',
  done: '<svg viewBox="0 0 16 16" width="12" height="12"><circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" stroke-width="1.4"/><path d="M5 8.2l2 2 4-4.4" fill="none" stroke="currentColor" stroke-width="1.6"/></svg>',
  unverifiable: '<svg viewBox="0 0 16 16" width="12" height="12"><circle cx="8" cy="8" r="6" fill="none" stroke="currentColor" stroke-width="1.4" stroke-dasharray="2.5 2.5"/></svg>',
};

// The glyph's markup (our own template); an unknown glyph is idle. The title is set through the
// DOM, so outside text never becomes markup.
export function agentGlyphHtml(glyph, title) {
  const g = AGENT_GLYPHS.includes(glyph) ? glyph : 'idle';
  const span = el('span', `agent-glyph agent-glyph-${g}`);
  if (SVG[g]) span.innerHTML = SVG[g];
  else span.append(el('span', 'agent-glyph-dot'));
  if (title !== undefined && title !== null && title !== '') span.title = String(title);
  return span.outerHTML;
}
