// The unified-diff parser and the review rules: numbering, meta lines, headers without counts,
// verdicts, the submission and the comment text for a task's agent with its byte limit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  parseHunks, fileVerdict, allDecided, undecidedCount, buildSubmission, serializeReviewComments,
  REVIEW_COMMENTS_MAX_BYTES, anchorOf,
} from '../../../../frontend/js/ide/diff-parse.js';

const DIFF = [
  'diff --git a/x.txt b/x.txt', 'index 1..2 100644', '--- a/x.txt', '+++ b/x.txt',
  '@@ -1,4 +1,4 @@ fn', ' one', '-two', '+TWO', '', ' four', '\\ No newline at end of file',
  '@@ -10 +10,2 @@', ' ten', '+eleven',
].join('\n');

const nums = (h) => h.lines.map((l) => [l.type, l.oldNo, l.newNo, l.text]);

test('hunks: numbers, empty context lines, meta lines and the final newline', () => {
  const hunks = parseHunks(DIFF);
  assert.equal(hunks.length, 2);
  assert.deepEqual(nums(hunks[0]), [
    ['ctx', 1, 1, 'one'], ['del', 2, null, 'two'], ['add', null, 2, 'TWO'], ['ctx', 3, 3, ''], ['ctx', 4, 4, 'four'],
    ['meta', null, null, 'No newline at end of file'],
  ]);
  assert.equal(hunks[0].header, '@@ -1,4 +1,4 @@ fn');
  assert.deepEqual([hunks[0].adds, hunks[0].dels, hunks[1].index], [1, 1, 1]);
  assert.deepEqual(parseHunks(DIFF + '\n'), hunks, 'a trailing newline changes nothing');
  assert.deepEqual(nums(parseHunks(DIFF + '\n\n')[1]).at(-1), ['ctx', 11, 12, ''], 'only one final empty line is dropped');
});

test('a header without counts parses both starts', () => {
  const [h] = parseHunks('@@ -3 +3 @@\n-a\n+b\n');
  assert.deepEqual([h.oldStart, h.newStart], [3, 3]);
  assert.deepEqual(nums(h), [['del', 3, null, 'a'], ['add', null, 3, 'b']]);
  assert.deepEqual(anchorOf(h.lines[0]), { side: 'old', line: 3 });
  assert.deepEqual(anchorOf(h.lines[1]), { side: 'new', line: 3 });
});

test('verdicts, decided counts and the submission', () => {
  const files = [{ path: 'a#1.js', hunkCount: 2 }, { path: 'empty', hunkCount: 0 }];
  const dec = { 'a#1.js#0': 'approve' };
  assert.equal(fileVerdict('empty', 0, dec), 'approved');
  assert.equal(fileVerdict('a#1.js', 2, dec), 'partial');
  assert.equal(fileVerdict('a#1.js', 2, { ...dec, 'a#1.js#1': 'reject' }), 'rejected');
  assert.equal(fileVerdict('a#1.js', 2, { ...dec, 'a#1.js#1': 'approve' }), 'approved');
  assert.equal(undecidedCount(files, dec), 1);
  assert.equal(allDecided(files.slice(1), {}), true);
  const sub = buildSubmission(files, dec, [{ path: 'a#1.js', hunk: 1, side: 'new', line: 4, text: 'why' }], '  ');
  assert.deepEqual(sub, { files: [
    { path: 'a#1.js', verdict: 'partial', hunks: [{ index: 0, decision: 'approve' }, { index: 1, decision: 'skipped' }],
      comments: [{ hunk: 1, side: 'new', line: 4, text: 'why' }] },
    { path: 'empty', verdict: 'approved', hunks: [], comments: [] },
  ] });
});

test('comment text: order, rejections, paths with "#", note, and the same text from a submission', () => {
  const raw = {
    comments: [
      { path: 'b.js', hunk: 0, side: 'new', line: 5, text: 'two\r\nlines' },
      { path: 'a.js', hunk: 1, side: 'old', line: 2, text: '' },
      { path: 'a.js', hunk: 0, side: 'new', line: null, text: 'whole hunk' },
    ],
    decisions: { 'a.js#1': 'reject', 'c#d.js#3': 'reject', 'b.js#0': 'approve' },
    note: ' overall ',
  };
  const text = serializeReviewComments(raw, { title: 'T' });
  assert.equal(text, [
    '리뷰 코멘트 (T)', '- a.js hunk 0 whole hunk', '- a.js:2(old) [reject] ', '- b.js:5 two lines',
    '- c#d.js hunk 3 [reject]', '전체 메모: overall',
  ].join('\n'));
  const files = [{ path: 'a.js', hunkCount: 2 }, { path: 'b.js', hunkCount: 1 }, { path: 'c#d.js', hunkCount: 4 }];
  const sub = buildSubmission(files, raw.decisions, raw.comments, raw.note);
  assert.equal(serializeReviewComments(sub, { title: 'T' }), text);
  // The review screen's state lists its parsed files beside the raw decisions and comments.
  assert.equal(serializeReviewComments({ ...raw, files: files.map((f) => ({ ...f, hunks: [] })) }, { title: 'T' }), text);
  assert.equal(serializeReviewComments({ comments: [], decisions: {}, note: ' n ' }, { title: '' }), '리뷰 코멘트 ()\n전체 메모: n');
  assert.equal(serializeReviewComments({ comments: [], decisions: {}, note: '' }), '');
});

test('comment text typed to the agent carries no control: names and title on one line, comments on theirs', () => {
  const raw = {
    comments: [
      { path: 'a\x1b[Z.js', hunk: 0, side: 'new', line: 3, text: 'one\rtwo\x03\x1b[201~ three\x9b\x7f\ttab' },
      { path: 'b\r\n- fake.js\x85', hunk: 1, side: 'new', line: null, text: 'x\r\ny\x00' },
    ],
    decisions: { 'c\x1b\x03\n.js#2': 'reject' },
    note: ' note\x1b[Z\r\nline\x1a ',
  };
  const text = serializeReviewComments(raw, { title: 'T\x1b[Z\r\x03itle\x9b' });
  assert.equal(text, [
    '리뷰 코멘트 (T[Zitle)', '- a[Z.js:3 one two[201~ three\ttab', '- b- fake.js hunk 1 x y', '- c.js hunk 2 [reject]',
    '전체 메모: note[Z', 'line',
  ].join('\n'));
  assert.doesNotMatch(text, /[\x00-\x08\x0b-\x1f\x7f-\x9f]/);
});

test('comment text over the byte limit keeps whole lines and ends with the cut mark', () => {
  const comments = Array.from({ length: 2000 }, (_, i) => ({ path: 'f.js', hunk: 0, side: 'new', line: i, text: '한글 코멘트 텍스트' }));
  const text = serializeReviewComments({ comments, decisions: {}, note: '' }, { title: 'x' });
  const bytes = new TextEncoder().encode(text).length;
  assert.ok(bytes <= REVIEW_COMMENTS_MAX_BYTES, `${bytes} bytes`);
  assert.ok(bytes > REVIEW_COMMENTS_MAX_BYTES - 100);
  const lines = text.split('\n');
  assert.equal(lines.at(-1), '… (잘림)');
  assert.match(lines.at(-2), /^- f\.js:\d+ 한글 코멘트 텍스트$/);
  const huge = serializeReviewComments({ comments: [], decisions: {}, note: '' }, { title: 'é'.repeat(40000) });
  assert.equal(huge, '');
  const longTitle = serializeReviewComments({ comments: [], decisions: {}, note: 'n' }, { title: 'é'.repeat(40000) });
  assert.ok(new TextEncoder().encode(longTitle).length <= REVIEW_COMMENTS_MAX_BYTES);
  assert.ok(longTitle.endsWith('\n… (잘림)') && longTitle.startsWith('리뷰 코멘트 (éé'));
});
