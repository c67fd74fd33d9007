// The once-per-installation removal of standalone file panes left by older layouts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeBridge } from '../../support/fake_bridge.mjs';
import { installFakeClock } from '../../support/fake_clock.mjs';

globalThis.__HALVANE__ = createFakeBridge({ debug_log: null, ui_state_save: null }).bridge;
const stored = new Map();
globalThis.localStorage = { getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => stored.set(k, String(v)) };

const { state } = await import('../../../../frontend/js/core/store.js');
const { dissolveIdePanesOnce, IDE_DISSOLVED_KEY } = await import('../../../../frontend/js/workspace/ws-commands.js');

test('restored standalone file panes of every workspace are closed once, 4 s after restoring, and never again', async () => {
  const clock = installFakeClock();
  try {
    state.ws = {
      a: { layout: { dir: 'h', ratio: 0.5, first: { id: 'i1', kind: 'ide' }, second: { id: 't1', kind: 'terminal', tabs: [{ kind: 'ide' }] } } },
      b: { layout: { id: 'i2', kind: 'ide' } },
    };
    const closed = [];
    assert.equal(dissolveIdePanesOnce((id, ws) => closed.push(`${ws}:${id}`)), true);
    assert.equal(stored.get(IDE_DISSOLVED_KEY), '1', 'marked at once');
    // The user opens a file pane before the 4 s are over: it is theirs and stays.
    state.ws.c = { layout: { id: 'i3', kind: 'ide' } };
    await clock.tick(3999);
    assert.deepEqual(closed, []);
    await clock.tick(1);
    assert.deepEqual(closed, ['a:i1', 'b:i2'], 'file tabs of terminal panes and panes opened after the restore stay');
    assert.equal(dissolveIdePanesOnce((id) => closed.push(id)), false);
    await clock.tick(5000);
    assert.equal(closed.length, 2);
  } finally {
    clock.uninstall();
  }
});
