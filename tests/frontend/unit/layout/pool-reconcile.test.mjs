// Reconciling terminal tabs with the shared terminal pool.
import { deepFreeze } from '../../support/deep_freeze.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { reconcileTabs, NEW_TAB_GRACE_TICKS } from '../../../../frontend/js/layout/pool-reconcile.js';
import { leafIds, findLeaf } from '../../../../frontend/js/layout/tiling.js';

const W = (...idx) => idx.map((index) => ({ index, name: `터미널 ${index}`, command: 'zsh' }));
const P = (id, ...wins) => ({ id, kind: 'terminal', tabs: wins.map((w) => (typeof w === 'object' ? w : { win: w, title: '' })), active: 0 });
const H = (first, second) => ({ dir: 'h', ratio: 0.5, first, second });
const winsOf = (tree) => Object.fromEntries(leafIds(tree).map((id) => [id, (findLeaf(tree, id).tabs || []).map((t) => t.win ?? t.kind)]));
const events = (r) => r.logs.map((l) => `${l.event}:${l.win ?? l.wins ?? l.ticks ?? ''}:${l.pane}`);

test('the reconciler table', () => {
  const cases = [
    {
      name: 'a terminal closed elsewhere goes after the second missing listing, not the first',
      layout: () => P('a', 1, 2), windows: [W(1), W(1)],
      want: [{ a: [1, 2] }, { a: [1] }], logs: [['miss-grace:2:a'], ['removed:2:a']],
    },
    {
      name: 'a missing terminal the pane is attached to is kept',
      layout: () => P('a', 1, 2), windows: [W(1), W(1)], ctx: { attachedWin: () => 2 },
      want: [{ a: [1, 2] }, { a: [1, 2] }], logs: [['miss-attached:2:a'], []],
    },
    {
      name: 'a missing terminal whose end the pane shows, offering a new one, is kept',
      layout: () => P('a', 1, 2), windows: [W(1), W(1), W(), W()], ctx: { endedWin: () => 2 },
      want: [{ a: [1, 2] }, { a: [1, 2] }, { a: [1, 2] }, { a: [2] }],
      logs: [['miss-ended:2:a'], [], ['miss-grace:1:a'], ['removed:1:a']],
    },
    {
      name: 'a terminal listed again loses its miss mark',
      layout: () => P('a', 1, 2), windows: [W(1), W(1, 2), W(1)],
      want: [{ a: [1, 2] }, { a: [1, 2] }, { a: [1, 2] }], logs: [['miss-grace:2:a'], [], ['miss-grace:2:a']],
    },
    {
      name: 'the same terminal in two panes: the later tab goes; the pane left empty is closed',
      layout: () => H(P('a', 3), P('b', 3)), windows: [W(3)],
      want: [{ a: [3] }], logs: [['duplicate:3:b']],
    },
    {
      name: 'a pane that was empty from the start is kept',
      layout: () => H(P('a', 1), P('e')), windows: [W(1)],
      want: [{ a: [1], e: [] }], logs: [[]],
    },
    {
      name: 'the last terminal gone: one empty terminal pane remains',
      layout: () => P('a', 5), windows: [[], []],
      want: [{ a: [5] }, null], logs: [['miss-grace:5:a'], ['removed:5:a']],
    },
    {
      name: 'unplaced terminals join the focused terminal pane, a coordinator\'s workers join its pane',
      layout: () => H(P('a', 1), P('b', 2)), windows: [W(1, 2, 7, 8)],
      ctx: { focusId: 'a', coordinatorPane: (w) => (w === 8 ? 'b' : null) },
      want: [{ a: [1, 7], b: [2, 8] }], logs: [['adopted:7:a', 'adopted:8:b']],
    },
    {
      name: 'without a terminal pane the first pane is split with one holding them all',
      layout: () => ({ id: 'v', kind: 'preview', url: null }), windows: [W(4, 6)],
      want: [null], logs: [null],
    },
    {
      name: 'a failed listing skips the tick; an empty list is trusted',
      layout: () => P('a', 1), windows: [null],
      want: ['skip'], logs: [[]],
    },
  ];
  for (const c of cases) {
    let layout = c.layout();
    let ctx = { focusId: leafIds(layout)[0], ...c.ctx };
    c.windows.forEach((windows, i) => {
      const r = reconcileTabs(layout, windows, ctx);
      const want = c.want[i];
      if (want === 'skip') { assert.equal(r.skip, true, c.name); return; }
      assert.equal(r.skip, false, c.name);
      if (c.name.startsWith('without')) {
        assert.deepEqual(r.layout.dir, 'h', c.name);
        assert.deepEqual(r.layout.second.tabs.map((t) => [t.win, t.title, t.cmd]), [[4, '터미널 4', 'zsh'], [6, '터미널 6', 'zsh']], c.name);
        assert.deepEqual(events(r), [`adopted:4,6:${r.layout.second.id}`], c.name);
        return;
      }
      if (want === null) {
        assert.deepEqual(r.layout.tabs, [], c.name);
        assert.equal(r.focusId, r.layout.id, c.name);
      } else {
        assert.deepEqual(winsOf(r.layout), want, `${c.name} (tick ${i + 1})`);
        assert.ok(findLeaf(r.layout, r.focusId), c.name);
      }
      assert.deepEqual(events(r), c.logs[i], `${c.name} (tick ${i + 1})`);
      layout = r.layout;
      ctx = { ...ctx, focusId: r.focusId, newTicks: r.newTicks };
    });
  }
});

test('a tab waiting for its terminal holds reconciliation for three ticks, then is withdrawn', () => {
  const layout = H(P('a', 1, 'new'), P('b', 2));
  let newTicks = 0;
  for (let i = 1; i < NEW_TAB_GRACE_TICKS; i++) {
    const r = reconcileTabs(layout, W(1, 2, 9), { newTicks, focusId: 'a' });
    assert.deepEqual([r.skip, r.newTicks], [true, i]);
    newTicks = r.newTicks;
  }
  assert.deepEqual(winsOf(layout), { a: [1, 'new'], b: [2] }, 'held ticks change nothing');
  const r = reconcileTabs(layout, W(1, 2, 9), { newTicks, focusId: 'a' });
  assert.equal(r.newTicks, 0);
  assert.deepEqual(winsOf(r.layout), { a: [1, 9], b: [2] });
  assert.deepEqual(events(r), ['new-stuck:4:a', 'adopted:9:a']);
});

test('listed names and commands reach the tabs; the active tab stays active; the given tree is never changed', () => {
  const b = P('b', 2, 3, 4);
  b.active = 2;
  const layout = deepFreeze(H(P('a', 1), b));
  const windows = [{ index: 1, name: '', command: 'vim' }, { index: 2, name: 'build', command: 'make', agent: 'x', agentState: 'busy' }, { index: 4, name: 'logs', command: 'tail' }];
  let r = reconcileTabs(layout, windows, { focusId: 'b' });
  const first = deepFreeze(r.layout);
  r = reconcileTabs(first, windows, { focusId: 'b' });
  const nb = findLeaf(r.layout, 'b');
  assert.notEqual(nb, findLeaf(first, 'b'), 'a changed leaf is a new object, so its pane is told');
  assert.equal(findLeaf(r.layout, 'a'), findLeaf(first, 'a'), 'an unchanged leaf keeps its object');
  assert.deepEqual(nb.tabs.map((t) => [t.win, t.title, t.cmd, t.agent]), [[2, 'build', 'make', 'x'], [4, 'logs', 'tail', undefined]]);
  assert.equal(nb.tabs[nb.active].win, 4);
  assert.deepEqual(findLeaf(r.layout, 'a').tabs[0], { win: 1, title: '', cmd: 'vim' }, 'an empty name keeps the title');
  assert.deepEqual(r.touched.sort(), ['b']);
  const again = reconcileTabs(r.layout, windows, { focusId: 'b' });
  assert.deepEqual([again.changed, again.layout === r.layout], [false, true], 'nothing new: the same tree');
});
