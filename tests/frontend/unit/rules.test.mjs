// Rules every front-end module keeps, checked over the source tree.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

const FRONTEND = path.resolve(new URL('../../../frontend', import.meta.url).pathname);

function sources(dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...sources(p));
    else if (/\.(m?js|html)$/.test(e.name)) out.push(p);
  }
  return out;
}

test('only the api module touches the bridge object', () => {
  const touching = sources(FRONTEND)
    .filter((p) => fs.readFileSync(p, 'utf8').includes('__HALVANE__'))
    .map((p) => path.relative(FRONTEND, p));
  assert.deepEqual(touching, ['js/core/api.js']);
});
