// The key combinations the file tree's menu shows beside its items: written by the one formatter,
// Ctrl and words on Linux, the Apple symbols only on Apple platforms.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TREE_MENU_KEYS, treeMenuKeys } from '../../../../frontend/js/ide/tree-ops.js';
import { isApplePlatform } from '../../../../frontend/js/core/keys.js';

test('tree menu combinations on Linux and on Apple platforms', () => {
  const table = [
    // item        Linux                 Apple
    ['cut', 'Ctrl+X', '⌘X'],
    ['copy', 'Ctrl+C', '⌘C'],
    ['paste', 'Ctrl+V', '⌘V'],
    ['duplicate', 'Ctrl+D', '⌘D'],
    ['copyPath', 'Ctrl+Alt+C', '⌘⌥C'],
    ['copyRel', 'Ctrl+Alt+Shift+C', '⌘⌥⇧C'],
    ['rename', 'Enter', '↩'],
    ['delete', 'Ctrl+Backspace', '⌘⌫'],
  ];
  assert.deepEqual(Object.keys(TREE_MENU_KEYS).sort(), table.map((r) => r[0]).sort(), 'every item with a key is in the table');
  const linux = isApplePlatform('Linux x86_64 Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Safari/605.1.15');
  assert.equal(linux, false, 'the Linux web view is not an Apple platform');
  for (const [id, onLinux, onApple] of table) {
    assert.equal(treeMenuKeys(id, linux), onLinux, id);
    assert.doesNotMatch(treeMenuKeys(id, linux), /[⌘⌥⌃⇧⌫↩]/, id);
    assert.equal(treeMenuKeys(id, true), onApple, id);
  }
  // Items without a key of their own show none.
  for (const id of ['open', 'newFile', 'reveal', 'scope', 'nothing']) assert.equal(treeMenuKeys(id, linux), '', id);
});
