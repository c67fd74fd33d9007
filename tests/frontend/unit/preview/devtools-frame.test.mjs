import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { FRONT_END, prepareToolsPage } from '../../../../frontend/js/preview/devtools-frame.js';
import { frameParams } from '../../../../frontend/js/preview/devtools-link.js';

const toolsPage = fs.readFileSync(new URL('../../../../vendor/node_modules/chii/public/front_end/chii_app.html',
  import.meta.url), 'utf8');

test("the tools' page gets base, bridge and polyfill after its charset, before its own scripts", () => {
  const out = prepareToolsPage(toolsPage);
  const charset = out.indexOf('<meta charset="utf-8">');
  const base = out.indexOf(`<base href="${FRONT_END}">`);
  const bridge = out.indexOf('<script type="module" src="/js/preview/devtools-bridge.js"></script>');
  const polyfill = out.indexOf('<script src="./third_party/polyfill/customElement.js"></script>');
  const entry = out.indexOf('entrypoints/chii_app/chii_app.js');
  assert.ok(charset >= 0 && charset < base && base < bridge && bridge < polyfill && polyfill < entry,
    [charset, base, bridge, polyfill, entry].join(' '));
  // The front end's own Safari check no longer adds the polyfill a second time.
  assert.match(out, /const isSafari = false;/);
  assert.equal(out.split('customElement.js').length - 1, 2);  // ours, and the disabled branch
});

test('the query tells the separate window from the frame in a pane, and the language of the app', () => {
  const table = [
    ['?ws=hvn&can_dock=true&win=1&pv=p1', { inWindow: true, pv: 'p1', lang: '' }],
    ['?ws=hvn&can_dock=true&win=1&pv=%EB%AF%B8%20x', { inWindow: true, pv: '미 x', lang: '' }],
    ['?ws=hvn&can_dock=true&lang=de', { inWindow: false, pv: '', lang: 'de' }],
    ['?win=0&pv=p1', { inWindow: false, pv: 'p1', lang: '' }],
  ];
  for (const [search, want] of table) assert.deepEqual(frameParams(search), want, search);
});
