// The split tree: operations, placement, geometry and restoring a saved layout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  leaf, newPaneId, newTid, bumpSeq, setTilingClock, split, closeLeaf, moveLeaf, swapLeaves, setRatio,
  leafIds, firstLeafId, topRightLeafId, findLeaf, leafToTab, tabToLeaf, rectAfterRemoval, neighbor,
  placement, cleanRestoredLayout, layoutForSave, addTab, closeTab, switchTab, patchTab, patchLeaf,
  splitRefusal, treeDepth, layoutRects, isTermTab, MAX_DEPTH, SPLIT_MIN_W, SPLIT_MIN_H,
} from '../../../../frontend/js/layout/tiling.js';
import { deepFreeze } from '../../support/deep_freeze.mjs';

const T = (id, ...wins) => ({ id, kind: 'terminal', tabs: wins.map((win) => ({ win, title: '' })), active: 0 });
const shape = (n) => (n.dir ? [n.dir, n.ratio, shape(n.first), shape(n.second)] : n.id);

test('pane and tab ids come from the injected clock; restored ids are never repeated', () => {
  setTilingClock({ perfNow: () => 36 * 36 + 5.7, now: () => 35 });
  const a = newPaneId();
  assert.match(a, /^p\d+-105$/);
  bumpSeq(['p41-zz', 'x9-1', 'p7-a', null]);
  assert.equal(newPaneId(), 'p42-105');
  assert.match(newTid(), /^mx\d+-z$/);
});

test('split, close and the leaves in tree order', () => {
  const a = T('a', 1);
  const b = T('b', 2);
  let r = split(a, 'a', 'h', b);
  assert.deepEqual(shape(r.tree), ['h', 0.5, 'a', 'b']);
  assert.equal(r.added, b);
  assert.deepEqual(shape(split(a, 'a', 'h', b, true).tree), ['h', 0.5, 'b', 'a']);
  const fresh = split(a, 'a', 'v').added;
  assert.deepEqual([fresh.kind, fresh.tabs], ['terminal', [{ win: 0, title: '' }]]);
  assert.equal(split(a, 'zz', 'h', b).tree, a, 'a missing target changes nothing');

  r = split(r.tree, 'b', 'v', T('c', 3));
  assert.deepEqual(leafIds(r.tree), ['a', 'b', 'c']);
  assert.equal(topRightLeafId(r.tree), 'b');
  assert.equal(findLeaf(r.tree, 'c').tabs[0].win, 3);
  const closed = closeLeaf(r.tree, 'a');
  assert.deepEqual([shape(closed.tree), closed.focusId], [['v', 0.5, 'b', 'c'], 'b']);
  assert.deepEqual(closeLeaf(r.tree, 'c').focusId, 'b');
  assert.deepEqual(closeLeaf(a, 'a'), { tree: null, focusId: null });
  assert.equal(closeLeaf(r.tree, 'nope').tree, r.tree);
  assert.equal(findLeaf(closed.tree, 'b'), b, 'leaf objects survive');
});

test('moving and swapping keep the leaf objects', () => {
  const tree = { dir: 'h', ratio: 0.3, first: T('a'), second: T('b') };
  const left = moveLeaf(tree, 'b', 'a', 'left');
  assert.deepEqual(shape(left.tree), ['h', 0.5, 'b', 'a']);
  assert.equal(findLeaf(left.tree, 'b'), tree.second);
  assert.deepEqual(shape(moveLeaf(tree, 'a', 'b', 'bottom').tree), ['v', 0.5, 'b', 'a']);
  assert.deepEqual(shape(moveLeaf(tree, 'a', 'b').tree), ['h', 0.3, 'b', 'a'], 'no side: swap in place');
  assert.equal(moveLeaf(tree, 'a', 'a', 'left').tree, tree);
  assert.equal(moveLeaf(tree, 'x', 'a', 'left').tree, tree);
  const three = split(tree, 'b', 'v', T('c')).tree;
  assert.deepEqual(shape(moveLeaf(three, 'a', 'c', 'right').tree), ['v', 0.5, 'b', ['h', 0.5, 'c', 'a']]);
  assert.deepEqual(shape(swapLeaves(three, 'a', 'c')), ['h', 0.3, 'c', ['v', 0.5, 'b', 'a']]);
});

test('ratios are clamped and follow their path', () => {
  const tree = { dir: 'h', ratio: 0.5, first: T('a'), second: { dir: 'v', ratio: 0.5, first: T('b'), second: T('c') } };
  assert.equal(setRatio(tree, [], 0.05).ratio, 0.1);
  assert.equal(setRatio(tree, [], 0.95).ratio, 0.9);
  assert.equal(setRatio(tree, ['second'], 0.7).second.ratio, 0.7);
  assert.equal(setRatio(tree, ['second'], 0.7).first, tree.first);
  assert.deepEqual(setRatio(tree, ['first'], 0.7), tree, 'a path ending on a leaf changes nothing');
});

test('placing new content next to the anchor pane', () => {
  const term = T('a', 1);
  const cases = [
    [term, { width: 700, height: 500 }, { action: 'split', dir: 'v' }],
    [term, { width: 600, height: 400 }, { action: 'tab' }],
    [term, { width: 1600, height: 900 }, { action: 'split', dir: 'h' }],
    [term, { width: 800, height: 1000 }, { action: 'split', dir: 'v' }],
    [term, { width: 720, height: 300 }, { action: 'split', dir: 'h' }],
    [leaf('preview', { id: 'p' }), { width: 600, height: 400 }, { action: 'split', dir: 'h' }],
    [leaf('preview', { id: 'p' }), { width: 300, height: 400 }, { action: 'split', dir: 'v' }],
    [leaf('terminal', { empty: true }), { width: 100, height: 100 }, { action: 'fill' }],
  ];
  for (const [anchor, rect, want] of cases) assert.deepEqual(placement(anchor, rect, 'preview'), want, JSON.stringify(rect));
  assert.equal(placement(null, { width: 1, height: 1 }), null);
});

test('geometry: the neighbour in a direction and the drop preview', () => {
  const rects = {
    a: { x: 0, y: 0, width: 400, height: 300 },
    far: { x: 420, y: 700, width: 400, height: 300 },
    b: { x: 900, y: 0, width: 400, height: 300 },
    below: { x: 0, y: 310, width: 400, height: 300 },
  };
  assert.equal(neighbor(rects, 'a', 'right'), 'b', 'a pane below the band is ignored though nearer');
  assert.equal(neighbor(rects, 'a', 'down'), 'below');
  assert.equal(neighbor(rects, 'a', 'left'), null);
  assert.equal(neighbor(new Map(Object.entries(rects)), 'below', 'up'), 'a');

  // a | (b over c), source a removed: b and c grow to the whole width.
  const tree = { dir: 'h', ratio: 0.5, first: T('a'), second: { dir: 'v', ratio: 0.5, first: T('b'), second: T('c') } };
  const at = { a: { x: 0, y: 0, width: 500, height: 600 }, b: { x: 500, y: 0, width: 500, height: 300 }, c: { x: 500, y: 300, width: 500, height: 300 } };
  const rectOf = (id) => at[id];
  assert.deepEqual(rectAfterRemoval(tree, 'a', 'c', rectOf), { x: 0, y: 300, width: 1000, height: 300 });
  assert.deepEqual(rectAfterRemoval(tree, 'b', 'a', rectOf), at.a, 'destination outside the sibling stays');
});

test('standalone panes and tabs convert both ways', () => {
  const pv = leaf('preview', { id: 'p9', url: 'http://127.0.0.1:3000/', metaTitle: 'App', sid: 's1' });
  const tab = leafToTab(pv);
  assert.deepEqual(tab, { kind: 'preview', url: 'http://127.0.0.1:3000/', tid: 'p9', dark: undefined, metaTitle: 'App', metaFav: undefined, sid: 's1' });
  const back = tabToLeaf(tab, 'p10');
  assert.deepEqual([back.id, back.kind, back.url, back.tid, back.sid, back.metaTitle], ['p10', 'preview', 'http://127.0.0.1:3000/', 'p9', 's1', 'App']);

  const chat = leaf('chat', { threadId: 42, title: 'T', draft: 'x'.repeat(5000), draftAtts: Array.from({ length: 12 }, (_, i) => i) });
  assert.deepEqual([chat.threadId, chat.draft.length, chat.draftAtts.length], ['42', 4096, 10]);
  const ct = leafToTab(chat);
  assert.match(ct.tid, /^mx\d+-/);
  assert.equal(tabToLeaf(ct).tid, ct.tid);
  assert.equal(leafToTab(T('t', 1)), null, 'terminals never convert');
  assert.equal(tabToLeaf({ win: 3 }), null);
  const ide = tabToLeaf(leafToTab(leaf('ide', { openPath: 'src/a.js' })), 'p1');
  assert.deepEqual([ide.kind, ide.openPath], ['ide', 'src/a.js']);
  assert.deepEqual(leaf('terminal', { empty: true, sid: 'x' }).tabs, []);
  assert.equal(leaf('terminal', { empty: true, sid: 'x' }).sid, undefined);
});

test('restoring a saved layout cleans terminal tabs without creating terminals', () => {
  const saved = {
    dir: 'h', ratio: 0.4,
    first: { id: 'p1-a', kind: 'terminal', tabs: [{ win: 3, title: 'x', miss: 1 }, { win: 'new', title: '' }, { kind: 'ide', openPath: null, tid: 'mx1' }], active: 1 },
    second: { id: 'p2-a', kind: 'terminal', tabs: [{ win: 3, title: 'dup' }], active: 0 },
  };
  const r = cleanRestoredLayout(saved, 'p2-a');
  assert.deepEqual(r.layout, { id: 'p1-a', kind: 'terminal', tabs: [{ win: 3, title: 'x' }, { kind: 'ide', openPath: null, tid: 'mx1' }], active: 1 });
  assert.equal(r.focusId, 'p1-a', 'a focus on a closed leaf falls back to the first leaf');

  const kept = cleanRestoredLayout({ id: 'p1-b', kind: 'terminal', tabs: [{ win: 'new' }], active: 0 }, 'p1-b');
  assert.deepEqual([kept.layout.tabs, kept.focusId], [[], 'p1-b'], 'the only leaf stays, empty');

  const old = cleanRestoredLayout({ dir: 'v', ratio: 0.5, first: { id: 'o1', win: 5 }, second: { id: 'o2', kind: 'terminal', win: 'x' } });
  assert.deepEqual([old.layout.first.tabs, old.layout.second.tabs], [[{ win: 5, title: '' }], [{ win: 0, title: '' }]]);
  const pv = { id: 'v1', kind: 'preview', url: null };
  assert.equal(cleanRestoredLayout(pv).layout, pv, 'other kinds are never touched');
  const activeShift = cleanRestoredLayout({ id: 'q', kind: 'terminal', tabs: [{ win: 'new' }, { win: 4 }, { win: 5 }], active: 2 });
  assert.equal(activeShift.layout.tabs[activeShift.layout.active].win, 5, 'the active tab stays active');
});

test('a saved layout leaves out the agent flags', () => {
  const tree = { dir: 'h', ratio: 0.5, first: { id: 'a', kind: 'terminal', tabs: [{ win: 1, title: 't', agent: 'x', agentState: 'busy' }], active: 0 }, second: leaf('ide', { id: 'b' }) };
  const saved = layoutForSave(tree);
  assert.deepEqual(saved.first.tabs, [{ win: 1, title: 't' }]);
  assert.equal(tree.first.tabs[0].agent, 'x', 'the live layout keeps them');
  assert.equal(firstLeafId(saved), 'a');
});

test('tab operations answer new leaves and trees; the input trees are never changed', () => {
  const tree = () => deepFreeze({ dir: 'h', ratio: 0.5, first: T('a', 1, 2, 3), second: { id: 'pv', kind: 'preview', url: null } });
  const wins = (l) => [l.tabs.map((t) => t.win), l.active];
  const cases = [
    ['add activates the new tab', (r) => addTab(r, 'a', { win: 9, title: '' }), [[1, 2, 3, 9], 3]],
    ['add in the background keeps the active tab', (r) => addTab(r, 'a', { win: 9 }, false), [[1, 2, 3, 9], 0]],
    ['switch', (r) => switchTab(r, 'a', 2), [[1, 2, 3], 2]],
    ['close before the active tab keeps it', (r) => closeTab(switchTab(r, 'a', 2), 'a', 0), [[2, 3], 1]],
    ['close of the active last tab moves left', (r) => closeTab(switchTab(r, 'a', 2), 'a', 2), [[1, 2], 1]],
    ['close after the active tab', (r) => closeTab(r, 'a', 1), [[1, 3], 0]],
    ['a terminal id set on a tab', (r) => patchTab(r, 'a', 1, { win: 7 }), [[1, 7, 3], 0]],
  ];
  for (const [name, op, want] of cases) {
    const before = tree();
    const after = op(before);
    assert.deepEqual(wins(findLeaf(after, 'a')), want, name);
    assert.notEqual(findLeaf(after, 'a'), findLeaf(before, 'a'), name + ': a changed leaf is a new object');
    assert.equal(findLeaf(after, 'pv'), findLeaf(before, 'pv'), name + ': other leaves keep their objects');
    assert.deepEqual(wins(findLeaf(before, 'a')), [[1, 2, 3], 0], name + ': the input is untouched');
  }
  const t0 = tree();
  for (const [name, r] of [
    ['switch to the active tab', switchTab(t0, 'a', 0)], ['switch out of range', switchTab(t0, 'a', 5)],
    ['close out of range', closeTab(t0, 'a', -1)], ['a patch that changes nothing', patchTab(t0, 'a', 0, { win: 1 })],
    ['a missing pane', addTab(t0, 'zz', { win: 1 })], ['a leaf patch that changes nothing', patchLeaf(t0, 'pv', { url: null })],
  ]) assert.equal(r, t0, name + ': the same tree');
  const patched = patchTab(t0, 'a', 0, { fresh: undefined, title: 'x' });
  assert.deepEqual(findLeaf(patched, 'a').tabs[0], { win: 1, title: 'x' }, 'undefined removes a field');
  assert.equal(findLeaf(patched, 'a').tabs[1], findLeaf(t0, 'a').tabs[1], 'other tabs keep their objects');
  assert.equal(findLeaf(patchLeaf(t0, 'pv', { url: 'http://x.test/' }), 'pv').url, 'http://x.test/');
  assert.deepEqual(wins(closeTab(T('z', 4), 'z', 0)), [[], 0], 'the last tab closed leaves an empty pane');
  // The other tree operations never write into their input either.
  const t1 = tree();
  split(t1, 'a', 'v', T('n'));
  closeLeaf(t1, 'pv');
  moveLeaf(t1, 'pv', 'a', 'top');
  setRatio(t1, [], 0.2);
  cleanRestoredLayout(t1, 'a');
  layoutForSave(t1);
});

test('splits are refused past the nesting depth or below the minimum pane size', () => {
  let tree = T('p0');
  let last = 'p0';
  for (let i = 1; i <= MAX_DEPTH; i++) {
    assert.equal(splitRefusal(tree, last, i % 2 ? 'h' : 'v', null), null, 'depth ' + i);
    tree = split(tree, last, i % 2 ? 'h' : 'v', T('p' + i)).tree;
    last = 'p' + i;
  }
  assert.equal(treeDepth(tree), MAX_DEPTH);
  assert.equal(splitRefusal(tree, last, 'h', null), 'depth');
  assert.equal(splitRefusal(tree, 'p1', 'h', null), null, 'a shallow leaf of the same tree may split');
  const two = { dir: 'h', ratio: 0.5, first: T('a'), second: T('b') };
  assert.equal(splitRefusal(two, 'a', 'h', { width: 4 * SPLIT_MIN_W, height: 600 }), null);
  assert.equal(splitRefusal(two, 'a', 'h', { width: 4 * SPLIT_MIN_W - 4, height: 600 }), 'size');
  assert.equal(splitRefusal(two, 'a', 'v', { width: 100, height: 2 * SPLIT_MIN_H }), null, 'stacked halves are measured in height');
  assert.equal(splitRefusal(two, 'a', 'v', { width: 1000, height: 2 * SPLIT_MIN_H - 2 }), 'size');
  assert.equal(splitRefusal(two, 'zz', 'h', { width: 10, height: 10 }), null, 'a missing leaf is not refused here');
});

test('slot rectangles come from the tree: ratios split each box, dividers sit between the halves', () => {
  const tree = { dir: 'h', ratio: 0.25, first: T('a'), second: { dir: 'v', ratio: 0.5, first: T('b'), second: T('c') } };
  const { leaves, dividers } = layoutRects(tree, 1000, 600);
  assert.deepEqual(Object.fromEntries(leaves), {
    a: { x: 0, y: 0, width: 250, height: 600 },
    b: { x: 250, y: 0, width: 750, height: 300 },
    c: { x: 250, y: 300, width: 750, height: 300 },
  });
  assert.deepEqual(dividers.map((d) => [d.path.join('.'), d.dir, d.x, d.y]), [['', 'h', 250, 0], ['second', 'v', 250, 300]]);
  assert.deepEqual(layoutRects(T('a'), 10, 10).dividers, []);
  assert.equal(layoutRects(null, 10, 10).leaves.size, 0);
});

test('a terminal tab is a record without a kind or of kind term; a missing tab is none', () => {
  const cases = [
    [{ win: 1 }, true], [{ kind: 'term', win: 'new' }, true], [{ kind: 'chat', tid: 't1' }, false],
    [undefined, false], [null, false], [[][0], false],
  ];
  for (const [tab, want] of cases) assert.equal(isTermTab(tab), want, JSON.stringify(tab));
});
