// The agent state glyphs the sidebar, the pane tabs and the issue list share: each known glyph is
// its own drawing (a ring, a bubble, a check, a dashed ring) or a dot the style sheet colours; an
// unknown one is the idle dot; a title is a tooltip and stays text, whatever it holds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

let view;
before(async () => {
  view = await ViewHarness.start();
  await view.open('/__test__/blank.html', { debug_log: null });
});
after(async () => { if (view) await view.stop(); });

test('glyphs by state, unknown ones idle, titles as text', async () => {
  const got = await view.run(`
    const { agentGlyphHtml, AGENT_GLYPHS } = await import('/js/agents/agent-glyph.js');
    const read = (glyph, title) => {
      const box = document.createElement('div');
      box.innerHTML = agentGlyphHtml(glyph, title);
      const g = box.firstElementChild;
      return { n: box.children.length, cls: g.className, title: g.getAttribute('title'),
        drawing: g.querySelector('svg') ? 'svg' : g.querySelector('.agent-glyph-dot') ? 'dot' : 'none',
        spin: !!g.querySelector('.ag-spin'), inner: g.querySelectorAll('img, script, b').length };
    };
    return { all: AGENT_GLYPHS, glyphs: args[0].map(([g, t]) => read(g, t)) };`,
  [[['working'], ['waiting'], ['done'], ['unverifiable'], ['blocked'], ['failed'], ['interrupted'], ['idle'],
    ['thinking'], [null], ['__proto__'],
    ['working', 'Fix <b>login</b> "now" <img src=x onerror=alert(1)>'], ['done', ''], ['idle', 0]]]);
  assert.deepEqual(got.all, ['working', 'waiting', 'blocked', 'failed', 'interrupted', 'done', 'unverifiable', 'idle']);
  const row = (g, drawing, title = null, spin = false) => ({ n: 1, cls: `agent-glyph agent-glyph-${g}`, title, drawing, spin, inner: 0 });
  assert.deepEqual(got.glyphs, [
    row('working', 'svg', null, true), row('waiting', 'svg'), row('done', 'svg'), row('unverifiable', 'svg'),
    row('blocked', 'dot'), row('failed', 'dot'), row('interrupted', 'dot'), row('idle', 'dot'),
    // Unknown states are idle.
    row('idle', 'dot'), row('idle', 'dot'), row('idle', 'dot'),
    row('working', 'svg', 'Fix <b>login</b> "now" <img src=x onerror=alert(1)>', true),
    row('done', 'svg'), row('idle', 'dot', '0'),
  ]);
});
