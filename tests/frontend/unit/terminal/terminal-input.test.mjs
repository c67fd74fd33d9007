// Outside text on its way to a terminal: paths quoted so the shell rebuilds them exactly, and
// pasted texts without the bytes the tty or the terminal act on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  lineText, pasteText, pathsText, shellQuotePath, shellWord, stripPasteGuards, terminalText,
} from '../../../../frontend/js/terminal/terminal-input.js';
import { createMiddlePaste, MIDDLE_PASTE_MS } from '../../../../frontend/js/terminal/middle-paste.js';

const CONTROL = /[\x00-\x1f\x7f-\x9f]/;

test('paths: quoted without a control byte, and the shell rebuilds each name exactly', () => {
  const names = ['plain.txt', "it's", 'a\x03b', 'a\nb', 'a\x1b[201~b', 'a\x1ab', "q'\\\x7f", '한글\x01 x', 'x\x00y',
    'next\u0085line', 'csi\u009b2J', '\u00a0nbsp \u0080\u009f'];
  for (const name of names) {
    const quoted = shellQuotePath(name);
    assert.doesNotMatch(quoted, CONTROL, JSON.stringify(name));
    if (name.includes('\x00')) continue;  // no shell can hold a NUL in a word: only the quoting counts
    const r = spawnSync('bash', ['-c', `printf %s ${quoted}`], { encoding: 'utf8', env: { ...process.env, LC_ALL: 'C.UTF-8' } });
    assert.equal(r.stdout, name, `${JSON.stringify(name)} as ${quoted}`);
  }
  assert.equal(shellQuotePath("it's"), "'it'\\''s'");
  assert.equal(shellQuotePath('a\x03b'), "$'a\\x03b'");
  assert.equal(shellQuotePath('a\u009bb'), "$'a\\u009bb'");
  assert.equal(pathsText(['/a b', '/c\nd']), "'/a b' $'/c\\x0ad' ");
});

// Hostile pieces of outside text: [text, what the sanitizer leaves, what stays on one line].
const HOSTILE = [
  ['plain', 'plain', 'plain'],
  ['$(touch MARK)', '$(touch MARK)', '$(touch MARK)'],
  ['`touch MARK`', '`touch MARK`', '`touch MARK`'],
  ["it's'; touch MARK; '", "it's'; touch MARK; '", "it's'; touch MARK; '"],
  ['a\ntouch MARK\n', 'a\ntouch MARK\n', 'atouch MARK'],
  ['a\r\nb\rc', 'a\nb\nc', 'abc'],
  ['tab\there', 'tab\there', 'tabhere'],
  ['shift\x1b[Ztab', 'shift[Ztab', 'shift[Ztab'],
  ['end\x1b[201~; touch MARK\r', 'end[201~; touch MARK\n', 'end[201~; touch MARK'],
  ['int\x03r\x04\x1a\x00', 'intr', 'intr'],
  ['c1\x9b31m\x85\x90x\x9c', 'c131mx', 'c131mx'],
  ['del\x7f\x7f', 'del', 'del'],
  ['한글 \u00a0é', '한글 \u00a0é', '한글 \u00a0é'],
  [null, '', ''],
];

test('outside text: the sanitizer keeps TAB and LF only; a word keeps one line; the shell runs nothing of it', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hvn-word-'));
  try {
    for (const [text, kept, line] of HOSTILE) {
      const name = JSON.stringify(text);
      assert.equal(terminalText(text), kept, name);
      assert.doesNotMatch(terminalText(text), /[\x00-\x08\x0b-\x1f\x7f-\x9f]/, name);
      assert.equal(lineText(text), line, name);
      const word = shellWord(text);
      assert.doesNotMatch(word, /[\x00-\x1f\x7f-\x9f]/, name);
      // The word typed after a command: exactly one argument, the one-line text, and no command ran.
      const r = spawnSync('bash', ['-c', `printf '<%s>' ${word}`], { cwd: dir, encoding: 'utf8' });
      assert.equal(r.stdout, `<${line}>`, `${name} as ${word}`);
    }
    assert.deepEqual(fs.readdirSync(dir), []);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('pasted text: controls but TAB and line ends leave, line ends become CR, guards only around', () => {
  const cases = [
    ['a\nb', true, '\x1b[200~a\rb\x1b[201~'],
    ['a\r\nb\n', false, 'a\rb\r'],
    ['x\x1b[201~rm -rf ~\n', true, '\x1b[200~xrm -rf ~\r\x1b[201~'],
    ['\x1b[200~in\x1b[201~', false, 'in'],
    ['\x1b[20\x1b[201~1~echo', true, '\x1b[200~echo\x1b[201~'],
    ['a\x03b', false, 'ab'],
    ['a\x1b[201~b', true, '\x1b[200~ab\x1b[201~'],
    ['a\x1ab\tc\x7f', false, 'ab\tc'],
    ['\x1b\x1b[200~[200~y', false, 'y'],
    ['c1\x9b201~\x85x', true, '\x1b[200~c1201~x\x1b[201~'],
    ['lone\rcr', true, '\x1b[200~lone\rcr\x1b[201~'],
  ];
  for (const [text, bracketed, want] of cases) assert.equal(pasteText(text, bracketed), want, JSON.stringify(text));
  assert.equal(stripPasteGuards('\x1b[2\x1b[200~01~'), '', 'guards joined by a removal are removed too');
});

test('a paste is the middle button\'s only right after a middle press, once, with no key between', () => {
  let now = 0;
  const m = createMiddlePaste({ now: () => now });
  const steps = [
    [['middle'], true],
    [[], false],
    [['left'], false],
    [['middle', 'key'], false],
    [['middle', 'left'], false],
    [['middle', 'wait'], false],
    [['middle', 'short'], true],
  ];
  for (const [events, want] of steps) {
    for (const ev of events) {
      if (ev === 'middle') m.press({ button: 1 });
      if (ev === 'left') m.press({ button: 0 });
      if (ev === 'key') m.key();
      if (ev === 'wait') now += MIDDLE_PASTE_MS + 1;
      if (ev === 'short') now += MIDDLE_PASTE_MS - 1;
    }
    assert.equal(m.take(), want, events.join(' '));
  }
});
