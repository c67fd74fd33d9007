// A preview's colour scheme on the scripted bridge and the fake clock: a surface without a choice of
// its own follows the application's theme; choosing one stores it (dropping the older `dark` flag),
// applies it, and reloads a loaded page 60 ms later only when the effective theme changed (some
// sites read the scheme only at load); a surface disposed before then reloads nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ViewHarness } from './harness.mjs';

const CLOCK = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '../support/fake_clock.mjs'), 'utf8');

let view;
before(async () => {
  view = await ViewHarness.start();
  await view.open('/__test__/blank.html', {
    debug_log: null, preview_control: null, preview_info: null, preview_sync: null, preview_close: null, window_set_bg: null,
  });
  await view.run(`
    localStorage.setItem('hvn.theme', 'light');
    window.__theme = await import('/js/theme/theme.js');
    window.__pv = await import('/js/preview/preview-surface.js');
    const real = window.setTimeout;
    window.setImmediate = (fn) => real(fn, 0);
    const url = URL.createObjectURL(new Blob([args[0]], { type: 'text/javascript' }));
    window.__clock = (await import(url)).installFakeClock();
    // A standalone preview pane of this computer, loaded; its record as the layout keeps it.
    window.__patches = [];
    window.__make = (node) => {
      const pane = { node, ctx: { isLocal: true }, _leafOp: (op, patch) => window.__patches.push([op, patch]) };
      return new window.__pv.PreviewSurface(pane, node);
    };
    return true;`, [CLOCK]);
});
after(async () => { if (view) await view.stop(); });

// The preview controls sent since the last call, after `ms` of the fake clock.
async function controlsAfter(ms) {
  return view.run(`await window.__clock.tick(args[0]);
    const sent = window.__fake.calls.filter((c) => c.cmd === 'preview_control').map((c) => c.args.action);
    window.__fake.calls.length = 0;
    return sent;`, [ms]);
}

test('choosing a theme applies it and reloads a loaded page 60 ms later only when the effective theme changed', async () => {
  await view.run(`window.__s = window.__make({ id: 'p1', tid: 't1', kind: 'preview', url: 'http://localhost:3000/', dark: true });
    return true;`);
  // The older flag reads as "dark".
  assert.equal(await view.run('return window.__s.effectiveTheme();'), 'dark');
  await controlsAfter(1000);
  const cases = [
    ['light', ['theme_light'], ['reload']],
    ['light', ['theme_light'], []],
    ['system', ['theme_system'], ['reload']],
    ['dark', ['theme_dark'], ['reload']],
  ];
  for (const [theme, at, later] of cases) {
    await view.run('window.__patches.length = 0; window.__s.chooseTheme(args[0]); return true;', [theme]);
    assert.deepEqual(await controlsAfter(59), at, theme);
    assert.deepEqual(await controlsAfter(1), later, `${theme}: 60 ms later`);
    // (The patch drops the older flag by setting it undefined, which arrives here as null.)
    assert.deepEqual(await view.run('return window.__patches;'), [['patchLeaf', { theme, dark: null }]], theme);
  }
});

test('without a choice the surface follows the application\'s theme; with one it keeps its own', async () => {
  await view.run(`window.__s.dispose(); window.__s = window.__make({ id: 'p2', tid: 't2', kind: 'preview', url: 'http://localhost:3000/' });
    return true;`);
  await controlsAfter(1000);
  assert.equal(await view.run('return window.__s.effectiveTheme();'), 'light');
  await view.run(`window.__theme.setThemeMode('dark'); return true;`);
  assert.deepEqual(await controlsAfter(100), ['theme_dark'], 'applied, never reloaded');
  // Following the application: choosing what it already shows reloads nothing.
  await view.run(`window.__s.chooseTheme('dark'); return true;`);
  assert.deepEqual(await controlsAfter(100), ['theme_dark']);
  await view.run(`window.__theme.setThemeMode('light'); return true;`);
  assert.deepEqual(await controlsAfter(100), [], 'its own choice stays');
});

test('a surface disposed before the reload reloads nothing', async () => {
  await view.run(`window.__s.chooseTheme('light'); window.__s.dispose(); return true;`);
  assert.deepEqual((await controlsAfter(1000)).filter((a) => a === 'reload'), []);
});
