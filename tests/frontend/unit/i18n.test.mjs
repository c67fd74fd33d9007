// Localisation: the lookup, device-language matching, translating table views, and the completeness of the
// seven catalogues against every Korean text in the front end's code.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, dirname, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';

import {
  t, tn, sourceText, getLang, isLang, setLangRuntime, matchDeviceLang, LANGS, LANG_LABELS, fmtNumber,
} from '../../../frontend/js/i18n/index.js';
import { tx } from '../../../frontend/js/text/index.js';
import { renderCatalogue } from '../../../tools/i18n/gen_catalogues.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const jsDir = join(root, 'frontend', 'js');

// Read at module load, before any language is chosen, the way feature modules do.
const TABLE = tx({ ko: { title: '취소', nested: { more: '… 외 {n}개' }, count: 3, fmt: (n) => t('… 외 {n}개', { n }) } });

test('t fills placeholders as plain text and falls back to the source', () => {
  setLangRuntime('en');
  const cases = [
    [['… 외 {n}개', { n: 3 }], '… and 3 more'],
    [['… 외 {n}개'], '… and {n} more'],
    [['… 외 {n}개', { n: null }], '… and {n} more'],
    [['… 외 {n}개', {}], '… and {n} more'],
    [['… 외 {n}개', { n: 0 }], '… and 0 more'],
    // A filled value is text: never scanned for places again, no replacement patterns, no markup.
    [['… 외 {n}개', { n: '{n}' }], '… and {n} more'],
    [['… 외 {n}개', { n: '$& $1 $$' }], '… and $& $1 $$ more'],
    [['… 외 {n}개', { n: '<b>x</b>' }], '… and <b>x</b> more'],
    [['Halvane {version} 다운로드 중 · {pct}%', { version: '1.2.0', pct: 40 }], 'Downloading Halvane 1.2.0 · 40%'],
    // Unknown keys, keys that name Object.prototype members, and non-text arguments.
    [['아직 없는 문장 {n}', { n: 2 }], '아직 없는 문장 2'],
    [['constructor'], 'constructor'],
    [['__proto__'], '__proto__'],
    [['… 외 {n}개', { toString: 'x' }], '… and {n} more'],
    [[null], ''],
    [[42], ''],
    [[undefined], ''],
  ];
  for (const [args, want] of cases) assert.equal(t(...args), want, JSON.stringify(args));
  setLangRuntime('ko');
  assert.equal(t('… 외 {n}개', { n: 3 }), '… 외 3개');
});

test('language choice: runtime language, unknown codes and device languages', () => {
  setLangRuntime('de');
  assert.equal(getLang(), 'de');
  assert.equal(t('취소'), 'Abbrechen');
  for (const bad of ['xx', 'EN', '', null, 'zh']) {
    setLangRuntime(bad);
    assert.equal(getLang(), 'ko', String(bad));
  }
  assert.deepEqual(LANGS, ['ko', 'en', 'ja', 'zh-CN', 'es', 'de', 'fr']);
  assert.deepEqual(LANGS.map((l) => LANG_LABELS[l]), ['한국어', 'English', '日本語', '简体中文', 'Español', 'Deutsch', 'Français']);
  assert.equal(isLang('zh-CN'), true);
  assert.equal(isLang('system'), false);
  const devices = [
    ['zh_TW', 'en'], ['zh-Hant', 'en'], ['zh-HK', 'en'], ['zh-MO', 'en'], ['zh-Hans-CN', 'zh-CN'], ['zh', 'zh-CN'],
    ['pt-BR', 'en'], ['', 'en'], [null, 'en'], ['ko-KR', 'ko'], ['ko', 'ko'], ['ja_JP', 'ja'], ['es-419', 'es'],
    ['de-AT', 'de'], ['fr_CA', 'fr'], ['en-GB', 'en'], ['KO_kr', 'ko'],
  ];
  for (const [raw, want] of devices) assert.equal(matchDeviceLang(raw), want, String(raw));
});

test('tx translates on every read, including tables read before the language was set', () => {
  setLangRuntime('en');
  assert.equal(TABLE.title, 'Cancel');
  assert.equal(TABLE.nested.more, '… and {n} more');
  assert.equal(TABLE.count, 3);
  assert.equal(TABLE.fmt(2), '… and 2 more');
  assert.equal(TABLE.nested, TABLE.nested, 'one view per object');
  setLangRuntime('ja');
  assert.equal(TABLE.title, 'キャンセル');
  setLangRuntime('ko');
  assert.equal(TABLE.title, '취소');
});

test('counts take the plural form of the language; one Korean word may have two keys by context', () => {
  // [language, count, text] for "커밋 {n}개": French counts 0 and 1 as one; Korean has one form.
  const cases = [
    ['en', 1, '1 commit'], ['en', 2, '2 commits'], ['en', 0, '0 commits'],
    ['fr', 0, '0 commit'], ['fr', 1, '1 commit'], ['fr', 2, '2 commits'],
    ['ko', 1, '커밋 1개'], ['ko', 2, '커밋 2개'],
    ['de', 1, '1 Commit'], ['es', 2, '2 commits'],
  ];
  for (const [lang, n, want] of cases) {
    setLangRuntime(lang);
    assert.equal(tn('커밋 {n}개', n), want, `${lang} ${n}`);
    assert.equal(t('커밋 {n}개', { n }), want, `${lang} ${n} through t`);
  }
  setLangRuntime('fr');
  assert.equal(tn('리뷰 코멘트 {n}개', 1), '1 commentaire de revue');
  assert.equal(t('{name} 에 미커밋 변경 {n}개는 포함되지 않아요', { n: 1, name: 'main' }), '1 modification non commitée de main n’est pas incluse');
  setLangRuntime('en');
  assert.equal(t('커밋 {n}개'), '{n} commits', 'without a count: the "other" form');
  assert.equal(tn('커밋 {n}개', '1'), '1 commit', 'a count given as digits');
  assert.equal(tn('아직 없는 문장 {n}', 1), '아직 없는 문장 1', 'an unknown key falls back to its source');
  // A context keeps the meanings apart; untranslated, the Korean text shows without it.
  assert.deepEqual([t('시작'), t('시작|startup')], ['Start', 'Startup']);
  setLangRuntime('ko');
  assert.deepEqual([t('시작'), t('시작|startup'), t('없는 말|ctx')], ['시작', '시작', '없는 말']);
});

test('texts that show a count with a noun have plural forms where the language has them', async () => {
  const en = (await import('../../../frontend/js/i18n/en.js')).default;
  // An English plain text with a count before a plural noun reads "1 files" for one.
  const countNoun = /\{n\} (?:[a-z-]+ ){0,2}(?:[a-z]+s)\b/i;
  const constant = new Set(['첨부는 한 번에 {n}개까지예요']);  // a fixed limit, never one
  const faults = Object.entries(en).filter(([k, v]) => typeof v === 'string' && countNoun.test(v) && !constant.has(k))
    .map(([k, v]) => `${JSON.stringify(k)} → ${JSON.stringify(v)}`);
  assert.deepEqual(faults, []);
});

// --- catalogue completeness ---

const HANGUL = /[\u1100-\u11FF\u3130-\u318F\uAC00-\uD7AF]/;

function jsFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...jsFiles(p));
    else if (name.endsWith('.js') || name.endsWith('.mjs')) out.push(p);
  }
  return out;
}

// String literals of a script, comments skipped. Template literals are answered whole with a flag telling
// whether they hold substitutions. Regular expression literals are skipped by the usual heuristic.
function stringLiterals(src) {
  return scan(src).literals;
}

// The literals, and the code with comments and regular expressions blanked and every literal
// emptied (a template keeps its substitutions' calls as "${t(" marks), so that calls can be read
// from it without a text inside a literal looking like code.
function scan(src) {
  const out = [];
  let code = '';
  let i = 0;
  let prev = '';
  const n = src.length;
  while (i < n) {
    const c = src[i];
    if (c === '/' && src[i + 1] === '/') { i = src.indexOf('\n', i); code += ' '; if (i < 0) break; continue; }
    if (c === '/' && src[i + 1] === '*') { i = src.indexOf('*/', i + 2); code += ' '; if (i < 0) break; i += 2; continue; }
    if (c === '"' || c === "'" || c === '`') {
      let j = i + 1;
      let text = '';
      let subst = false;
      while (j < n && src[j] !== c) {
        if (src[j] === '\\') { text += src[j + 1]; j += 2; continue; }
        if (c === '`' && src[j] === '$' && src[j + 1] === '{') subst = true;
        text += src[j];
        j += 1;
      }
      out.push({ text, template: c === '`', subst });
      code += c + (c === '`' ? (text.match(/\$\{\s*t\(/g) || []).map(() => '${t(').join('') : '') + c;
      i = j + 1;
      prev = c;
      continue;
    }
    if (c === '/' && (prev === '' || '(,=:[!&|?{};+-*%<>~^'.includes(prev))) {
      let j = i + 1;
      let inClass = false;
      while (j < n && src[j] !== '\n') {
        if (src[j] === '\\') { j += 2; continue; }
        if (src[j] === '[') inClass = true;
        else if (src[j] === ']') inClass = false;
        else if (src[j] === '/' && !inClass) break;
        j += 1;
      }
      i = j + 1;
      prev = '/';
      code += ' ';
      continue;
    }
    if (!/\s/.test(c)) prev = c;
    code += c;
    i += 1;
  }
  return { literals: out, code };
}

// Shown texts joined from two lookups: `t(a) + t(b)` (with literals between, such as `' '`) and a
// template literal holding two `${t(…)}`.
function joinedLookups(src) {
  const { code } = scan(src);
  const found = [];
  if (/\$\{t\(\$\{t\(/.test(code)) found.push('a template of two t() calls');
  const call = /(?<![\w$.])t\(/g;
  for (let m; (m = call.exec(code));) {
    let depth = 0;
    let j = m.index + 1;
    for (; j < code.length; j++) {
      if (code[j] === '(') depth += 1;
      else if (code[j] === ')' && --depth === 0) break;
    }
    const rest = code.slice(j + 1);
    const join = /^\s*\+\s*(?:(?:''|""|``)\s*\+\s*)*t\(/.exec(rest);
    if (join) found.push(code.slice(m.index, j + 1 + join[0].length).replace(/\s+/g, ' '));
  }
  return found;
}

// Diagnostic lines for the UI log are not shown texts: they keep their fixed wording (Korean
// included) and begin with one of these recognisable prefixes.
const LOG_PREFIXES = ['[stall] web', 'reconcile:', 'surface:', 'fit pane=', 'ensureWin:', '[lan]', '[emu]'];
const isLogLine = (text) => LOG_PREFIXES.some((p) => text.startsWith(p));

// Our own modules outside js/ whose texts the page shows through t(): the key-state labels of the
// encryption suite.
const SHOWN_VENDOR = [join(root, 'frontend', 'vendor', 'e2ee', 'e2ee-label.js')];

function usedKeys() {
  const keys = new Map();
  const composed = [];
  const selfNamed = new Set(Object.values(LANG_LABELS));
  for (const file of [...jsFiles(jsDir), ...SHOWN_VENDOR]) {
    if (file.startsWith(join(jsDir, 'i18n') + '/')) continue;
    const rel = relative(root, file);
    for (const lit of stringLiterals(readFileSync(file, 'utf8'))) {
      if (!HANGUL.test(lit.text) || selfNamed.has(lit.text) || isLogLine(lit.text)) continue;
      if (lit.subst) { composed.push(`${rel}: \`${lit.text}\``); continue; }
      if (!keys.has(lit.text)) keys.set(lit.text, rel);
    }
  }
  return { keys, composed };
}

async function catalogues() {
  const out = {};
  for (const lang of LANGS) out[lang] = (await import(`../../../frontend/js/i18n/${lang}.js`)).default;
  return out;
}

// Placeholders, with the closing marks of marked parts ("{b}…{/b}").
const places = (s) => [...s.matchAll(/\{(\/?[A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

test('the literal scanner finds texts and skips comments and regular expressions', () => {
  const src = "// '주석'\nconst a = t('취소'); /* \"주석\" */ const r = /'[가-힣]'/g;\nconst b = `x ${y} 다음`; const c = \"it's\";";
  assert.deepEqual(stringLiterals(src).map((l) => [l.text, l.subst]),
    [['취소', false], ['x ${y} 다음', true], ["it's", false]]);
});

test('a shown text is never joined from two lookups', () => {
  const cases = [
    ["el.textContent = t('a') + t('b');", 1],
    ["x = t('a') + ' ' + t('b', { n });", 1],
    ['x = `${t(\'a\')} ${t(\'b\')}`;', 1],
    ["x = t('a (b') + ')' + t('c');", 1],
    ["x = t('a', { n: f(1) }) +\n  t('b');", 1],
    // One lookup with its placeholders, a lookup beside a value, and lookups in comments or texts.
    ["x = t('a {n}', { n }) + ' · ' + name;", 0],
    ["x = t('a') + ' ' + count;", 0],
    ["// t('a') + t('b')\nx = 't(a) + t(b)';", 0],
    ["x = obj.t('a') + obj.t('b'); y = at('a') + at('b');", 0],
    ["el.append(t('a'), ' ', t('b'));", 0],
  ];
  for (const [src, n] of cases) assert.equal(joinedLookups(src).length, n, src);
  const faults = jsFiles(jsDir).filter((f) => !f.startsWith(join(jsDir, 'i18n') + '/'))
    .flatMap((f) => joinedLookups(readFileSync(f, 'utf8')).map((j) => `${relative(root, f)}: ${j}`));
  assert.deepEqual(faults, []);
});

test('every Korean text in the code is a key of all seven catalogues', async () => {
  const cats = await catalogues();
  const { keys, composed } = usedKeys();
  assert.ok(keys.size > 0, 'the scan found Korean texts');
  assert.deepEqual(composed, [], 'a shown text is one key with placeholders, never built from pieces');
  const missing = [];
  for (const [key, file] of keys) {
    for (const lang of LANGS) if (!Object.hasOwn(cats[lang], key)) missing.push(`${lang}: ${JSON.stringify(key)} (${file})`);
  }
  assert.deepEqual(missing, []);
});

test('the catalogues agree with each other and hold real translations', async () => {
  const cats = await catalogues();
  const koKeys = Object.keys(cats.ko);
  const faults = [];
  for (const key of koKeys) if (cats.ko[key] !== sourceText(key)) faults.push(`ko: ${key} does not map to its Korean text`);
  for (const lang of LANGS.filter((l) => l !== 'ko')) {
    const cat = cats[lang];
    const categories = new Intl.PluralRules(lang).resolvedOptions().pluralCategories;
    if (Object.keys(cat).join('\n') !== koKeys.join('\n')) faults.push(`${lang}: keys differ from ko`);
    for (const key of koKeys) {
      const v = cat[key];
      // Plural forms: "other" and only categories the language has, each a translation of its own.
      const forms = v && typeof v === 'object' ? Object.entries(v) : [['other', v]];
      if (!forms.some(([c]) => c === 'other')) faults.push(`${lang}: no "other" form of ${JSON.stringify(key)}`);
      if (forms.length > 1 && !places(key).includes('n')) faults.push(`${lang}: plural forms without {n}: ${JSON.stringify(key)}`);
      for (const [c, f] of forms) {
        if (!categories.includes(c)) faults.push(`${lang}: no plural category "${c}" in ${JSON.stringify(key)}`);
        if (typeof f !== 'string' || f.trim() === '') { faults.push(`${lang}: empty ${JSON.stringify(key)}`); continue; }
        if (HANGUL.test(f)) faults.push(`${lang}: Korean left in ${JSON.stringify(key)} → ${JSON.stringify(f)}`);
        if (places(f).join() !== places(key).join()) faults.push(`${lang}: placeholders of ${JSON.stringify(key)} → ${JSON.stringify(f)}`);
      }
    }
  }
  assert.deepEqual(faults, []);
});

test('a term reads the same throughout a language', async () => {
  const cats = await catalogues();
  // [language, a form that must not appear, why]
  const rules = [
    ['zh-CN', /代理/, 'an agent is 智能体 (代理 also reads as "proxy")'],
    ['es', /\b(la|una|esta|otra|nueva|las|unas|estas) terminal/i, 'el terminal'],
  ];
  const faults = [];
  for (const [lang, form, why] of rules) {
    for (const [key, v] of Object.entries(cats[lang])) if (form.test(v)) faults.push(`${lang}: ${JSON.stringify(v)} (${why})`);
  }
  assert.deepEqual(faults, []);
});

test('the catalogues are the generator output of the master file', () => {
  execFileSync(process.execPath, [join(root, 'tools', 'i18n', 'gen_catalogues.mjs'), '--check'], { stdio: 'pipe' });
  // An untranslated entry is written as the empty text (shown as the Korean source), a duplicate refused.
  const master = { languages: ['ko', 'en'], texts: [{ ko: '취소' }, { ko: '다음', en: 'Next' }] };
  assert.match(renderCatalogue(master, 'en'), /"취소": "",\n {2}"다음": "Next",/);
  assert.match(renderCatalogue(master, 'ko'), /"취소": "취소",/);
  assert.throws(() => renderCatalogue({ languages: ['ko'], texts: [{ ko: 'a' }, { ko: 'a' }] }, 'ko'), /duplicate/);
  // Plural forms are written as an object; forms without "other" or of unknown categories are refused.
  const plural = { languages: ['ko', 'en'], texts: [{ ko: '커밋 {n}개|x', en: { other: '{n} commits', one: '{n} commit' } }] };
  assert.match(renderCatalogue(plural, 'en'), /"커밋 \{n\}개\|x": \{"one":"\{n\} commit","other":"\{n\} commits"\},/);
  assert.match(renderCatalogue(plural, 'ko'), /"커밋 \{n\}개\|x": "커밋 \{n\}개",/);
  for (const bad of [{ one: 'a' }, { other: 'a', plenty: 'b' }, { other: 1 }, ['a']]) {
    assert.throws(() => renderCatalogue({ languages: ['ko', 'en'], texts: [{ ko: 'k', en: bad }] }, 'en'), /plural/);
  }
});

test('numbers are written as the chosen language writes them', () => {
  const cases = [['en', '30,000'], ['ko', '30,000'], ['de', '30.000'], ['es', '30.000'], ['fr', '30\u202f000']];
  for (const [lang, want] of cases) {
    setLangRuntime(lang);
    assert.equal(fmtNumber(30000), want, lang);
  }
  setLangRuntime('ko');
});
