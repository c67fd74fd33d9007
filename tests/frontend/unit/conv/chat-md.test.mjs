// The markdown renderer of agent text: nothing the agent writes becomes live markup, and the
// block and inline structure agents use comes out with our own classes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setLangRuntime } from '../../../../frontend/js/i18n/index.js';
import { renderMarkdown, renderInline, escapeHtml } from '../../../../frontend/js/conv/chat-md.js';
import { lowestGrowth } from '../../support/growth.mjs';
import { mediaRefOf, toolRunLabel, patchLines, fmtTokens, fmtReset, fmtBytes, slashQuery, filterCommands, fmtRemain } from '../../../../frontend/js/conv/chat-model.js';

setLangRuntime('ko');

test('agent text never becomes live markup', () => {
  const cases = [
    ['<script>alert(1)</script>', '<p class="md-p">&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
    ['<img src=x onerror=alert(1)>', '<p class="md-p">&lt;img src=x onerror=alert(1)&gt;</p>'],
    ['[d](data:text/html,<b>x</b>)', '<p class="md-p">[d](data:text/html,&lt;b&gt;x&lt;/b&gt;)</p>'],
    ['[p](//evil.example/x)', '<p class="md-p">[p](//evil.example/x)</p>'],
    // A forged private marker is removed before anything else.
    ['a\uE0000\uE001b `c`', '<p class="md-p">a0b <code class="md-code">c</code></p>'],
    ['[x" onclick="y](https://a.b/"q)', null],
  ];
  for (const [src, want] of cases) {
    const html = renderMarkdown(src);
    if (want !== null) assert.equal(html, want, src);
    assert.doesNotMatch(html, /<(?!\/?(p|code|a|span|strong|em|del|br)\b)/, src);
    assert.doesNotMatch(html, /\son[a-z]+="/, src);
  }
  // A script scheme is a file chip, never a link; mailto and https are links carrying their target.
  const js = renderInline('[x](javascript:alert(1))');
  assert.match(js, /class="md-file"/);
  assert.doesNotMatch(js, /md-link|href=/);
  assert.match(renderInline('[m](MAILTO:a@b.c)'), /<a class="md-link" data-href="MAILTO:a@b.c">m<\/a>/);
  assert.match(renderInline('[q](https://a.b/?x=1&y=2)'), /data-href="https:\/\/a\.b\/\?x=1&amp;y=2"/);
  assert.doesNotMatch(renderMarkdown('[q](https://a.b)'), /\shref=/, 'links never navigate by themselves');
  assert.equal(escapeHtml(`&<>"'`), '&amp;&lt;&gt;&quot;&#39;');
  assert.equal(escapeHtml(null), '');
});

test('inline syntax', () => {
  const cases = [
    ['see https://a.b/c) and "https://x.y/z"', 'see <a class="md-link" data-href="https://a.b/c">https://a.b/c</a>) and &quot;https://x.y/z&quot;'],
    ['(https://a.b/c)', '(<a class="md-link" data-href="https://a.b/c">https://a.b/c</a>)'],
    ['`https://a.b` **b** __u__ *e* ~~s~~ 2 * 3', '<code class="md-code">https://a.b</code> <strong>b</strong> <strong>u</strong> <em>e</em> <del>s</del> 2 * 3'],
    ['a*b*c', 'a*b*c'],
    ['`**x**`', '<code class="md-code">**x**</code>'],
  ];
  for (const [src, want] of cases) assert.equal(renderInline(src), want, src);
  assert.match(renderInline('![shot](img/a b.png)'), /^!\[shot\]/, 'a target with a blank is not an image');
  assert.match(renderInline('![shot](img/a.PNG)'), /class="md-media" data-target="img\/a.PNG" data-kind="image" data-via="path" data-label="shot" data-name="a.PNG"/);
  assert.match(renderInline('[clip](out/v.mp4)'), /data-kind="video"/);
});

test('links are taken from the first "[" whose label closes into "](" and whose target closes with ")"', () => {
  const a = (href, label) => `<a class="md-link" data-href="${href}">${label}</a>`;
  const cases = [
    ['[[a](https://x.y)', a('https://x.y', '[a')],
    ['[a](b c) [d](https://e.f)', '[a](b c) ' + a('https://e.f', 'd')],
    ['[a](//x)[b](https://y.z)', '[a](//x)' + a('https://y.z', 'b')],
    ['[a] (https://x.y)', '[a] (' + a('https://x.y', 'https://x.y') + ')'],
    ['![a](b.png', '![a](b.png'],
    ['[a]()', '[a]()'],
    ['![[x](https://a.b)](c.png)', '<span class="md-media" data-target="https://a.b" data-kind="file" data-via="url" data-label="[x" data-name="a.b"></span>](c.png)'],
  ];
  for (const [src, want] of cases) assert.equal(renderInline(src), want, src);
});

test('code spans and images inside a target or a carried label stay as written, never markup in an attribute', () => {
  const cases = [
    ['[the page](https://example.com/`docs`/page)', '<a class="md-link" data-href="https://example.com/`docs`/page">the page</a>'],
    ['[`a` b](https://x.y/`z`)', '<a class="md-link" data-href="https://x.y/`z`"><code class="md-code">a</code> b</a>'],
    ['![a `b` c](x/`y`.png)', '<span class="md-media" data-target="x/`y`.png" data-kind="image" data-via="path" data-label="a `b` c" data-name="`y`.png"></span>'],
    ['[a](x![b](c.png))', '<span class="md-file" role="button" tabindex="0" data-target="x![b](c.png)" data-kind="file" data-name="x![b](c.png)">' +
      '<span class="md-file-glyph" aria-hidden="true">▤</span><span class="md-file-label">a</span></span>'],
    ['[m](mailto:a@b.c?subject=`<x>`&body=1)', '<a class="md-link" data-href="mailto:a@b.c?subject=`&lt;x&gt;`&amp;body=1">m</a>'],
  ];
  for (const [src, want] of cases) {
    const html = renderInline(src);
    assert.equal(html, want, src);
    assert.doesNotMatch(html, /="[^"]*</, `no markup inside an attribute: ${src}`);
  }
});

test('rendering takes time in proportion to the text, whatever a line holds', () => {
  // Lines that made a backtracking pattern start over from every position.
  const lines = [
    ['[', (n) => '['.repeat(n)],
    ['![', (n) => '!['.repeat(n / 2)],
    ['[a](', (n) => '[a]('.repeat(n / 4)],
    ['`[', (n) => '`['.repeat(n / 2)],
    ['*', (n) => '*'.repeat(n)],
    [' *a', (n) => ' *a'.repeat(n / 3)],
    ['**a*', (n) => '**a*'.repeat(n / 4)],
    ['_', (n) => '_'.repeat(n)],
    ['<', (n) => '<'.repeat(n)],
    ['(http://', (n) => '(http://'.repeat(n / 8)],
    ['table separator of blanks', (n) => '| a | b |\n' + ' '.repeat(n) + 'x'],
    ['table separator ending in blanks', (n) => '| a | b |\n|-|-' + ' '.repeat(n) + 'x'],
    ['table row after blanks', (n) => '| a | b |\n|-|-|\n' + ' '.repeat(n) + '| c |'],
    ['heading with a line separator', (n) => '# ' + ' '.repeat(n) + '\u2028'],
    ['list item with a line separator', (n) => '- ' + ' '.repeat(n) + '\u2028'],
    ['quote with a line separator', (n) => '> ' + ' '.repeat(n) + '\u2028'],
  ];
  // From a few thousand characters on, the engine keeps ever larger strings apart, which makes one
  // doubling cost several times more even for linear work; below that a doubling shows the slope.
  const slow = [];
  for (const [name, make] of lines) {
    const ratio = lowestGrowth(renderMarkdown, make, 2000, 3);
    if (!(ratio < 3)) slow.push(`${name}: twice the text took ${ratio.toFixed(1)} times as long`);
  }
  assert.deepEqual(slow, []);
  // Such lines come out as the text itself, at any length.
  assert.equal(renderMarkdown('[!['.repeat(3) + ']('), '<p class="md-p">[![[![[![](</p>');
  for (const n of [20000, 40000]) {
    assert.equal(renderInline('[a]('.repeat(n / 4)), '[a]('.repeat(n / 4));
    assert.equal(renderInline('`['.repeat(n / 2)), '<code class="md-code">[</code>['.repeat(n / 4));
  }
});

test('block structure', () => {
  const table = renderMarkdown('| a | b |\n|---|:-:|\n| 1 | **2** |');
  assert.equal(table, '<table class="md-table"><thead><tr><th>a</th><th class="md-center">b</th></tr></thead>' +
    '<tbody><tr><td>1</td><td class="md-center"><strong>2</strong></td></tr></tbody></table>');
  assert.match(renderMarkdown('| a | b |\n|--:|---|'), /<th class="md-right">a<\/th><th>b<\/th><\/tr><\/thead><\/table>$/);
  assert.equal(renderMarkdown('| a | b |\nplain'), '<p class="md-p">| a | b |<br>plain</p>');
  // Lists: the numbers of the source are not kept; nesting by indentation; a kind switch.
  assert.equal(renderMarkdown('3. a\n7) b\n  - c\n\t- d\n- e'),
    '<ol class="md-list"><li>a</li><li>b<ul class="md-list"><li>c</li><li>d</li></ul></li></ol><ul class="md-list"><li>e</li></ul>');
  // An unclosed fence runs to the end; a fence with another marker does not close it.
  const fence = renderMarkdown('before\n```ts\nlet a = "<b>";\n~~~\n**x**');
  assert.match(fence, /^<p class="md-p">before<\/p><div class="md-codeblock"><div class="md-codebar"><span class="md-lang">ts<\/span>/);
  assert.match(fence, /<code>let a = &quot;&lt;b&gt;&quot;;\n~~~\n\*\*x\*\*<\/code><\/pre><\/div>$/);
  assert.match(renderMarkdown('```\nx\n```\nafter'), /<span class="md-lang">text<\/span>.*<code>x<\/code>.*<p class="md-p">after<\/p>$/s);
  const cases = [
    ['##### deep', '<h3 class="md-h3">deep</h3>'],
    ['#nospace', '<p class="md-p">#nospace</p>'],
    ['> one\n> two\nthree', '<blockquote class="md-quote">one<br>two</blockquote><p class="md-p">three</p>'],
    ['a\r\nb\r\rc', '<p class="md-p">a<br>b</p><p class="md-p">c</p>'],
    ['x\n***\ny', '<p class="md-p">x</p><hr class="md-hr"><p class="md-p">y</p>'],
  ];
  for (const [src, want] of cases) assert.equal(renderMarkdown(src), want, src);
});

test('transcript display rules', () => {
  assert.deepEqual(mediaRefOf(' https://x.y/a/pic.JPG?s=1#f '), { via: 'url', kind: 'image', name: 'pic.JPG', ext: 'jpg', target: 'https://x.y/a/pic.JPG?s=1#f' });
  assert.equal(mediaRefOf(''), null);
  assert.equal(toolRunLabel(['Bash', 'Bash', 'Edit', 'Read', 'Grep', 'mcp__git__log']), '셸 2 · 편집 1 · 읽기 1 외');
  assert.equal(toolRunLabel(['Write', 'shell', '']), '편집 1 · 셸 1 · 도구 1');
  assert.deepEqual(patchLines({ hunks: [{ oldStart: 3, newStart: 3, lines: [' a', '-b', '+c'] }, { oldStart: 9, newStart: 9, lines: ['+d'] }], truncated: true }),
    { lines: [{ sign: ' ', text: 'a', num: 3 }, { sign: '-', text: 'b', num: 4 }, { sign: '+', text: 'c', num: 4 }, { sign: 'gap', text: '⋯', num: null }, { sign: '+', text: 'd', num: 9 }], more: true });
  assert.equal(patchLines({ hunks: [{ oldStart: 1, newStart: 1, lines: ['+a', '+b'] }] }, 1).more, true);
  assert.deepEqual([fmtTokens(1000000), fmtTokens(1500), fmtTokens(999)], ['1M', '2k', '999']);
  assert.deepEqual([fmtBytes(500), fmtBytes(1536), fmtBytes(1048576 * 1.5)], ['500B', '2KB', '1.5MB']);
  const now = 1_000_000_000;
  assert.equal(fmtReset(now / 1000 + 95 * 3600, now), '4일 후 리셋');
  assert.equal(fmtReset(now / 1000 + 2 * 3600, now), '2시간 후 리셋');
  assert.equal(fmtReset(now / 1000 - 1, now), '');
  assert.deepEqual([slashQuery(' /rev'), slashQuery('/rev '), slashQuery('/'), slashQuery('x/')], ['rev', null, '', null]);
  const items = [{ name: '/abc' }, { name: '/xab' }, { name: '/ab' }];
  assert.deepEqual(filterCommands(items, 'ab').map((i) => i.name), ['/abc', '/ab', '/xab']);
  assert.equal(fmtRemain(61001), '1:02');
});
