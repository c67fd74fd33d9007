import { test } from 'node:test';
import assert from 'node:assert/strict';
import { splitStreamBlocks, patchStreamTail } from '../../../../frontend/js/chat/stream.js';
import { createByteCache } from '../../../../frontend/js/chat/byte-cache.js';
import { lowestGrowth } from '../../support/growth.mjs';

const drawn = (text) => {
  const s = splitStreamBlocks(text);
  return { blocks: s.blocks, tail: patchStreamTail(s.tail, s) };
};

test('streaming text splits at blank lines and fences; a partial last line is never judged', () => {
  assert.deepEqual(splitStreamBlocks('para one\nstill\n\n**bol'), {
    blocks: ['para one\nstill'], tail: '**bol', fence: null, partial: true });
  // A finished line stays in the growing block until a blank line or a fence ends it.
  assert.deepEqual(splitStreamBlocks('a\n\nb\n'), { blocks: ['a'], tail: 'b', fence: null, partial: false });
  const open = splitStreamBlocks('x\n```py\nprint(1)\n');
  assert.deepEqual(open.blocks, ['x']);
  assert.equal(open.tail, '```py\nprint(1)');
  assert.deepEqual(open.fence, { marker: '```', lang: 'py' });
  const closed = splitStreamBlocks('```\na\n\nb\n```\nafter\n');
  assert.deepEqual([closed.blocks, closed.tail], [['```\na\n\nb\n```'], 'after']);
  assert.equal(splitStreamBlocks('a\r\nb\r\n').tail, 'a\nb');
});

test('the tail is prepared so that its partial line does not flicker', () => {
  const cases = [
    ['p\n\n**abc', '**abc**'],
    ['p\n\nab**', 'ab'],
    ['p\n\n`co', '`co`'],
    ['p\n\nx `', 'x '],
    ['p\n\n~~gone', '~~gone~~'],
    ['p\n\n*em', '*em*'],
    ['p\n\n2 * 3', '2 * 3'],
    ['p\n\nend*', 'end'],
    ['p\n\n-', ''],
    ['p\n\n12.', ''],
    ['p\n\n###', ''],
    ['p\n\n```py', ''],
    ['p\n\n``', ''],
    ['see [docs](http://x', 'see docs'],
    ['pic ![a](/tmp/', 'pic '],
    ['pic ![al', 'pic '],
    ['see [a](b) and [docs](http://x', 'see [a](b) and docs'],
    ['[[a](http://x', '[a'],
    ['[a](b c [d](e', '[a](b c d'],
    ['x ![a](b) ![c](d', 'x ![a](b) '],
    ['![a] ![b', '![a] '],
    ['| a | b |\n|--', '| a | b |'],
    ['```js\ncode\n``', '```js\ncode'],
    ['```js\ncode *x', '```js\ncode *x'],
    ['done line **x\n', 'done line **x'],   // a finished line's open marker is literal
  ];
  for (const [text, tail] of cases) assert.equal(drawn(text).tail, tail, JSON.stringify(text));
});

test('preparing the tail takes time in proportion to its last line, whatever it holds', () => {
  const tails = [
    ['[', (n) => '['.repeat(n)],
    ['![', (n) => '!['.repeat(n / 2)],
    ['[ then ]', (n) => '['.repeat(n) + ']x'],
    ['![ then ]', (n) => '!['.repeat(n / 2) + ']x'],
    ['[](', (n) => '[]('.repeat(n / 3) + ' '],
    ['[a](', (n) => '[a]('.repeat(n / 4)],
  ];
  const prepare = (text) => patchStreamTail(text, splitStreamBlocks(text));
  const slow = [];
  for (const [name, make] of tails) {
    const ratio = lowestGrowth(prepare, make, 2000, 3);
    if (!(ratio < 3)) slow.push(`${name}: twice the line took ${ratio.toFixed(1)} times as long`);
  }
  assert.deepEqual(slow, []);
});

test('the byte cache shares loads, keeps no missing answers and drops the least recently used', async () => {
  const cache = createByteCache(10);
  let loads = 0;
  const load = (b64) => async () => { loads += 1; return { base64: b64, mediaType: 'image/png' }; };
  const [a1, a2] = await Promise.all([cache.get('a', load('AAAA')), cache.get('a', load('AAAA'))]);
  assert.equal(a1, a2);
  assert.equal(loads, 1);
  await cache.get('m', async () => ({ missing: true, reason: 'not_found' }));
  assert.equal(cache.has('m'), false);
  await cache.get('b', load('BBBB'));
  await cache.get('a', load('AAAA'));       // a is now the most recent
  await cache.get('c', load('CCCC'));       // 12 > 10: b goes first
  assert.deepEqual(['a', 'b', 'c'].map((k) => cache.has(k)), [true, false, true]);
  assert.equal(cache.size, 8);
  await assert.rejects(cache.get('x', async () => { throw new Error('gone'); }));
  assert.equal(cache.has('x'), false);
});
