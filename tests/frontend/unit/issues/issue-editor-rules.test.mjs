// What an issue body may carry into the editor: other people's text never brings a script address,
// inline data or hidden control characters with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { linkAllowed, imageAllowed, sanitizeDoc, stripControls, SLASH_ITEMS, slashMatches } from '../../../../frontend/js/issues/issue-editor-rules.js';

test('links: only http, https and mailto, however the scheme is spelt', () => {
  for (const ok of ['https://x.org/a', 'HTTP://x', 'mailto:a@b.c']) assert.equal(linkAllowed(ok), true, ok);
  for (const bad of ['javascript:alert(1)', ' JavaScript:alert(1)', 'java\tscript:alert(1)', 'java\u0000script:x',
    'data:text/html,<b>', 'vbscript:x', 'file:///etc/passwd', '//evil.org', 'x.org', '', null]) {
    assert.equal(linkAllowed(bad), false, String(bad));
  }
  assert.equal(imageAllowed('att:0a1b2c3d4e'), true);
  assert.equal(imageAllowed('data:image/png;base64,AAAA'), false);
  assert.equal(imageAllowed('att:../x'), false);
});

test('sanitizeDoc drops forbidden links and images and strips hidden characters', () => {
  const doc = {
    type: 'doc',
    content: [{
      type: 'paragraph',
      content: [
        { type: 'text', text: 'click', marks: [{ type: 'link', attrs: { href: 'javascript:alert(1)' } }, { type: 'bold' }] },
        { type: 'text', text: 'ok', marks: [{ type: 'link', attrs: { href: 'https://x.org' } }] },
        { type: 'image', attrs: { src: 'data:image/png;base64,AA', alt: 'pic' } },
        { type: 'image', attrs: { src: 'att:abc' } },
        { type: 'text', text: 'a\u0007b\uE000c\u009F' },
        { type: 'text', text: '\u0001' },
      ],
    }],
  };
  assert.deepEqual(sanitizeDoc(doc).content[0].content, [
    { type: 'text', text: 'click', marks: [{ type: 'bold' }] },
    { type: 'text', text: 'ok', marks: [{ type: 'link', attrs: { href: 'https://x.org' } }] },
    { type: 'text', text: 'pic' },
    { type: 'image', attrs: { src: 'att:abc' } },
    { type: 'text', text: 'abc' },
  ]);
  assert.equal(stripControls('line\n\ttab\r'), 'line\n\ttab\r', 'tabs and line ends stay');
});

test('slash menu matching by id prefix, label and keywords', () => {
  const ids = (q) => SLASH_ITEMS.filter((it) => slashMatches(it, q)).map((it) => it.id);
  assert.equal(ids('').length, 11);
  assert.deepEqual(ids('h2'), ['h2']);
  assert.deepEqual(ids('목록'), ['ul', 'ol', 'todo']);
  assert.deepEqual(ids('check'), ['todo']);
});
