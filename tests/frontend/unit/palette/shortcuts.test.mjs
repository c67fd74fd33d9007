// User shortcut overrides: persistence, the account upload and the account's copy coming back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeClock } from '../../support/fake_clock.mjs';
import { createShortcuts, STORAGE_KEY, SYNC_DELAY_MS } from '../../../../frontend/js/palette/shortcuts.js';

function memoryStorage(init = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), map: m };
}

test('changes persist, resolve on Linux keys and are uploaded once after the last change', async () => {
  const clock = installFakeClock();
  try {
    const storage = memoryStorage();
    const sent = [];
    const sc = createShortcuts({ storage, send: (o) => { sent.push(o); return Promise.resolve(); }, windows: true });
    let notified = 0;
    sc.onShortcutsChange(() => { notified += 1; });
    assert.equal(sc.setBinding('no.such', 'Mod+K'), false);
    assert.equal(sc.setBinding('sidebar.toggle', 'Mod+Shift+Nope'), false);
    assert.equal(sc.setBinding('sidebar.toggle', 'ctrl+shift+k'), true);
    assert.equal(sc.bindings()['sidebar.toggle'], 'Mod+Shift+K', 'Ctrl folded into Mod');
    sc.setBinding('palette.open', null);
    sc.setBinding('tasks.new', 'shift+mod+n');
    assert.ok(sc.isDefault('tasks.new'), 'setting the default back removes the override');
    assert.deepEqual(JSON.parse(storage.getItem(STORAGE_KEY)), { 'sidebar.toggle': 'Ctrl+Shift+K', 'palette.open': null });
    assert.equal(notified, 3);
    await clock.tick(SYNC_DELAY_MS - 1);
    assert.equal(sent.length, 0);
    await clock.tick(1);
    assert.deepEqual(sent, [{ 'sidebar.toggle': 'Ctrl+Shift+K', 'palette.open': null }]);

    // A restart reads the stored overrides; the unbinding stays an unbinding.
    const again = createShortcuts({ storage, windows: true });
    assert.equal(again.bindings()['palette.open'], null);
    assert.equal(again.bindings()['sidebar.toggle'], 'Mod+Shift+K');
    assert.equal(again.resetBinding('tasks.new'), false);
    assert.equal(again.resetAll(), true);
    assert.equal(again.bindings()['palette.open'], 'Mod+Shift+P');
  } finally {
    clock.uninstall();
  }
});

test('the account copy replaces the overrides without being sent back; junk is ignored', async () => {
  const clock = installFakeClock();
  try {
    const storage = memoryStorage({ [STORAGE_KEY]: '{broken' });
    const sent = [];
    const sc = createShortcuts({ storage, send: (o) => { sent.push(o); return Promise.resolve(); }, windows: true });
    assert.deepEqual(sc.overridesSnapshot(), {}, 'a damaged stored value gives the defaults');
    for (const junk of [null, [], 'x', 3]) assert.equal(sc.applyRemoteShortcuts(junk), false);
    assert.equal(sc.applyRemoteShortcuts({ 'palette.open': null }), true);
    assert.equal(sc.applyRemoteShortcuts({ 'palette.open': null }), false, 'the same copy again changes nothing');
    assert.equal(sc.bindings()['palette.open'], null);
    assert.equal(storage.getItem(STORAGE_KEY), '{"palette.open":null}');
    await clock.tick(5000);
    assert.deepEqual(sent, []);
  } finally {
    clock.uninstall();
  }
});
