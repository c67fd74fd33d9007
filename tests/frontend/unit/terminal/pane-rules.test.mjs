// The pane's pure rules: tab labels and agent glyphs, links in terminal text, where a clicked path
// is, and which keys a terminal keeps on each platform.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stripAgentGlyph, surfaceLabel, termTabLabel } from '../../../../frontend/js/layout/pane-labels.js';
import { findLinks, splitPathLine } from '../../../../frontend/js/terminal/term-links.js';
import { termPathCandidates, homeRelOf } from '../../../../frontend/js/terminal/term-paths.js';
import { isApplePlatform, appCombo, controlLetter } from '../../../../frontend/js/core/keys.js';
import { setLangRuntime } from '../../../../frontend/js/i18n/index.js';

test('labels: agent glyphs leave the label, a name of glyphs alone stays, each kind has its fallback', () => {
  const glyphs = [
    ['✳ ✳ Claude Code', 'Claude Code'],
    ['✳', '✳'],
    ['  ⠋⠙ build  ', 'build'],
    ['◆✦ ⏳ job ✳ x', 'job ✳ x'],
    ['plain', 'plain'],
    ['', ''],
  ];
  for (const [name, want] of glyphs) assert.equal(stripAgentGlyph(name), want, JSON.stringify(name));

  setLangRuntime('en');
  try {
    const labels = [
      ['terminal', { title: '✳ zsh' }, 'zsh'],
      ['terminal', { title: '' }, 'Terminal'],
      ['ide', { openPath: 'proj/src/app.js' }, 'app.js'],
      ['ide', { openPath: null }, 'File'],
      ['chat', { title: '<b>리뷰</b>' }, '<b>리뷰</b>'],
      ['chat', {}, 'Chat'],
      ['emulator', { deviceId: 'desktop:linux' }, 'Linux · VM'],
      ['emulator', { deviceId: 'desktop:macos' }, 'macOS · VM'],
      ['emulator', { deviceId: 'desktop:' }, 'Agent PC'],
      ['emulator', { deviceId: 'ph-1', metaName: 'Pixel' }, 'Pixel'],
      ['emulator', { deviceId: 'ph-1' }, 'Mobile screen'],
      ['preview', { metaTitle: 'Docs' }, 'Docs'],
      ['preview', {}, 'Preview'],
    ];
    for (const [kind, node, want] of labels) assert.equal(surfaceLabel(kind, node), want, `${kind} ${JSON.stringify(node)}`);
    assert.equal(termTabLabel(undefined), 'Terminal');
  } finally {
    setLangRuntime('ko');
  }
});

test('links: trimmed addresses, paths with line and column, and what is not a link', () => {
  const cases = [
    ['see src/app.js:12:3.', [['path', 'src/app.js:12:3']]],
    ['(https://x.io/a_(b))).', [['url', 'https://x.io/a_(b)']]],
    ['http://a.b', [['url', 'http://a.b']]],
    ['http://a.', []],  // 9 characters once the full stop goes
    ['me@~/dir/file.txt and a~/b/c.txt', []],  // starting right after a word character or an at sign
    ['x/y.js then ../up/z.tsx:4 and ~/n/o.md', [['path', 'x/y.js'], ['path', '../up/z.tsx:4'], ['path', '~/n/o.md']]],
    ['https://h.io/p/q.js', [['url', 'https://h.io/p/q.js']]],
    ['"https://q.io/x" and \'http://r.io/y\'', [['url', 'https://q.io/x'], ['url', 'http://r.io/y']]],
  ];
  for (const [text, want] of cases) {
    const got = findLinks(text);
    assert.deepEqual(got.map((l) => [l.kind, l.text]), want, text);
    for (const l of got) assert.equal(text.slice(l.start, l.end), l.text);
  }
  assert.deepEqual(splitPathLine('src/a.js:12:3'), { path: 'src/a.js', line: 12 });
  assert.deepEqual(splitPathLine('file:///home/u/a%20b.js'), { path: '/home/u/a b.js', line: null });
});

test('clicked paths: home-relative candidates in order, nothing outside home', () => {
  const cases = [
    ['src/a.js', '/home/u', 'proj', ['proj/src/a.js']],
    ['proj/src/a.js', '/home/u', 'proj', ['proj/src/a.js']],
    ['/home/u/x/y.md', '/home/u', 'proj', ['x/y.md']],
    ['/etc/passwd.txt', '/home/u', 'proj', []],
    ['~/notes/n.md', '/home/u', 'proj', ['notes/n.md']],
    ['../lib/b.ts', '/home/u', 'work/proj', ['work/lib/b.ts', 'work/proj/lib/b.ts']],
    ['./a.js', '/home/u', 'work/proj', ['work/proj/a.js', 'work/a.js']],
    ['../../../x.js', '/home/u', 'proj', ['proj/x.js', 'x.js']],
  ];
  for (const [p, home, cwd, want] of cases) assert.deepEqual(termPathCandidates(p, home, cwd), want, p);
  assert.equal(homeRelOf('/abs/on/other.js', '', 'proj'), '/abs/on/other.js', 'another computer decides itself');
});

test('keys: Ctrl is the modifier off Apple platforms, and plain Ctrl+letter stays with the shell', () => {
  assert.equal(isApplePlatform('MacIntel Mozilla/5.0 (Macintosh)'), true);
  assert.equal(isApplePlatform('Linux x86_64 Mozilla/5.0 (X11; Linux x86_64)'), false);
  const ev = (key, mods = {}) => ({ key, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods });
  const rows = [
    // event, apple, appCombo, controlLetter
    [ev('c', { ctrlKey: true }), false, false, 'c'],
    [ev('C', { ctrlKey: true, shiftKey: true }), false, true, null],
    [ev('V', { ctrlKey: true, shiftKey: true }), true, false, 'v'],
    [ev('b', { ctrlKey: true, altKey: true }), false, false, null],  // AltGr typing
    [ev('v', { metaKey: true }), true, true, null],
    [ev('v', { metaKey: true }), false, false, null],
    [ev('Enter', { ctrlKey: true }), false, false, null],
  ];
  for (const [e, apple, combo, letter] of rows) {
    assert.equal(appCombo(e, apple), combo, `${JSON.stringify(e)} apple=${apple}`);
    assert.equal(controlLetter(e, apple), letter, `${JSON.stringify(e)} apple=${apple}`);
  }
});
