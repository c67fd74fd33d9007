// The appearance of the page: theme (a setting of this computer), interface and code fonts, terminal style
// and language (settings of the account, uploaded after a change and applied when the server pushes them).
// Applied when this module loads, before the first paint, and again on every change.
import { api, drawnWithGpu } from '../core/api.js';
import { t, LANGS, LANG_LABELS, isLang, setLangRuntime, matchDeviceLang } from '../i18n/index.js';
import {
  PLATFORM_OS, UI_FONT_OPTIONS, MONO_FONT_OPTIONS, TERM_STYLES, TERM_STYLE_OPTIONS, TERM_REMAP_ANSI_IDX,
  normThemeMode, normUiFont, normMonoFont, normTermStyle, resolveTheme, remoteAppearanceChanges, sixDigitHex,
  uiFontStack as stackOfUiFont, uiFontTracking as trackingOfUiFont, monoFontStack as stackOfMonoFont,
  termStylePalette, termExtendedAnsi, termMinContrast as minContrastOf, cmThemeName as cmThemeOf,
} from './appearance.js';

export { TERM_STYLES, TERM_STYLE_OPTIONS, TERM_REMAP_ANSI_IDX, termStylePalette, termExtendedAnsi };

const UPLOAD_DELAY_MS = 400;
const RELOAD_DELAY_MS = 500;
const LIGHT_QUERY = '(prefers-color-scheme: light)';

let mode = 'system';
let uiFont = 'system';
let monoFont = 'default';
let termStyle = 'auto';
let langSetting = 'system';
const listeners = new Set();
let uploadTimer = null;
// The theme last applied, so that a preference change that arrives after it was already applied
// (the desktop's change read by a later apply before its own event came) repaints nothing twice.
let appliedTheme = null;

function read(key) {
  try { return globalThis.localStorage ? globalThis.localStorage.getItem(key) : null; } catch { return null; }
}
function write(key, value) {
  try { globalThis.localStorage?.setItem(key, value); } catch { /* storage failures are ignored */ }
}

function loadSettings() {
  mode = normThemeMode(read('hvn.theme')) || 'system';
  uiFont = normUiFont(read('hvn.uiFont')) || 'system';
  monoFont = normMonoFont(read('hvn.monoFont')) || 'default';
  const style = read('hvn.termStyle');
  termStyle = normTermStyle(style ? style : read('hvn.termScheme')) || 'auto';
  const lang = read('hvn.lang');
  langSetting = isValidLangSetting(lang) ? lang : 'system';
}

const query = () => (typeof globalThis.matchMedia === 'function' ? globalThis.matchMedia(LIGHT_QUERY) : null);

// One query list kept for the module's life, to hear the system's changes. Its `matches` is brought
// up to date only when the engine reports changes, a moment after a change arrived; the preference
// is read from a fresh evaluation, which has it at once.
const lightQuery = (() => {
  try { return query(); } catch { return null; }
})();

function systemPrefersLight() {
  try {
    const q = query();
    return q ? q.matches === true : null;
  } catch { return null; }
}

// --- getters ---
export function getThemeMode() { return mode; }
export function getUiFont() { return uiFont; }
export function getMonoFont() { return monoFont; }
export function getTermStyle() { return termStyle; }
export function resolvedTheme() { return resolveTheme(mode, systemPrefersLight()); }
export function uiFontOptions() { return UI_FONT_OPTIONS.map((o) => ({ ...o, label: t(o.label) })); }
export function monoFontOptions() { return MONO_FONT_OPTIONS.map((o) => ({ ...o, label: t(o.label) })); }
export function uiFontStack() { return stackOfUiFont(uiFont); }
export function uiFontTracking() { return trackingOfUiFont(uiFont); }
export function monoFontStack() { return stackOfMonoFont(monoFont); }
export function termTheme() {
  const pal = termStylePalette(termStyle, resolvedTheme());
  return { ...pal, extendedAnsi: termExtendedAnsi(pal) };
}
export function termMinContrast() { return minContrastOf(resolvedTheme()); }
export function cmThemeName() { return cmThemeOf(resolvedTheme()); }

// --- applying and telling ---
function apply() {
  appliedTheme = resolvedTheme();
  try {
    const doc = globalThis.document;
    if (!doc) return;
    const root = doc.documentElement;
    root.dataset.os = PLATFORM_OS;
    root.dataset.theme = appliedTheme;
    root.style.setProperty('--ui-font', uiFontStack());
    root.style.setProperty('--ui-letter-spacing', uiFontTracking());
    root.style.setProperty('--mono-font', monoFontStack());
    // The web view is transparent: the native window paints the background. A view drawn without
    // the GPU does not show the window through the page, so there the page paints it.
    root.dataset.drawn = drawnWithGpu() ? 'gpu' : 'cpu';
    const hex = sixDigitHex(globalThis.getComputedStyle(root).getPropertyValue('--base'));
    if (hex) Promise.resolve(api.windowSetBg(hex)).catch(() => {});
  } catch { /* computed-style and native failures are ignored */ }
}

function propagate() {
  apply();
  const theme = resolvedTheme();
  for (const fn of [...listeners]) {
    try { fn(theme); } catch (err) { try { api.debugLog(`appearance: listener failed: ${err}`); } catch { /* ignored */ } }
  }
}

export function onAppearanceChange(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

function scheduleUpload() {
  if (uploadTimer !== null) clearTimeout(uploadTimer);
  uploadTimer = setTimeout(() => {
    uploadTimer = null;
    const appearance = { uiFont, codeFont: monoFont, termStyle, lang: langSetting };
    try { Promise.resolve(api.updateAppearance(appearance)).catch(() => {}); } catch { /* ignored */ }
  }, UPLOAD_DELAY_MS);
}

// --- setters ---
export function setThemeMode(m) {
  const v = normThemeMode(m);
  if (!v || v === mode) return;
  mode = v;
  write('hvn.theme', v);
  propagate();
}

function accountSetter(norm, get, set, key) {
  return (value) => {
    const v = norm(value);
    if (!v || v === get()) return;
    set(v);
    write(key, v);
    propagate();
    scheduleUpload();
  };
}
export const setUiFont = accountSetter(normUiFont, () => uiFont, (v) => { uiFont = v; }, 'hvn.uiFont');
export const setMonoFont = accountSetter(normMonoFont, () => monoFont, (v) => { monoFont = v; }, 'hvn.monoFont');
export const setTermStyle = accountSetter(normTermStyle, () => termStyle, (v) => { termStyle = v; }, 'hvn.termStyle');

// The account's appearance from the server: taken once, never sent back. A language is stored for the
// next start; the page is not reloaded under someone's work.
export function applyRemoteAppearance(a) {
  const changes = remoteAppearanceChanges(a, { uiFont, monoFont, termStyle });
  if (changes.uiFont) { uiFont = changes.uiFont; write('hvn.uiFont', uiFont); }
  if (changes.monoFont) { monoFont = changes.monoFont; write('hvn.monoFont', monoFont); }
  if (changes.termStyle) { termStyle = changes.termStyle; write('hvn.termStyle', termStyle); }
  if (a && typeof a === 'object' && isValidLangSetting(a.lang) && a.lang !== langSetting) {
    langSetting = a.lang;
    write('hvn.lang', langSetting);
  }
  if (Object.keys(changes).length) propagate();
}

// --- language setting ---
export function getLangSetting() { return langSetting; }
export function isValidLangSetting(v) { return v === 'system' || isLang(v); }
export function effectiveLang(v = langSetting) {
  if (v !== 'system') return isLang(v) ? v : 'en';
  let raw = '';
  try { raw = globalThis.navigator?.language || ''; } catch { /* unknown */ }
  return matchDeviceLang(raw);
}
export function langOptions() {
  return [{ value: 'system', label: t('시스템 언어') }, ...LANGS.map((l) => ({ value: l, label: LANG_LABELS[l], lang: l }))];
}
// The page's language is the chosen one too, so that the engine picks the faces and forms of that
// language (the first frame's script of index.html set it already from the same setting).
export function bootLang() {
  const lang = effectiveLang(langSetting);
  setLangRuntime(lang);
  try { if (globalThis.document) globalThis.document.documentElement.lang = lang; } catch { /* no page */ }
}
export function setLangSetting(v) {
  if (!isValidLangSetting(v) || v === langSetting) return;
  langSetting = v;
  write('hvn.lang', v);
  setLangRuntime(effectiveLang(v));
  scheduleUpload();
  // The screens are built imperatively and do not redraw their texts: reload after the upload had its chance.
  setTimeout(() => { try { globalThis.location.reload(); } catch { /* ignored */ } }, RELOAD_DELAY_MS);
}

// The built-in fonts' faces (about 300 rules, most of them script ranges of the Korean families) are
// in a sheet of their own, added here for every media only once it has loaded: a sheet that matches
// no media while it loads does not hold the first paint, and no face is needed before a stack
// reaches it.
function declareFonts() {
  try {
    const doc = globalThis.document;
    if (!doc?.head) return;
    const link = doc.createElement('link');
    link.id = 'hvnFonts';
    link.rel = 'stylesheet';
    link.media = 'print';
    link.addEventListener('load', () => { link.media = 'all'; }, { once: true });
    link.href = '/fonts/fonts.css';
    doc.head.appendChild(link);
  } catch { /* the stacks fall back */ }
}

// --- start ---
loadSettings();
apply();
declareFonts();
try {
  lightQuery?.addEventListener('change', () => { if (mode === 'system' && resolvedTheme() !== appliedTheme) propagate(); });
} catch { /* no preference to follow */ }
try {
  globalThis.addEventListener?.('storage', (e) => {
    if (typeof e.key === 'string' && e.key.startsWith('hvn.')) { loadSettings(); propagate(); }
  });
} catch { /* ignored */ }
