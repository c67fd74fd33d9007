// Texts a Linux user meets name this system's keys and things: no Apple key symbols in the shown
// texts (key combinations are written by the one formatter, for the platform the page runs on),
// and the system, file manager and log-in texts name no Mac.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, dirname, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

import { t, setLangRuntime, LANGS } from '../../../frontend/js/i18n/index.js';
import { formatCombo } from '../../../frontend/js/palette/commands.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const jsDir = join(root, 'frontend', 'js');
const APPLE_KEYS = /[⌘⌥⌃⇧]/;
const APPLE_THINGS = /\b(Mac|macOS|Finder|iCloud)\b|Consolas/;

// The shown texts that carry a key combination or once named the Mac, with the combination the
// page fills in on Linux and what the English text then reads.
const SHOWN = [
  ['이전 ({key})', 'Shift+Enter', 'Previous (Shift+Enter)'],
  ['{key}  다음 키를 누르세요 · ? 전체 보기', 'Ctrl+B', 'Ctrl+B  Press the next key · ? shows all'],
  ['터미널로 {key} 보내기', 'Ctrl+B', 'Send Ctrl+B to the terminal'],
  ['이미지·파일을 붙여넣거나({key}) 이 창에 끌어다 놓으면 첨부됩니다', 'Mod+V', 'Paste an image or file (Ctrl+V) or drag it onto this window to attach it'],
  ['컴퓨터에 로그인하면 Halvane를 자동으로 시작해요.', null, 'Starts Halvane automatically when you log in to this computer.'],
  ['파일 관리자에서 보기', null, 'Show in file manager'],
  ['시스템이 Halvane 알림을 전달하지 않고 있어요.', null, "The system isn't delivering Halvane notifications."],
  ['기본 (D2Coding)', null, 'Default (D2Coding)'],
];

test('the shown texts with keys or system names: translated everywhere, no Apple keys or Mac names', async () => {
  for (const lang of LANGS) {
    const cat = (await import(`../../../frontend/js/i18n/${lang}.js`)).default;
    for (const [key, combo] of SHOWN) {
      const text = cat[key];
      assert.ok(typeof text === 'string' && text !== '', `${lang}: ${key}`);
      if (combo) assert.match(text, /\{key\}/, `${lang}: ${key} has its place for the keys`);
      assert.doesNotMatch(text, APPLE_KEYS, `${lang}: ${key}`);
      assert.doesNotMatch(text, APPLE_THINGS, `${lang}: ${key}`);
    }
  }
  setLangRuntime('en');
  for (const [key, combo, english] of SHOWN) assert.equal(t(key, combo ? { key: formatCombo(combo, false) } : undefined), english);
  setLangRuntime('ko');
});

function jsFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...jsFiles(p));
    else if (name.endsWith('.js')) out.push(p);
  }
  return out;
}

// The code of a line, its comment left out (a "//" at the line's start or after a blank).
const codeOf = (line) => (/^\s*(\*|\/\*)/.test(line) ? '' : line.replace(/(^|\s)\/\/.*$/, ''));

test('no Apple key symbol is written into the front end outside the formatter\'s Apple column', () => {
  const found = [];
  for (const file of jsFiles(jsDir)) {
    const rel = relative(jsDir, file);
    if (rel.startsWith('i18n/')) continue;
    const src = readFileSync(file, 'utf8').replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, ' '));
    src.split('\n').forEach((line, i) => {
      const code = codeOf(line);
      if (!APPLE_KEYS.test(code)) return;
      // The formatter's Apple column: the one place that writes these symbols, for Apple platforms.
      if (rel === 'palette/commands.js' && /^const APPLE_MODS = /.test(code)) return;
      // The shortcut screen's note on the Apple key caps, which it shows on Apple platforms only.
      if (rel === 'text/palette.js' && /^\s*modNote: /.test(code)) return;
      found.push(`${rel}:${i + 1}: ${code.trim()}`);
    });
  }
  assert.deepEqual(found, []);
});
