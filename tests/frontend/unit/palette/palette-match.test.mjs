// The palette's scoring rule: fixed integers and fixed tie-breaks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  parseQuery, fuzzyScore, scorePath, scoreLabeled, rankRows, rankPaths, isWordStart, MODE_COMMAND, MODE_FILE,
} from '../../../../frontend/js/palette/palette-match.js';

test('parseQuery splits the command mode from the file mode', () => {
  assert.deepEqual(parseQuery('  > split '), { mode: MODE_COMMAND, term: 'split' });
  assert.deepEqual(parseQuery(' main.js '), { mode: MODE_FILE, term: 'main.js' });
  assert.deepEqual(parseQuery('a>b'), { mode: MODE_FILE, term: 'a>b' });
});

test('fuzzyScore examples', () => {
  const cases = [
    // text, term, score
    // The first match never counts as following (the previous position starts at -2).
    ['abc', '', 0],
    ['abc', '   ', 0],
    ['abc', 'abc', 1 + 6 + 8 + 8],
    ['abc', 'ac', 1 + 6 + 1],
    ['xabc', 'abc', 1 + 8 + 8 - 1],
    ['abc', 'abd', null],
    ['abc', 'cb', null],
    ['WorkspaceView.tsx', 'wsv', 1 + 6 + 1 + 1 + 6],
    ['src/a-b', 'ab', 1 + 6 + 1 + 6 - 4],
    ['x'.repeat(30) + 'q', 'q', 1 - 20],
    ['README', 'readme', 1 + 6 + 8 * 5],
  ];
  for (const [text, term, want] of cases) assert.equal(fuzzyScore(text, term), want, `${text} / ${term}`);
  assert.equal(fuzzyScore('workspace view', 'ws view'), fuzzyScore('workspace view', 'wsview'), 'blanks are skipped');
  assert.ok(fuzzyScore('WorkspaceView.tsx', 'wsv') > fuzzyScore('worksheetsvc.tsx', 'wsv'), 'camel case starts count');
  assert.equal(isWordStart('aB', 'ab', 1), true);
  assert.equal(isWordStart('AB', 'ab', 1), false);
  assert.equal(isWordStart('a\\b', 'a\\b', 2), true);
});

test('scorePath weighs the base name; scoreLabeled falls back to the keywords 30 lower', () => {
  assert.equal(scorePath('src/main.js', 'main'), fuzzyScore('main.js', 'main') + 12);
  // Matches only across folders: the whole-path score.
  assert.equal(scorePath('src/app/x.js', 'sa'), fuzzyScore('src/app/x.js', 'sa'));
  assert.equal(scorePath('a/b', 'zz'), null);
  assert.equal(scorePath('dir/', 'd'), fuzzyScore('dir/', 'd') + 12, 'an empty base name is the whole path');
  assert.equal(scoreLabeled('Split right', 'pane', ''), 0);
  assert.equal(scoreLabeled('Split right', 'pane pane.splitRight', 'split'), fuzzyScore('Split right', 'split'));
  assert.equal(scoreLabeled('Split right', 'pane pane.splitRight', 'pane'), fuzzyScore('pane pane.splitRight', 'pane') - 30);
  assert.equal(scoreLabeled('Split right', 'pane', 'zz'), null);
});

test('ranking: given order for an empty term; score, shorter key, code units otherwise', () => {
  const rows = [
    { label: 'b', score: 5, sortKey: 'bb' }, { label: 'a', score: 5, sortKey: 'ab' },
    { label: 'c', score: 5, sortKey: 'c' }, { label: 'd', score: 9, sortKey: 'zzzz' }, { label: 'e', score: 5, sortKey: 'B' },
  ];
  assert.deepEqual(rankRows(rows, '  ', 3).map((r) => r.label), ['b', 'a', 'c']);
  assert.deepEqual(rankRows(rows, 'x').map((r) => r.label), ['d', 'e', 'c', 'a', 'b']);
  assert.deepEqual(rows.map((r) => r.label), ['b', 'a', 'c', 'd', 'e'], 'the input keeps its order');
  const paths = ['src/zz.js', 'docs/main.md', 'src/main.js', 'lib/m/a/i/n.js'];
  assert.deepEqual(rankPaths(paths, '', 2), ['src/zz.js', 'docs/main.md']);
  assert.deepEqual(rankPaths(paths, 'main'), ['src/main.js', 'docs/main.md', 'lib/m/a/i/n.js']);
});
