// The preview toolbar's address field: a click selects the whole address right after the engine
// placed the caret, so typing replaces it. Keys pressed before that select ran (a fast typist, a
// loaded machine) must not be lost: the first one takes the select at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

let view;
before(async () => {
  view = await ViewHarness.start();
  await view.open('/__test__/blank.html', { debug_log: null });
  await view.trackListeners();
});
after(async () => { if (view) await view.stop(); });

test('keys typed before the pending select-all ran replace the address, none lost; the bar disposes clean', async () => {
  // (Modules listen on their own once imported: only what the bar adds counts.)
  await view.run(`await import('/js/preview/preview-bar.js'); return true;`);
  await view.markListeners();
  await view.run(`
    const { makePreviewBar } = await import('/js/preview/preview-bar.js');
    window.__navs = [];
    window.__bar = makePreviewBar({ getId: () => 'pv-t', getCtx: () => ({ isLocal: true }), initialUrl: 'http://old.example/page',
      onNavigate: (u) => window.__navs.push(u), menuRows: () => [] });
    document.body.append(window.__bar.el);
    // Zero-delay timers wait until the test lets them run: the select-all stays pending while the
    // keys arrive, as it does when the page is busy.
    const realSet = window.setTimeout;
    const realClear = window.clearTimeout;
    const held = new Map();
    let next = 1;
    window.__held = held;
    window.setTimeout = (fn, ms, ...a) => {
      if (ms) return realSet(fn, ms, ...a);
      const id = 'h' + next++;
      held.set(id, () => fn(...a));
      return id;
    };
    window.clearTimeout = (id) => (held.delete(id) ? undefined : realClear(id));
    window.__release = () => {
      window.setTimeout = realSet;
      window.clearTimeout = realClear;
      const fns = [...held.values()];
      held.clear();
      for (const fn of fns) fn();
    };
    return true;`);
  await view.clickOn('.pv-url');
  assert.equal(await view.execute('return document.activeElement === document.querySelector(".pv-url") && window.__held.size > 0;'), true,
    'the field has the keyboard and its select-all waits');
  await view.keys('loc');
  await view.execute('window.__release();');
  await view.keys('alhost:3000');
  assert.equal(await view.execute('return document.querySelector(".pv-url").value;'), 'localhost:3000');
  await view.keys(['\uE007']);
  await view.waitFor(() => view.execute('return window.__navs.length === 1;'), 5000);
  assert.deepEqual(await view.execute('return window.__navs;'), ['http://localhost:3000']);

  await view.execute('window.__bar.dispose();');
  const left = await view.leftovers();
  assert.deepEqual(left, { listeners: [], bodyChildren: [] });
});
