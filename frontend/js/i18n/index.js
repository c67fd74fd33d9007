// Translation of the Korean source texts. The Korean text is the key; a missing key or an empty
// translation shows the source itself. The language is chosen once at boot (a change reloads the page).
//
// Two forms of entry besides a plain text:
// - A key may carry a context after "|" ("시작|startup") where one Korean word has two meanings in
//   the views; the Korean text shown is the part before it.
// - A value may be an object of plural forms by `Intl.PluralRules` category ({one, other}, …),
//   read by `tn` with the count, or by `t` with the count as `{n}` (else the "other" form).
import ko from './ko.js';
import en from './en.js';
import ja from './ja.js';
import zhCN from './zh-CN.js';
import es from './es.js';
import de from './de.js';
import fr from './fr.js';

export const LANGS = ['ko', 'en', 'ja', 'zh-CN', 'es', 'de', 'fr'];
export const LANG_LABELS = {
  ko: '한국어', en: 'English', ja: '日本語', 'zh-CN': '简体中文', es: 'Español', de: 'Deutsch', fr: 'Français',
};

const CATALOGUES = { ko, en, ja, 'zh-CN': zhCN, es, de, fr };
const PLACE = /\{([A-Za-z0-9_]+)\}/g;
const CONTEXT = '|';

let lang = 'ko';
let table = ko;
let plural = null;
let own = null;

// The Korean text of a key: the key without its context.
export function sourceText(key) {
  const i = key.indexOf(CONTEXT);
  return i < 0 ? key : key.slice(0, i);
}

function fill(out, vars) {
  if (!vars) return out;
  // One pass: a filled value is never scanned again, so a value that looks like "{n}" stays as it is.
  return out.replace(PLACE, (whole, name) => {
    const v = Object.hasOwn(vars, name) ? vars[name] : undefined;
    return v === null || v === undefined ? whole : String(v);
  });
}

function lookup(src, category) {
  const hit = Object.hasOwn(table, src) ? table[src] : '';
  if (hit && typeof hit === 'object') {
    const form = Object.hasOwn(hit, category) ? hit[category] : hit.other;
    if (typeof form === 'string' && form !== '') return form;
  } else if (typeof hit === 'string' && hit !== '') {
    return hit;
  }
  return sourceText(src);
}

function category(count) {
  const n = typeof count === 'number' ? count : typeof count === 'string' && /^\d+(\.\d+)?$/.test(count) ? Number(count) : NaN;
  if (!Number.isFinite(n)) return 'other';
  plural ||= new Intl.PluralRules(lang);
  return plural.select(n);
}

// `{n}` is the count of a text with plural forms: `t(key, {n})` takes the form for it.
export function t(text, vars) {
  const src = typeof text === 'string' ? text : '';
  return fill(lookup(src, vars && Object.hasOwn(vars, 'n') ? category(vars.n) : 'other'), vars);
}

// The text for a count: the catalogue's plural form for `count` in the current language, with `{n}`
// filled by the count unless `vars` gives it.
export function tn(text, count, vars) {
  return fill(lookup(typeof text === 'string' ? text : '', category(count)), { n: count, ...vars });
}

// Whether a text is a key of the catalogues (a native sentence the page can translate).
export function hasKey(text) {
  return typeof text === 'string' && text !== '' && Object.hasOwn(ko, text);
}

// Whether a text is one the page itself worded in the current language: a catalogue text, its
// placeholders filled with anything.
export function isOwnText(text) {
  if (typeof text !== 'string' || text === '') return false;
  own ||= ownTexts(table);
  if (own.exact.has(text)) return true;
  return own.patterns.some((re) => re.test(text));
}

function ownTexts(cat) {
  const exact = new Set();
  const patterns = [];
  const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  for (const [key, value] of Object.entries(cat)) {
    const forms = value && typeof value === 'object' ? Object.values(value) : [value || sourceText(key)];
    for (const form of forms) {
      if (typeof form !== 'string' || form === '') continue;
      const parts = form.split(/\{[A-Za-z0-9_]+\}/);
      if (parts.length === 1) { exact.add(form); continue; }
      // A text that is mostly its placeholders would match anything.
      if (parts.join('').replace(/[\s\p{P}]/gu, '').length < 4) continue;
      patterns.push(new RegExp('^' + parts.map(escape).join('[\\s\\S]*') + '$'));
    }
  }
  return { exact, patterns };
}

export function getLang() { return lang; }

// A number written as the chosen language writes it ("30,000", "30.000", "30 000").
export function fmtNumber(n) {
  return Number(n).toLocaleString(lang);
}

export function isLang(v) { return typeof v === 'string' && LANGS.includes(v); }

export function setLangRuntime(v) {
  lang = isLang(v) ? v : 'ko';
  table = CATALOGUES[lang];
  plural = null;
  own = null;
}

export function matchDeviceLang(raw) {
  const s = (typeof raw === 'string' ? raw : '').replace(/_/g, '-').toLowerCase();
  if (s === '') return 'en';
  if (s.startsWith('ko')) return 'ko';
  if (s.startsWith('ja')) return 'ja';
  if (s.startsWith('zh')) {
    return ['hant', '-tw', '-hk', '-mo'].some((m) => s.includes(m)) ? 'en' : 'zh-CN';
  }
  for (const p of ['es', 'de', 'fr', 'en']) if (s.startsWith(p)) return p;
  return 'en';
}
