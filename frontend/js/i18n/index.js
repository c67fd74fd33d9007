// Translation of the Korean source texts. The Korean text is the key; a missing key or an empty
// translation shows the source itself. The language is chosen once at boot (a change reloads the page).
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

let lang = 'ko';
let table = ko;

export function t(text, vars) {
  const src = typeof text === 'string' ? text : '';
  const hit = Object.hasOwn(table, src) ? table[src] : '';
  const out = typeof hit === 'string' && hit !== '' ? hit : src;
  if (!vars) return out;
  // One pass: a filled value is never scanned again, so a value that looks like "{n}" stays as it is.
  return out.replace(PLACE, (whole, name) => {
    const v = Object.hasOwn(vars, name) ? vars[name] : undefined;
    return v === null || v === undefined ? whole : String(v);
  });
}

export function getLang() { return lang; }

export function isLang(v) { return typeof v === 'string' && LANGS.includes(v); }

export function setLangRuntime(v) {
  lang = isLang(v) ? v : 'ko';
  table = CATALOGUES[lang];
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
