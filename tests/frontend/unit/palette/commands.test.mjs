// The command table's combination format, event reading and resolution with user overrides.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  COMMANDS, commandsFor, normalizeCombo, comboFromEvent, resolveBindings, commandForCombo, findConflicts,
  foldCtrlIntoMod, formatCombo, formatComboParts, defaultBindings,
} from '../../../../frontend/js/palette/commands.js';

test('normalizeCombo: stored texts in canonical form, refused ones null', () => {
  const cases = [
    ['mod+p', 'Mod+P'], ['Shift+cmd+p', 'Mod+Shift+P'], ['ctrl + alt + delete', 'Ctrl+Alt+Delete'],
    ['option+shift+,', 'Alt+Shift+Comma'], ['Meta+/', 'Mod+Slash'], ['super+ ', null], ['Mod+ArrowLEFT', 'Mod+ArrowLeft'],
    ['Control+Opt+1', 'Ctrl+Alt+1'], ['F5', 'F5'], ['f12', 'F12'], ['F13', null], ['P', null], ['Shift', null],
    ['Mod+P+Q', null], ['Mod+ä', null], ['', null], ['+', null], [null, null], ["Mod+'", 'Mod+Quote'],
    ['Mod+[', 'Mod+BracketLeft'], ['Mod+`', 'Mod+Backquote'], ['Mod+=', 'Mod+Equal'], ['Mod+-', 'Mod+Minus'],
  ];
  for (const [input, want] of cases) assert.equal(normalizeCombo(input), want, String(input));
});

test('comboFromEvent reads the physical key; Ctrl is the modifier off Apple and AltGr never binds', () => {
  const ev = (o) => ({ key: 'x', code: '', ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...o });
  // A non-Latin layout still gives the letter of the physical key.
  assert.equal(comboFromEvent(ev({ key: 'ㅔ', code: 'KeyP', ctrlKey: true, shiftKey: true })), 'Mod+Shift+P');
  assert.equal(comboFromEvent(ev({ key: 'p', code: 'KeyP', metaKey: true }), true), 'Mod+P');
  assert.equal(comboFromEvent(ev({ key: 'p', code: 'KeyP', ctrlKey: true }), true), 'Ctrl+P');
  assert.equal(comboFromEvent(ev({ key: 'p', code: 'KeyP', metaKey: true })), null, 'the system key is no modifier here');
  assert.equal(comboFromEvent(ev({ key: '@', code: 'KeyQ', ctrlKey: true, altKey: true })), null);
  assert.equal(comboFromEvent(ev({ key: '3', code: 'Numpad3', ctrlKey: true })), 'Mod+3');
  assert.equal(comboFromEvent(ev({ key: 'ArrowLeft', code: 'ArrowLeft', altKey: true })), 'Alt+ArrowLeft');
  assert.equal(comboFromEvent(ev({ key: ',', code: 'Comma', ctrlKey: true })), 'Mod+Comma');
  assert.equal(comboFromEvent(ev({ key: 'a', code: 'KeyA' })), null, 'a bare letter is typing');
  assert.equal(comboFromEvent(ev({ key: 'F2', code: 'F2' })), 'F2');
  assert.equal(comboFromEvent(ev({ key: 'Control', code: 'ControlLeft', ctrlKey: true })), null);
});

test('Linux takes the Windows column and folds a hand-written Ctrl into Mod', () => {
  const linux = resolveBindings('pc', {}, true);
  assert.equal(linux['palette.open'], 'Mod+Shift+P');
  assert.equal(linux['pane.splitDown'], 'Alt+Shift+D');
  assert.equal(linux['tasks.new'], 'Mod+Shift+N', 'an empty Windows cell keeps the default');
  assert.equal(resolveBindings('pc', {}, false)['palette.open'], 'Mod+P');
  assert.equal(foldCtrlIntoMod('Ctrl+Shift+P'), 'Mod+Shift+P');
  assert.equal(foldCtrlIntoMod('Mod+Ctrl+K'), 'Mod+K');
  const saved = resolveBindings('pc', { 'sidebar.toggle': 'Ctrl+Shift+K' }, true);
  assert.equal(saved['sidebar.toggle'], 'Mod+Shift+K');
  const event = comboFromEvent({ key: 'K', code: 'KeyK', ctrlKey: true, shiftKey: true, altKey: false, metaKey: false });
  assert.equal(commandForCombo(saved, event), 'sidebar.toggle');
  // On Apple a written Ctrl stays the separate ⌃ key.
  assert.equal(resolveBindings('pc', { 'sidebar.toggle': 'Ctrl+K' }, false)['sidebar.toggle'], 'Ctrl+K');
});

test('overrides: null unbinds, ids outside the platform are left out, conflicts are named', () => {
  const r = resolveBindings('pc', { 'palette.open': null, 'tasks.open': 'Mod+J', 'find.open': 'Mod+Shift+T' }, true);
  assert.equal(r['palette.open'], null);
  assert.equal(commandForCombo(r, 'Mod+Shift+P'), null);
  assert.ok(!('tasks.open' in r), 'the phone-only command is not bound on the desktop');
  assert.deepEqual(findConflicts(r), { 'Mod+Shift+T': ['find.open', 'ws.addTerminal'] });
  assert.deepEqual(findConflicts(resolveBindings('pc', {}, true)), {}, 'the defaults do not collide');
  assert.deepEqual(findConflicts(resolveBindings('pc', {}, false)), {});
  assert.equal(commandsFor('pc').length, COMMANDS.length - 1);
  assert.equal(Object.keys(defaultBindings('pc')).length, 31);
});

test('formatCombo: symbols on Apple, words elsewhere', () => {
  assert.equal(formatCombo('Mod+Shift+P', true), '⌘⇧P');
  assert.equal(formatCombo('Mod+Ctrl+Alt+ArrowLeft', true), '⌘⌃⌥←');
  assert.equal(formatCombo('Mod+Shift+P'), 'Ctrl+Shift+P');
  assert.equal(formatCombo('Mod+Ctrl+Comma'), 'Ctrl+,');
  assert.deepEqual(formatComboParts('Alt+Shift+Enter'), ['Alt', 'Shift', 'Enter']);
  assert.deepEqual(formatComboParts('Alt+Shift+Enter', true), ['⌥', '⇧', '↩']);
  assert.deepEqual(formatComboParts(null), []);
  // Keys that have an Apple symbol are words elsewhere; arrows and punctuation stay as drawn.
  for (const [combo, apple, other] of [
    ['Mod+Backspace', '⌘⌫', 'Ctrl+Backspace'], ['Delete', '⌦', 'Delete'], ['Shift+Tab', '⇧⇥', 'Shift+Tab'],
    ['Ctrl+Escape', '⌃esc', 'Ctrl+Esc'], ['Alt+Space', '⌥space', 'Alt+Space'], ['Alt+ArrowUp', '⌥↑', 'Alt+↑'],
  ]) {
    assert.equal(formatCombo(combo, true), apple, combo);
    assert.equal(formatCombo(combo, false), other, combo);
  }
});
