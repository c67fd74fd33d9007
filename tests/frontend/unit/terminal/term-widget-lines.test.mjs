// The widget's changes to the emulator's per-line habits (lines copied into a full scrollback,
// events fired) keep what the emulator shows and calls exactly as it was.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { Terminal } = require('../../../../vendor/node_modules/@xterm/xterm/lib/xterm.js');
globalThis.Terminal = Terminal;
// The fit add-on measures a page; here no terminal is drawn.
globalThis.FitAddon = { FitAddon: class { activate() {} dispose() {} } };

// Taken before the widget changes the emulator's types, which every terminal shares.
const plain = new Terminal({ cols: 20, rows: 4, scrollback: 8, allowProposedApi: true });
const originalFire = Object.getPrototypeOf(plain._core._bufferService._onScroll).fire;
const { createTermWidget } = await import('../../../../frontend/js/terminal/term-widget.js');

const write = (term, data) => new Promise((resolve) => term.write(data, resolve));

// Every line of the buffer: its text, and each cell's colours and attributes.
function lines(term) {
  const b = term.buffer.active;
  const out = [];
  const cell = b.getNullCell();
  for (let y = 0; y < b.length; y++) {
    const line = b.getLine(y);
    const cells = [];
    for (let x = 0; x < line.length; x++) {
      line.getCell(x, cell);
      cells.push([cell.getChars(), cell.getWidth(), cell.getFgColor(), cell.getBgColor(), cell.isBold(), cell.isUnderline(), cell.getUnderlineStyle?.()]);
    }
    out.push([line.isWrapped, line.translateToString(true), JSON.stringify(cells)]);
  }
  return out;
}

// Short lines, colours, a curly underline (an extended attribute), combining marks, wide
// characters and wrapped lines, scrolled many times through a small full scrollback.
const BLOCK = [
  'x'.repeat(47) + '\r\n',
  ...Array.from({ length: 9 }, (_, i) => `${i}\r\n`),
  '\x1b[31mred\x1b[0m plain \x1b[1;44mbold on blue\x1b[0m\r\n',
  '\x1b[4:3mcurly\x1b[0m e\u0301 a\u0308 \u4e2d\u6587 wide\r\n',
  '\x1b[4:3mlast\x1b[0m \u00e9\u0301\r\n',
].join('');
const OUTPUT = Array.from({ length: 30 }, (_, i) => `y ${i}\r\n`).join('') + BLOCK + BLOCK + BLOCK;

test('lines scrolled into a full scrollback read as the emulator left them', async () => {
  await write(plain, OUTPUT);
  const expected = lines(plain);
  const { term } = createTermWidget({ fontSize: 13, fontFamily: 'monospace', scrollback: 8 });
  term.resize(20, 4);
  await write(term, OUTPUT);
  assert.deepEqual(lines(term), expected);
  assert.equal(Object.getPrototypeOf(term._core.buffer.lines.get(0)).copyFrom.keepsEmptyMaps, true);
});

// A fresh emitter of the emulator's type whose listeners log; `fire` is the round to run.
function emitterLog(fire, build) {
  const { term } = createTermWidget({ fontSize: 13, fontFamily: 'monospace' });
  const Emitter = term._core._bufferService._onScroll.constructor;
  const e = new Emitter();
  const log = [];
  build(e, log, fire);
  let thrown = null;
  try {
    fire.call(e, 1, 2);
  } catch (err) {
    thrown = err.message;
  }
  try {
    fire.call(e, 3, 4);
  } catch (err) {
    thrown = (thrown ? thrown + ',' : '') + err.message;
  }
  return { log, thrown };
}

test('an event reaches its listeners as the emulator calls them, whatever they do meanwhile', () => {
  const cases = {
    'no listener': () => {},
    'one listener': (e, log) => e.event((a, b) => log.push(['one', a, b])),
    'three listeners': (e, log) => ['a', 'b', 'c'].forEach((n) => e.event((a) => log.push([n, a]))),
    'a listener removes itself and the next': (e, log) => {
      let second = null;
      const first = e.event((a) => { log.push(['first', a]); first.dispose(); second.dispose(); });
      second = e.event((a) => log.push(['second', a]));
      e.event((a) => log.push(['third', a]));
    },
    'a listener adds another': (e, log) => {
      e.event((a) => { log.push(['adder', a]); e.event((x) => log.push(['added', x])); });
      e.event((a) => log.push(['other', a]));
    },
    'a listener fires the same event again': (e, log, fire) => {
      let depth = 0;
      e.event((a) => { log.push(['outer', a, depth]); if (depth++ === 0) fire.call(e, a + 10); });
      e.event((a) => log.push(['inner', a]));
    },
    'a listener throws': (e, log) => {
      e.event((a) => log.push(['before', a]));
      e.event((a) => { throw new Error(`boom ${a}`); });
      e.event((a) => log.push(['after', a]));
    },
  };
  for (const [name, build] of Object.entries(cases)) {
    const patched = Object.getPrototypeOf(createTermWidget({ fontSize: 13, fontFamily: 'monospace' }).term._core._bufferService._onScroll).fire;
    assert.equal(patched.withoutCopies, true, name);
    assert.deepEqual(emitterLog(patched, build), emitterLog(originalFire, build), name);
  }
});
