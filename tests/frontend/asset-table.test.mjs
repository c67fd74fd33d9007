// The built asset table (read back from the build's index and Brotli blob): every published file
// vendor/assets.txt names is in it, and every file the pages, sheets and modules reference
// (script and link addresses, @import and url(), static and literal dynamic imports) resolves in
// it, so a renamed or left-out file shows here rather than as a blank view in the app.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const ROOT = path.resolve(new URL('../..', import.meta.url).pathname);
const TABLE_DIR = process.env.HVN_ASSET_TABLE_DIR || path.join(ROOT, 'build/src/frontend');

function unquote(s) {
  return s.replace(/\\([0-7]{3}|.)/g, (_, e) => (e.length === 3 ? String.fromCharCode(parseInt(e, 8)) : e));
}

// key -> bytes (Buffer), decompressed from the generated index and blob.
function readTable() {
  const index = fs.readFileSync(path.join(TABLE_DIR, 'asset_table.cpp'), 'latin1');
  const blob = fs.readFileSync(path.join(TABLE_DIR, 'asset_blob.bin'));
  const table = new Map();
  for (const [, key, offset, length] of index.matchAll(/^ {4}\{"((?:[^"\\]|\\.)*)", (\d+)u, (\d+)u, \d+u\},$/gm)) {
    const bytes = zlib.brotliDecompressSync(blob.subarray(Number(offset), Number(offset) + Number(length)));
    table.set(Buffer.from(unquote(key), 'latin1').toString('utf8'), bytes);
  }
  return table;
}

const table = readTable();

function manifestLines() {
  return fs.readFileSync(path.join(ROOT, 'vendor/assets.txt'), 'utf8').split('\n')
    .map((l) => l.trim().split(/\s+/)).filter(([key, rel]) => key && key.startsWith('/') && rel);
}

// The import map of the main page: bare prefix -> key prefix.
function importMap() {
  const html = table.get('/index.html').toString('utf8');
  const m = /<script type="importmap">([\s\S]*?)<\/script>/.exec(html);
  return m ? JSON.parse(m[1]).imports : {};
}

const SKIP = /^(?:[a-z][a-z0-9+.-]*:|#|\/\/)/i;  // a scheme, a fragment or another host

// The references of one asset: [text, kind].
function references(key, text) {
  const out = [];
  const add = (re, kind) => { for (const m of text.matchAll(re)) out.push([m[1], kind]); };
  if (key.endsWith('.html')) {
    add(/<script\b[^>]*\bsrc\s*=\s*["']([^"']+)["']/gi, 'src');
    add(/<link\b[^>]*\bhref\s*=\s*["']([^"']+)["']/gi, 'href');
  } else if (key.endsWith('.css')) {
    add(/@import\s+(?:url\(\s*)?["']?([^"')\s;]+)/g, '@import');
    add(/url\(\s*["']?([^"')]+?)["']?\s*\)/g, 'url()');
  } else if (/\.m?js$/.test(key)) {
    // Comments hold example imports; a published library's literal dynamic imports sit behind
    // conditions of other hosts (node, other entry pages), so only our own are followed.
    text = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
    add(/(?:^|[;\s}])(?:import|export)\b[\w\s{},*$]*?\bfrom\s*["']([\w@$./-]+)["']/g, 'import');
    add(/(?:^|[;\s}])import\s*["']([\w@$./-]+)["']/g, 'import');
    if (!key.startsWith('/vendor/')) add(/\bimport\(\s*["']([\w@$./-]+)["']\s*\)/g, 'import()');
  }
  return out.filter(([ref]) => ref && !SKIP.test(ref) && !ref.includes('${'));
}

// A module's bare specifier goes through the import map; every other address is relative.
function resolve(from, ref, map, kind = 'import') {
  if (kind.startsWith('import') && !ref.startsWith('.') && !ref.startsWith('/')) {
    const prefix = Object.keys(map).find((p) => (p.endsWith('/') ? ref.startsWith(p) : ref === p));
    if (prefix === undefined) return null;
    ref = map[prefix] + ref.slice(prefix.length);
  }
  const url = new URL(ref, 'http://app' + from);
  return decodeURIComponent(url.pathname);
}

test('the built table holds every published file of the manifest and every built asset', () => {
  assert.ok(table.size > 0, `no asset table under ${TABLE_DIR} (build first)`);
  const missing = [];
  for (const [key] of manifestLines()) {
    const found = key.endsWith('/') ? [...table.keys()].some((k) => k.startsWith(key)) : table.has(key);
    if (!found) missing.push(key);
  }
  // The assets made at build time, each in the place its users load it from.
  for (const key of ['/vendor/issue-editor/tiptap.js', '/fonts/fonts.css', '/js/fileicons-data.js',
    '/vendor/chii/front_end/chii_app.html', '/vendor/chii/front_end/third_party/polyfill/customElement.js',
    '/vendor/chobitsu/chobitsu.js']) {
    if (!table.has(key)) missing.push(key);
  }
  assert.deepEqual(missing, []);
});

test('every file a page, sheet or module references resolves in the built table', () => {
  const map = importMap();
  const broken = [];
  let checked = 0;
  for (const [key, bytes] of table) {
    if (!/\.(?:html|css|m?js)$/.test(key)) continue;
    for (const [ref, kind] of references(key, bytes.toString('utf8'))) {
      const target = resolve(key, ref, map, kind);
      checked++;
      if (target === null || !table.has(target)) broken.push(`${key}: ${kind} ${ref}`);
    }
  }
  assert.deepEqual(broken, []);
  assert.ok(checked > 1000, `only ${checked} references found`);
});

test('the reference scan sees each form it checks', () => {
  const refs = (key, text) => references(key, text).map(([r]) => r);
  assert.deepEqual(refs('/a.html', '<script defer src="vendor/x.js"></script><link rel="stylesheet" href="s.css">'),
    ['vendor/x.js', 's.css']);
  assert.deepEqual(refs('/a.css', '@import url("fonts/f.css");\n@import "b.css";\n' +
    '@font-face { src: url("f.woff2") format("woff2"); } .x { background: url(data:image/png;base64,AA) }'),
  ['fonts/f.css', 'b.css', 'fonts/f.css', 'f.woff2']);
  const js = 'import*as e from"../../core/c.js";import"./side.js";export { x } from \'./x.js\';\n' +
    '// import { y } from "./example.js";\n/* import { z } from "./doc.js"; */ const q = "import",6:"x";\n' +
    'const m = await import("/js/lazy.js"); import(`./${name}.js`);';
  assert.deepEqual(refs('/js/a.js', js), ['../../core/c.js', './x.js', './side.js', '/js/lazy.js']);
  assert.deepEqual(refs('/vendor/lib/a.js', js), ['../../core/c.js', './x.js', './side.js']);
  assert.equal(resolve('/js/a.js', '@noble/hashes/sha2.js', { '@noble/hashes/': '/vendor/noble/hashes/' }),
    '/vendor/noble/hashes/sha2.js');
  assert.equal(resolve('/js/a.js', 'left-pad', {}), null);
});
