// Undo steps of plain text fields.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHistory, classifyInput, undoKeyOf } from '../../../../frontend/js/palette/undo-history.js';

const st = (value) => ({ value, start: value.length, end: value.length });

test('typing, a caret move and typing again make two steps; a paste is its own step', () => {
  const h = createHistory(st(''));
  for (const v of ['a', 'ab', 'abc']) h.record(st(v), { kind: 'type' });
  h.seal();
  h.record(st('abcd'), { kind: 'type' });
  h.record(st('abcd PASTED'), { kind: null, boundary: true });
  h.record(st('abcd PASTEDe'), { kind: 'type' });
  assert.equal(h.size(), 5);
  assert.equal(h.undo().value, 'abcd PASTED');
  assert.equal(h.undo().value, 'abcd');
  assert.equal(h.undo().value, 'abc');
  assert.equal(h.undo().value, '');
  assert.equal(h.undo(), null);
  assert.equal(h.redo().value, 'abc');
  h.record(st('abcX'), { kind: 'type' });
  assert.equal(h.canRedo(), false, 'a new record drops the redo tail');
  assert.equal(h.record(st('abcX'), { kind: 'type' }), false, 'an unchanged value records nothing');
});

test('the history keeps the newest 300 steps', () => {
  const h = createHistory(st(''));
  for (let i = 0; i < 400; i += 1) h.record(st('v' + i), { kind: null, boundary: true });
  assert.equal(h.size(), 300);
  let last = null;
  for (let r = h.undo(); r; r = h.undo()) last = r;
  assert.equal(last.value, 'v100');
});

test('input kinds and undo keys', () => {
  assert.deepEqual(classifyInput({ inputType: 'insertText' }), { kind: 'type', boundary: false });
  assert.deepEqual(classifyInput({ inputType: 'deleteContentBackward' }), { kind: 'type', boundary: false });
  assert.equal(classifyInput({ inputType: 'insertCompositionText' }).composition, true);
  for (const t of ['insertFromPaste', 'deleteByCut', 'deleteByDrag', 'formatBold']) {
    assert.deepEqual(classifyInput({ inputType: t }), { kind: null, boundary: true }, t);
  }
  const k = (o) => ({ code: '', key: '', ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...o });
  assert.equal(undoKeyOf(k({ code: 'KeyZ', ctrlKey: true })), 'undo');
  assert.equal(undoKeyOf(k({ code: 'KeyZ', ctrlKey: true, shiftKey: true })), 'redo');
  assert.equal(undoKeyOf(k({ code: 'KeyY', ctrlKey: true })), 'redo');
  assert.equal(undoKeyOf(k({ code: 'KeyZ', ctrlKey: true, altKey: true })), null);
  assert.equal(undoKeyOf(k({ code: 'KeyZ', metaKey: true }), true), 'undo');
  assert.equal(undoKeyOf(k({ code: 'KeyZ', metaKey: true })), null);
});
