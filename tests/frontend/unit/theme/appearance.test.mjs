// Appearance: the pure mappings (options, legacy values, palettes, remap, themes), and the theme module in
// a fake page (storage, system preference, computed tokens read from the real style sheet) with a recording
// bridge in place of the api module and a fake clock for the upload and reload timers.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { register } from 'node:module';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

import * as A from '../../../../frontend/js/theme/appearance.js';
import { icons, agentMarkHtml } from '../../../../frontend/js/theme/icons.js';
import { t, getLang, setLangRuntime } from '../../../../frontend/js/i18n/index.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..');

test('stored and pushed values map to valid ones, older forms included', () => {
  const cases = [
    [A.normThemeMode, 'system', 'system'], [A.normThemeMode, 'light', 'light'], [A.normThemeMode, 'Dark', null],
    [A.normUiFont, 'gmarket', 'gmarket'], [A.normUiFont, 'Pretendard', null], [A.normUiFont, 'toString', null],
    [A.normMonoFont, 'JetBrains Mono', 'jetbrains'], [A.normMonoFont, 'Fira Code', 'fira'], [A.normMonoFont, 'D2Coding', 'd2coding'],
    [A.normMonoFont, 'default', 'default'], [A.normMonoFont, 'Menlo', null], [A.normMonoFont, 'constructor', null],
    [A.normTermStyle, 'one-dark', 'one'], [A.normTermStyle, 'solarized', 'dracula'], [A.normTermStyle, 'solarized-light', 'dracula'],
    [A.normTermStyle, 'solarized-dark', 'dracula'], [A.normTermStyle, 'ghostty', 'ghostty'], [A.normTermStyle, 'hasOwnProperty', null],
    [A.normTermStyle, null, null], [A.normUiFont, undefined, null],
  ];
  for (const [fn, v, want] of cases) assert.equal(fn(v), want, `${fn.name}(${v})`);
  assert.equal(A.resolveTheme('system', true), 'light');
  assert.equal(A.resolveTheme('system', false), 'dark');
  assert.equal(A.resolveTheme('system', null), 'dark', 'an unreadable preference is dark');
  assert.equal(A.resolveTheme('light', false), 'light');
  assert.equal(A.resolveTheme('dark', true), 'dark');
});

test('font stacks: the Windows column on Linux, the Nerd symbols before the platform fallback', () => {
  assert.equal(A.PLATFORM_OS, 'linux');
  const linux = A.monoFontOptionsFor('linux');
  assert.deepEqual(linux.map((o) => o.value), ['default', 'jetbrains', 'fira', 'd2coding']);
  // Linux draws the Windows stack with the built-in D2Coding (no Consolas there): named after it.
  assert.equal(linux[0].label, '기본 (D2Coding)');
  assert.equal(linux[0].stack, A.monoFontOptionsFor('windows')[0].stack);
  assert.equal(A.monoFontOptionsFor('windows')[0].label, '기본 (Consolas)');
  assert.equal(A.monoFontOptionsFor('mac')[0].label, '기본 (Menlo)');
  assert.equal(A.monoFontStack('default'), 'Consolas, "Cascadia Mono", "D2Coding", "Symbols Nerd Font Mono", "Malgun Gothic", monospace');
  assert.equal(A.monoFontStack('jetbrains', 'mac'), '"JetBrains Mono", "Symbols Nerd Font Mono", Menlo, Monaco, "SF Mono", Consolas, monospace');
  assert.match(A.monoFontStack('fira'), /^"Fira Code", "Symbols Nerd Font Mono", Consolas, .*monospace$/);
  assert.equal(A.monoFontStack('bogus'), A.monoFontStack('default'));
  assert.equal(A.uiFontStack('gowun'), '"Gowun Dodum", "PretendardVariable", "Pretendard", -apple-system, system-ui, "Segoe UI", sans-serif');
  assert.equal(A.uiFontTracking('pretendard'), '-0.01em');
  assert.equal(A.uiFontTracking('nope'), '0');
  assert.match(A.uiFontStack('nope'), /^-apple-system, .*sans-serif, "PretendardVariable"$/);
});

test('terminal palettes, the colour-66 remap, contrast and editor theme', () => {
  const d = A.termStylePalette('ghostty', 'dark');
  assert.deepEqual(Object.keys(d), A.PALETTE_KEYS);
  assert.equal(d.background, '#060810');
  assert.equal(d.cursor, d.foreground);
  assert.equal(d.selectionInactiveBackground, d.selectionBackground);
  const l = A.termStylePalette('dracula', 'light');
  assert.deepEqual([l.background, l.cursorAccent, l.selectionBackground, l.brightWhite], ['#FAF5EA', '#FFFFFF', '#E4D8BC', '#2A251C']);
  assert.deepEqual(A.termStylePalette('nope', 'sepia'), A.termStylePalette('auto', 'dark'));
  assert.equal(A.termStylePalette('one', 'light').black, '#3B424C');
  assert.notEqual(A.termStylePalette('auto', 'dark'), A.termStylePalette('auto', 'dark'), 'a fresh object per call');
  for (const style of A.TERM_STYLES) {
    for (const variant of ['dark', 'light']) {
      const p = A.termStylePalette(style, variant);
      for (const k of A.PALETTE_KEYS) assert.match(p[k], /^#[0-9A-F]{6}$/, `${style}/${variant}/${k}`);
    }
  }
  const ext = A.termExtendedAnsi(d);
  assert.equal(ext.length, 51);
  assert.equal(ext[50], '#1E3A5F');
  assert.equal(Object.keys(ext).length, 1, 'every other colour stays unset');
  assert.equal(A.termMinContrast('light'), 4.5);
  assert.equal(A.termMinContrast('dark'), 3);
  assert.equal(A.cmThemeName('light'), 'default');
  assert.equal(A.cmThemeName('dark'), 'material-darker');
  assert.deepEqual(A.remoteAppearanceChanges({ uiFont: 'gowun', codeFont: 'Fira Code', termStyle: 'one-dark' },
    { uiFont: 'gowun', monoFont: 'default', termStyle: 'auto' }), { monoFont: 'fira', termStyle: 'one' });
  assert.deepEqual(A.remoteAppearanceChanges({ uiFont: 'x', codeFont: 7 }, { uiFont: 'system' }), {});
  assert.deepEqual(A.remoteAppearanceChanges(null, {}), {});
  assert.equal(A.sixDigitHex(' #FFFFFF'), '#ffffff');
  assert.equal(A.sixDigitHex('#fff'), null);
  assert.equal(A.sixDigitHex('rgb(0, 0, 0)'), null);
});

test('every option label that is Korean is translated', () => {
  setLangRuntime('en');
  const labels = [...A.UI_FONT_OPTIONS, ...A.monoFontOptionsFor('linux'), ...A.monoFontOptionsFor('mac'), ...A.TERM_STYLE_OPTIONS]
    .map((o) => o.label).filter((l) => /[가-힣]/.test(l));
  for (const l of labels) assert.notEqual(t(l), l, l);
  setLangRuntime('ko');
});

test('icons: line icons take size and stroke, brand marks are known or null', () => {
  const svg = icons.search({ size: 20, sw: 1.2 });
  assert.match(svg, /^<svg class="ic" width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.2" stroke-linecap="round" stroke-linejoin="round"/);
  assert.match(icons.x(), /width="16" height="16".*stroke-width="1.8"/);
  assert.match(icons.sidebarTitlebar({ size: 40, sw: 3 }), /width="16" height="16" viewBox="0 0 16 16".*stroke-width="1"/);
  assert.match(agentMarkHtml('claude'), /class="ic ic-brand".*fill="#D97757" stroke="none"/);
  assert.match(agentMarkHtml('gemini'), /fill="#8E75B2"/);
  for (const b of ['codex', 'cursor-agent', 'opencode']) assert.match(agentMarkHtml(b), /fill="currentColor"/, b);
  for (const b of ['aider', '', null, undefined, 'toString', 'constructor']) assert.equal(agentMarkHtml(b), null, String(b));
});

// --- the theme module in a fake page ---

// The tokens as the real style sheet gives them: dark on the root, light under data-theme="light".
function sheetToken(name, theme) {
  const css = readFileSync(join(root, 'frontend', 'styles.css'), 'utf8');
  const block = (sel) => css.slice(css.indexOf(`${sel} {`)).split('}')[0];
  const pick = (b) => (b.match(new RegExp(`${name}:\\s*([^;]+);`)) || [])[1];
  return (theme === 'light' && pick(block(':root[data-theme="light"]'))) || pick(block(':root'));
}

function fakePage(stored, prefersLight) {
  const store = new Map(Object.entries(stored));
  const mqListeners = [];
  const winListeners = {};
  const page = {
    store,
    calls: [],
    reloads: 0,
    // The engine's preference, and the first query list made (the module's kept one), whose
    // `matches` follows only when the change is reported to it.
    system: prefersLight,
    mq: { matches: prefersLight, addEventListener: (type, fn) => mqListeners.push(fn) },
    setSystemLight(v) { page.system = v; page.mq.matches = v; for (const fn of mqListeners) fn({ matches: v }); },
    storageEvent(key) { for (const fn of winListeners.storage || []) fn({ key }); },
    root: { dataset: {}, inline: {}, style: { setProperty: (k, v) => { page.root.inline[k] = v; } } },
  };
  globalThis.localStorage = {
    getItem: (k) => (store.has(k) ? store.get(k) : null),
    setItem: (k, v) => { store.set(k, String(v)); },
  };
  let lists = 0;
  globalThis.matchMedia = (q) => {
    assert.equal(q, '(prefers-color-scheme: light)');
    return lists++ === 0 ? page.mq : { matches: page.system, addEventListener: () => {} };
  };
  globalThis.document = { documentElement: page.root };
  globalThis.getComputedStyle = (el) => ({ getPropertyValue: (n) => ` ${sheetToken(n, el.dataset.theme)}` });
  globalThis.addEventListener = (type, fn) => { (winListeners[type] ||= []).push(fn); };
  globalThis.location = { reload: () => { page.reloads += 1; } };
  Object.defineProperty(globalThis, 'navigator', { value: { language: 'zh_TW' }, configurable: true, writable: true });
  globalThis.__apiCalls = page.calls;
  return page;
}

// Recording stand-in for the bridge module, resolved in place of frontend/js/core/api.js.
const FAKE_API = 'data:text/javascript,' + encodeURIComponent(
  'export const api = new Proxy({}, { get: (_, name) => (...args) => { globalThis.__apiCalls.push([name, ...args]); return Promise.resolve(null); } });' +
  'export const drawnWithGpu = () => globalThis.__gpu !== false;');
register('data:text/javascript,' + encodeURIComponent(`
  export async function resolve(specifier, context, next) {
    if ((specifier === './api.js' || specifier === '../core/api.js') && context.parentURL && context.parentURL.includes('/frontend/js/'))
      return { url: ${JSON.stringify(FAKE_API)}, shortCircuit: true };
    return next(specifier, context);
  }`));

test('theme module: load, follow the system, storage events, account sync and language switching', async (tt) => {
  mock.timers.enable({ apis: ['setTimeout'] });
  tt.after(() => mock.timers.reset());
  const page = fakePage({ 'hvn.termScheme': 'solarized-light', 'hvn.uiFont': 'bogus', 'hvn.monoFont': 'Fira Code' }, false);
  const theme = await import('../../../../frontend/js/theme/theme.js');
  const sent = (name) => page.calls.filter((c) => c[0] === name).map((c) => c[1]);

  await tt.test('loading applies before the first paint, with older stored values read', () => {
    assert.equal(theme.getTermStyle(), 'dracula', 'older key, older value');
    assert.equal(theme.getUiFont(), 'system');
    assert.equal(theme.getMonoFont(), 'fira');
    assert.equal(theme.getThemeMode(), 'system');
    assert.equal(page.root.dataset.theme, 'dark');
    assert.equal(page.root.dataset.os, 'linux');
    assert.equal(page.root.dataset.drawn, 'gpu', 'the window paints the background under the page');
    assert.equal(page.root.inline['--mono-font'], A.monoFontStack('fira'));
    assert.equal(page.root.inline['--ui-letter-spacing'], '0');
    assert.deepEqual(sent('windowSetBg'), ['#1e1e1e']);
    assert.equal(theme.cmThemeName(), 'material-darker');
  });

  await tt.test('"system" follows the system switching to light', () => {
    const told = [];
    const off = theme.onAppearanceChange((v) => told.push(v));
    theme.onAppearanceChange(() => { throw new Error('a broken listener'); });
    page.setSystemLight(true);
    assert.equal(page.root.dataset.theme, 'light');
    assert.deepEqual(told, ['light']);
    assert.equal(sent('windowSetBg').at(-1), '#ffffff');
    assert.equal(theme.termTheme().background, '#FAF5EA');
    assert.equal(theme.termTheme().extendedAnsi[50], '#E4D8BC');
    assert.equal(theme.termMinContrast(), 4.5);
    theme.setThemeMode('dark');
    assert.equal(page.store.get('hvn.theme'), 'dark');
    page.setSystemLight(false);
    page.setSystemLight(true);
    assert.deepEqual(told, ['light', 'dark'], 'an explicit mode ignores the system');
    theme.setThemeMode('system');
    assert.deepEqual(told, ['light', 'dark', 'light']);
    // The system's change arrived but is not reported yet: an apply reads it, and its late event
    // repaints nothing.
    theme.setThemeMode('dark');
    page.system = false;
    theme.setThemeMode('system');
    page.setSystemLight(false);
    assert.deepEqual(told, ['light', 'dark', 'light', 'dark', 'dark']);
    off();
    page.setSystemLight(true);
    page.setSystemLight(false);
    assert.deepEqual(told, ['light', 'dark', 'light', 'dark', 'dark']);
    mock.timers.tick(1000);
    assert.deepEqual(sent('updateAppearance'), [], 'the theme mode is never synchronised');
  });

  await tt.test('font changes: same value sends nothing, a burst sends one upload with the last values', () => {
    theme.setMonoFont('fira');
    theme.setUiFont('nonsense');
    mock.timers.tick(1000);
    assert.deepEqual(sent('updateAppearance'), []);
    theme.setUiFont('pretendard');
    mock.timers.tick(150);
    theme.setUiFont('gowun');
    mock.timers.tick(150);
    theme.setMonoFont('JetBrains Mono');
    mock.timers.tick(399);
    assert.deepEqual(sent('updateAppearance'), []);
    mock.timers.tick(1);
    assert.deepEqual(sent('updateAppearance'), [{ uiFont: 'gowun', codeFont: 'jetbrains', termStyle: 'dracula', lang: 'system' }]);
    assert.equal(page.store.get('hvn.monoFont'), 'jetbrains');
    assert.equal(page.root.inline['--ui-font'], A.uiFontStack('gowun'));
  });

  await tt.test('pushed appearance is applied once and never sent back; a pushed language waits for the next start', () => {
    const told = [];
    const off = theme.onAppearanceChange((v) => told.push(v));
    theme.applyRemoteAppearance({ uiFont: 'gowun', codeFont: 'd2coding', termStyle: 'one-dark', lang: 'de' });
    assert.equal(theme.getTermStyle(), 'one');
    assert.equal(theme.getMonoFont(), 'd2coding');
    assert.equal(page.store.get('hvn.termStyle'), 'one');
    assert.equal(page.store.get('hvn.lang'), 'de');
    assert.equal(told.length, 1);
    theme.applyRemoteAppearance({ uiFont: 'gowun', codeFont: 'd2coding', termStyle: 'one', lang: 'xx' });
    assert.equal(told.length, 1, 'nothing changed, nothing told');
    mock.timers.tick(2000);
    assert.equal(sent('updateAppearance').length, 1);
    assert.equal(page.reloads, 0);
    assert.equal(getLang(), 'ko');
    off();
  });

  await tt.test('another window changing an "hvn." key reloads the settings', () => {
    page.store.set('hvn.termStyle', 'solarized');
    page.store.set('hvn.uiFont', 'notoserif');
    page.storageEvent('other.key');
    assert.equal(theme.getTermStyle(), 'one');
    page.storageEvent('hvn.termStyle');
    assert.equal(theme.getTermStyle(), 'dracula');
    assert.equal(page.root.inline['--ui-font'], A.uiFontStack('notoserif'));
  });

  await tt.test('language: boot, options, switching reloads once after the upload', () => {
    page.store.set('hvn.lang', 'system');
    page.storageEvent('hvn.lang');
    theme.bootLang();
    assert.equal(getLang(), 'en', 'a traditional Chinese system shows English');
    assert.equal(theme.effectiveLang('fr'), 'fr');
    assert.deepEqual(theme.langOptions().slice(0, 3), [
      { value: 'system', label: 'System language' }, { value: 'ko', label: '한국어', lang: 'ko' }, { value: 'en', label: 'English', lang: 'en' }]);
    assert.equal(theme.uiFontOptions()[0].label, 'System');
    assert.equal(theme.monoFontOptions()[0].label, 'Default (D2Coding)');
    assert.equal(theme.isValidLangSetting('system'), true);
    assert.equal(theme.isValidLangSetting('pt'), false);
    const before = sent('updateAppearance').length;
    theme.setLangSetting('system');
    theme.setLangSetting('pt');
    mock.timers.tick(2000);
    assert.equal(page.reloads, 0, 'the current or an invalid choice does nothing');
    theme.setLangSetting('ja');
    assert.equal(getLang(), 'ja');
    assert.equal(page.store.get('hvn.lang'), 'ja');
    mock.timers.tick(400);
    assert.equal(sent('updateAppearance').at(-1).lang, 'ja');
    assert.equal(sent('updateAppearance').length, before + 1);
    assert.equal(page.reloads, 0);
    mock.timers.tick(100);
    assert.equal(page.reloads, 1);
    theme.setLangSetting('ja');
    mock.timers.tick(2000);
    assert.equal(page.reloads, 1);
    setLangRuntime('ko');
  });
});
