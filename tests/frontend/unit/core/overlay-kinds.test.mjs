// The list of overlay kinds, against what the views and the style sheets actually draw: every class
// that floats over the page (a fixed box, or an absolute one on the pop-up layers and above) and
// that a view puts on an element is a listed overlay or is named below as drawn otherwise; every
// listed class is still drawn by a view; the shield's selector matches each kind while open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { OVERLAY, OVERLAY_KINDS, OVERLAY_SELECTOR } from '../../../../frontend/js/core/overlay-kinds.js';

const ROOT = path.resolve(new URL('../../../..', import.meta.url).pathname);
const FRONT = path.join(ROOT, 'frontend');

// Floating classes that are no overlay of their own, each with the reason.
const NOT_OVERLAYS = {
  'update-banner': 'a banner in a corner, kept while the user works',
  'pv-toast': 'a passing note', 'wv-toast': 'a passing note', 'tk-toast': 'a passing note',
  'ide-toast': 'a passing note', 'hvn-toast': 'a passing note', 'prefix-hint': 'a passing note',
  'ide-drag-ghost': 'follows the pointer during a drag (the drag itself shields)',
  'wv-drag-ghost': 'follows the pointer during a drag (the drag overlay shields)',
  'wv-drop-box': 'a mark under the drag overlay', 'wv-drop-line': 'a mark under the drag overlay',
  'st-dd-list': 'a list inside the settings window',
  'cc-menu': 'marked as a conversation pop-up while open', 'cc-palette': 'marked as a conversation pop-up while open',
  'cv-menu': 'drawn with the conversation pop-up class',
  'cr-lightbox': 'drawn with the light box class',
  'sb-notif-panel': 'drawn with the notification panel class',
  'ide-menu': 'drawn with the menu class', 'iss-menu': 'drawn with the menu class',
  'settings-place': 'the settings window\'s place; its backdrop is the listed overlay',
  'modal': 'the box inside a modal backdrop',
};

function files(dir, ext) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((d) => {
    const p = path.join(dir, d.name);
    if (d.isDirectory()) return d.name === 'i18n' ? [] : files(p, ext);
    return p.endsWith(ext) ? [p] : [];
  });
}

// Classes whose rules float over the page.
function floatingClasses() {
  const found = new Set();
  for (const file of [path.join(FRONT, 'styles.css'), ...files(path.join(FRONT, 'styles'), '.css')]) {
    const css = fs.readFileSync(file, 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
    for (const [, selectors, body] of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
      const floats = /position:\s*fixed/.test(body) ||
        (/position:\s*absolute/.test(body) && /z-index:\s*var\(--z-(popover|sheet|modal|palette|gate)\b/.test(body));
      if (!floats) continue;
      for (const sel of selectors.split(',')) {
        // The class of the element the rule places: the last compound's first class.
        const last = sel.trim().split(/[\s>+~]+/).pop();
        const cls = /\.([\w-]+)/.exec(last);
        if (cls) found.add(cls[1]);
      }
    }
  }
  return found;
}

// Every word of every string literal of the page's sources (our modules and the page itself),
// with the names taken from the overlay list spelled out.
function drawnWords() {
  const words = new Map();  // word -> first file
  const sources = [...files(path.join(FRONT, 'js'), '.js'), path.join(FRONT, 'index.html')]
    .filter((f) => !f.endsWith(path.join('core', 'overlay-kinds.js')));
  for (const file of sources) {
    let text = fs.readFileSync(file, 'utf8');
    text = text.replace(/\$\{OVERLAY\.(\w+)\}/g, (_, n) => OVERLAY[n] ?? '').replace(/OVERLAY\.(\w+)/g, (_, n) => `'${OVERLAY[n]}'`);
    for (const [, , body] of text.matchAll(/(['"`])((?:\\.|(?!\1)[^\\\n])*)\1/g)) {
      for (const w of body.split(/[\s.]+/)) if (/^[a-z][\w-]*$/.test(w) && !words.has(w)) words.set(w, path.relative(ROOT, file));
    }
    for (const [, list] of text.matchAll(/class="([^"]*)"/g)) {
      for (const w of list.split(/\s+/)) if (w && !words.has(w)) words.set(w, path.relative(ROOT, file));
    }
  }
  return words;
}

test('every floating class a view draws is a listed overlay or named as drawn otherwise', () => {
  const floating = floatingClasses();
  const drawn = drawnWords();
  const listed = new Set(OVERLAY_KINDS.map((k) => k.cls));
  assert.ok(floating.size > 20, 'the style sheets were read');
  const missing = [...floating].filter((c) => drawn.has(c) && !listed.has(c) && !Object.hasOwn(NOT_OVERLAYS, c))
    .map((c) => `${c} (${drawn.get(c)})`);
  assert.deepEqual(missing, [], 'overlays the shield does not know');
});

test('every listed overlay is still drawn by a view, and the exceptions still exist', () => {
  const drawn = drawnWords();
  assert.deepEqual(OVERLAY_KINDS.filter((k) => !drawn.has(k.cls)).map((k) => k.cls), [], 'listed but drawn by no view');
  const floating = floatingClasses();
  assert.deepEqual(Object.keys(NOT_OVERLAYS).filter((c) => !drawn.has(c) && !floating.has(c)), [], 'stale exceptions');
  // Names and classes are each used once.
  assert.equal(new Set(OVERLAY_KINDS.map((k) => k.name)).size, OVERLAY_KINDS.length);
  assert.equal(new Set(OVERLAY_KINDS.map((k) => k.cls)).size, OVERLAY_KINDS.length);
});

test('the shield selector is every kind\'s open selector, each naming its own class', () => {
  const parts = OVERLAY_SELECTOR.split(', ');
  assert.deepEqual(parts, OVERLAY_KINDS.map((k) => k.open));
  for (const k of OVERLAY_KINDS) assert.match(k.open, new RegExp(`\\.${k.cls}(?![\\w-])`), k.name);
});
