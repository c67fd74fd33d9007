// The drop rule for tabs and panes: what each drop does to the layout, and the drops that do nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dropResult, fileSplitTree } from '../../../../frontend/js/workspace/pane-drag.js';

const T = (id, wins, active = 0) => ({ id, kind: 'terminal', tabs: wins.map((w) => (typeof w === 'number' ? { win: w } : w)), active });
const H = (first, second) => ({ dir: 'h', ratio: 0.5, first, second });
const shape = (n) => (!n ? null : n.dir ? [n.dir, shape(n.first), shape(n.second)]
  : n.kind === 'terminal' ? `${n.id}:${n.tabs.map((t) => t.win ?? t.kind).join(',')}@${n.active}` : `${n.id}:${n.kind}`);
const drop = (tree, src, target) => {
  const r = dropResult(tree, src, target);
  return r && shape(r.tree);
};

test('tabs: reorder, move, activate what is there, split off, and the source pane closing when emptied', () => {
  const tree = H(T('a', [1, 2, 3]), T('b', [4]));
  const cases = [
    [{ paneId: 'a', index: 0 }, { paneId: 'a', zone: 'strip', at: 3 }, ['h', 'a:2,3,1@2', 'b:4@0']],
    [{ paneId: 'a', index: 2 }, { paneId: 'a', zone: 'strip', at: 2 }, null],
    [{ paneId: 'a', index: 1 }, { paneId: 'a', zone: 'centre' }, null],
    [{ paneId: 'a', index: 1 }, { paneId: 'b', zone: 'strip', at: 0 }, ['h', 'a:1,3@0', 'b:2,4@0']],
    [{ paneId: 'a', index: 1 }, { paneId: 'b', zone: 'centre' }, ['h', 'a:1,3@0', 'b:4,2@1']],
    [{ paneId: 'b', index: 0 }, { paneId: 'a', zone: 'centre' }, 'a:1,2,3,4@3'],
    [{ paneId: 'b', index: 0 }, { paneId: 'b', zone: 'left' }, null],
  ];
  for (const [src, target, want] of cases) assert.deepEqual(drop(tree, src, target), want, JSON.stringify([src, target]));
  // A tab the target already shows is activated there, not added twice.
  assert.deepEqual(drop(H(T('a', [1, 2]), T('b', [5, 2])), { paneId: 'a', index: 1 }, { paneId: 'b', zone: 'centre' }), ['h', 'a:1,2@0', 'b:5,2@1']);
  // On an edge the tab becomes a pane of its own on that side.
  const r = dropResult(tree, { paneId: 'a', index: 0 }, { paneId: 'b', zone: 'top' });
  assert.equal(shape(r.tree)[2][0], 'v');
  assert.equal(shape(r.tree)[2][1].endsWith(':1@0'), true);
  assert.equal(r.focusId, r.tree.second.first.id);
});

test('whole panes of a tab kind: joining a terminal pane, making a host with another, swapping and moving', () => {
  const ide = { id: 'f', kind: 'ide', openPath: 'x.js' };
  const pv = { id: 'p', kind: 'preview', url: 'http://a/' };
  const tree = H(ide, H(pv, T('t', [1])));
  const joined = dropResult(tree, { paneId: 'f', index: null }, { paneId: 't', zone: 'strip', at: 0 });
  assert.deepEqual(shape(joined.tree), ['h', 'p:preview', 't:ide,1@0']);
  const hosted = dropResult(tree, { paneId: 'f', index: null }, { paneId: 'p', zone: 'strip', at: 0 });
  assert.deepEqual(shape(hosted.tree).slice(0, 2), ['h', `${hosted.focusId}:ide,preview@0`]);
  const hostedAfter = dropResult(tree, { paneId: 'f', index: null }, { paneId: 'p', zone: 'centre' });
  assert.equal(shape(hostedAfter.tree)[1], `${hostedAfter.focusId}:preview,ide@1`);
  assert.equal(dropResult(tree, { paneId: 'f', index: null }, { paneId: 'f', zone: 'centre' }), null, 'on itself: nothing');
  const moved = dropResult(tree, { paneId: 'f', index: null }, { paneId: 't', zone: 'bottom' });
  assert.deepEqual(shape(moved.tree), ['h', 'p:preview', ['v', 't:1@0', 'f:ide']]);
  // A file surface dropped with ⌥ opens the file again beside the target (the centre counts as right).
  const twice = fileSplitTree(tree, 't', 'centre', 'x.js');
  assert.deepEqual(shape(twice.tree)[2][2], ['h', 't:1@0', `${twice.focusId}:ide`]);
});

// Where a body key lands in a tree: the surface record (a tab by its surface id, a leaf by its id).
function surfaceAt(tree, { paneId, key }) {
  const find = (n) => (!n ? null : n.dir ? find(n.first) || find(n.second) : n.id === paneId ? n : null);
  const l = find(tree);
  if (!l) return null;
  return key === l.id ? l : (l.tabs || []).find((t) => t.tid === key) ?? null;
}

test('a drop names the surface bodies it moves between panes, so they are handed over rather than rebuilt', () => {
  const chat = { kind: 'chat', tid: 'c1', threadId: 'th', title: 'talk' };
  const ide = { id: 'f', kind: 'ide', openPath: 'x.js' };
  const pv = { id: 'p', kind: 'preview', url: 'http://a/', tid: 'pv7' };
  const tree = H(T('a', [1, chat]), H(T('b', [2]), H(ide, pv)));
  // [source, target, the sources of the moved bodies, the kinds they are in the new tree]
  const cases = [
    [{ paneId: 'a', index: 1 }, { paneId: 'b', zone: 'strip', at: 0 }, [['a', 'c1']], ['chat']],
    [{ paneId: 'a', index: 1 }, { paneId: 'b', zone: 'right' }, [['a', 'c1']], ['chat']],
    [{ paneId: 'a', index: 1 }, { paneId: 'a', zone: 'top' }, [['a', 'c1']], ['chat']],
    [{ paneId: 'a', index: 1 }, { paneId: 'f', zone: 'centre' }, [['f', 'f'], ['a', 'c1']], ['ide', 'chat']],
    [{ paneId: 'f', index: null }, { paneId: 'a', zone: 'strip', at: 1 }, [['f', 'f']], ['ide']],
    [{ paneId: 'f', index: null }, { paneId: 'p', zone: 'strip', at: 0 }, [['p', 'p'], ['f', 'f']], ['preview', 'ide']],
    [{ paneId: 'a', index: 0 }, { paneId: 'b', zone: 'centre' }, [], []],
    [{ paneId: 'f', index: null }, { paneId: 'b', zone: 'left' }, [], []],
    [{ paneId: 'f', index: null }, { paneId: 'p', zone: 'centre' }, [['p', 'p'], ['f', 'f']], ['preview', 'ide']],
  ];
  for (const [src, target, from, kinds] of cases) {
    const r = dropResult(tree, src, target);
    const label = JSON.stringify([src, target]);
    assert.deepEqual(r.moves.map((m) => [m.from.paneId, m.from.key]), from, label);
    assert.deepEqual(r.moves.map((m) => surfaceAt(r.tree, m.to)?.kind), kinds, label);
  }
  // The preview keeps its surface id wherever it goes, so its page is the same page.
  const joined = dropResult(tree, { paneId: 'p', index: null }, { paneId: 'a', zone: 'centre' });
  assert.equal(surfaceAt(joined.tree, joined.moves[0].to).tid, 'pv7');
});

test('the only tab of a terminal pane dropped on another pane\'s edge moves the pane itself', () => {
  const b = T('b', [2]);
  const tree = H(T('a', [1, 3]), b);
  const r = dropResult(tree, { paneId: 'b', index: 0 }, { paneId: 'a', zone: 'top' });
  assert.deepEqual(shape(r.tree), ['v', 'b:2@0', 'a:1,3@0']);
  assert.equal(r.tree.first, b, 'the same leaf, so its view (terminal and stream) stays');
  assert.equal(r.focusId, 'b');
  // With a second tab, the tab alone goes into a new pane.
  const two = dropResult(H(T('a', [1]), T('b', [2, 4])), { paneId: 'b', index: 0 }, { paneId: 'a', zone: 'top' });
  assert.notEqual(two.focusId, 'b');
});
