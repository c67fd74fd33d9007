// Key presses a terminal needs, as the bytes the common terminals send, in normal and in
// application-cursor mode; keys that type text or belong to the application give nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keyBytes, typedChar } from '../../../../frontend/js/terminal/key-bytes.js';

// [key, modifiers ("c" Ctrl, "a" Alt, "s" Shift, "m" Meta), normal, application cursor]
const CASES = [
  ['ArrowUp', '', '\x1b[A', '\x1bOA'],
  ['ArrowDown', '', '\x1b[B', '\x1bOB'],
  ['Home', '', '\x1b[H', '\x1bOH'],
  ['End', '', '\x1b[F', '\x1bOF'],
  ['ArrowLeft', 'c', '\x1b[1;5D', '\x1b[1;5D'],
  ['ArrowRight', 'c', '\x1b[1;5C', '\x1b[1;5C'],
  ['ArrowUp', 's', '\x1b[1;2A', '\x1b[1;2A'],
  ['End', 'cs', '\x1b[1;6F', '\x1b[1;6F'],
  ['ArrowLeft', 'a', '\x1bb', '\x1bb'],
  ['ArrowRight', 'a', '\x1bf', '\x1bf'],
  ['F1', '', '\x1bOP', '\x1bOP'],
  ['F4', 's', '\x1b[1;2S', '\x1b[1;2S'],
  ['F5', '', '\x1b[15~', '\x1b[15~'],
  ['F5', 'c', '\x1b[15;5~', '\x1b[15;5~'],
  ['F10', '', '\x1b[21~', '\x1b[21~'],
  ['F12', 'a', '\x1b[24;3~', '\x1b[24;3~'],
  ['Insert', '', '\x1b[2~', '\x1b[2~'],
  ['Insert', 's', null, null],
  ['Delete', '', '\x1b[3~', '\x1b[3~'],
  ['Delete', 'c', '\x1b[3;5~', '\x1b[3;5~'],
  ['PageUp', '', '\x1b[5~', '\x1b[5~'],
  ['PageDown', 'a', '\x1b[6;3~', '\x1b[6;3~'],
  ['b', 'a', '\x1bb', '\x1bb'],
  ['f', 'a', '\x1bf', '\x1bf'],
  ['d', 'a', '\x1bd', '\x1bd'],
  ['.', 'a', '\x1b.', '\x1b.'],
  ['B', 'as', '\x1bB', '\x1bB'],
  ['[', 'c', '\x1b', '\x1b'],
  ['\\', 'c', '\x1c', '\x1c'],
  [']', 'c', '\x1d', '\x1d'],
  [' ', 'c', '\x00', '\x00'],
  ['/', 'c', '\x1f', '\x1f'],
  ['_', 'cs', '\x1f', '\x1f'],
  ['c', 'c', '\x03', '\x03'],
  ['Backspace', '', '\x7f', '\x7f'],
  ['Backspace', 'c', '\x08', '\x08'],
  ['Backspace', 'a', '\x1b\x7f', '\x1b\x7f'],
  ['Backspace', 'm', '\x15', '\x15'],
  ['Enter', '', '\r', '\r'],
  ['Enter', 's', '\x1b\r', '\x1b\r'],
  ['Enter', 'a', '\x1b\r', '\x1b\r'],
  ['Tab', '', '\t', '\t'],
  ['Tab', 's', '\x1b[Z', '\x1b[Z'],
  ['Escape', '', '\x1b', '\x1b'],
  // Text, the application's combinations and keys no terminal encodes.
  ['a', '', null, null],
  ['가', '', null, null],
  ['A', 's', null, null],
  ['V', 'cs', null, null],
  ['c', 'm', null, null],
  ['Tab', 'c', null, null],
  ['Shift', 's', null, null],
  ['ContextMenu', '', null, null],
];

test('key events become the bytes of a terminal, with and without application-cursor mode', () => {
  for (const [key, mods, normal, app] of CASES) {
    const e = { key, code: '', ctrlKey: mods.includes('c'), altKey: mods.includes('a'), shiftKey: mods.includes('s'), metaKey: mods.includes('m') };
    assert.equal(keyBytes(e, { appCursor: false, apple: false }), normal, `${mods}+${key}`);
    assert.equal(keyBytes(e, { appCursor: true, apple: false }), app, `${mods}+${key} (application cursor)`);
  }
  // The engine's name for Shift+Tab.
  assert.equal(keyBytes({ key: 'Unidentified', code: 'Tab', shiftKey: true }, { apple: false }), '\x1b[Z');
  // On Apple platforms ⌘ is the application's and Control+Shift+letter still a control character.
  assert.equal(keyBytes({ key: 'C', ctrlKey: true, shiftKey: true }, { apple: true }), '\x03');
  assert.equal(keyBytes({ key: 'ArrowLeft', metaKey: true }, { apple: true }), '\x01');
});

test('a key that types one character by itself, outside an input method, is that character', () => {
  const cases = [
    [{ key: 'q' }, 'q'],
    [{ key: 'Q', shiftKey: true }, 'Q'],
    [{ key: ' ' }, ' '],
    [{ key: '€' }, '€'],
    [{ key: '😀' }, '😀'],
    [{ key: 'Process', keyCode: 229 }, null],
    [{ key: 'ㄱ', isComposing: true }, null],
    [{ key: 'a', keyCode: 229 }, null],
    [{ key: 'Dead' }, null],
    [{ key: 'b', altKey: true }, null],
    [{ key: 'c', ctrlKey: true }, null],
    [{ key: 'v', metaKey: true }, null],
    [{ key: 'Enter' }, null],
    [{ key: '\x7f' }, null],
  ];
  for (const [e, want] of cases) assert.equal(typedChar(e), want, JSON.stringify(e));
});
