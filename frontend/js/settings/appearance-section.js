// The settings' appearance section: language, interface font, code and terminal font, the theme
// and the terminal styles. Picking applies at once through the theme module (which stores the
// account's choices with the account); choosing a language reloads the window, once unsaved
// editor text is settled.
import { el } from '../core/dom.js';
import { card, settingRow } from './parts.js';
import { t } from '../i18n/index.js';
import {
  getLangSetting, setLangSetting, langOptions, uiFontOptions, monoFontOptions, getUiFont, setUiFont,
  getMonoFont, setMonoFont, getThemeMode, setThemeMode, getTermStyle, setTermStyle, resolvedTheme,
  onAppearanceChange, TERM_STYLE_OPTIONS, termStylePalette,
} from '../theme/theme.js';
import { settleUnsavedFiles } from '../boot/quit-guard.js';
import { uiFontStack as stackOfUiFont, monoFontStack as stackOfMonoFont, PLATFORM_OS } from '../theme/appearance.js';

const PROMPT_GREY = '#3A4150';
const PROMPT_BLUE = '#61AFEF';
// The preview prompt names this system, as a shell prompt here would.
const PROMPT_HOST = `user@${PLATFORM_OS}`;

// One document-level listener, installed once per page, closes the open drop-downs.
let docListener = false;
const openLists = new Set();

function closeAll(except) {
  for (const dd of openLists) if (dd !== except) dd.classList.remove('open');
}

function dropdown(cls, options, current, onPick) {
  const dd = el('div', 'st-dd ' + cls);
  const btn = el('button', 'st-dd-btn');
  btn.type = 'button';
  const list = el('div', 'st-dd-list');
  const paint = (value) => {
    const o = options.find((x) => x.value === value) ?? options[0];
    btn.textContent = o.label;
    if (o.lang) btn.lang = o.lang;
    else btn.removeAttribute('lang');
    if (o.font) btn.style.fontFamily = o.font;
  };
  for (const o of options) {
    const item = el('button', 'st-dd-item');
    item.type = 'button';
    item.dataset.value = o.value;
    const label = el('span', 'st-dd-label', o.label);
    if (o.lang) label.lang = o.lang;
    item.append(label);
    if (o.sample) {
      const s = el('span', 'st-dd-sample', o.sample);
      s.style.fontFamily = o.font;
      item.append(s);
    }
    item.addEventListener('click', (e) => {
      e.stopPropagation();
      dd.classList.remove('open');
      paint(o.value);
      onPick(o.value);
    });
    list.append(item);
  }
  btn.addEventListener('click', (e) => {
    e.stopPropagation();
    closeAll(dd);
    const opening = !dd.classList.contains('open');
    dd.classList.toggle('open', opening);
    // The listed fonts are loaded when the list opens, so each option shows in its own face.
    if (opening && document.fonts) for (const o of options) if (o.font) document.fonts.load(`14px ${o.font}`).catch(() => {});
  });
  paint(current);
  dd.append(btn, list);
  openLists.add(dd);
  if (!docListener) {
    docListener = true;
    document.addEventListener('click', () => closeAll(null));
  }
  return { el: dd, paint, forget: () => openLists.delete(dd) };
}

// Text on a prompt segment stays readable: light on a dark segment, dark on a light one.
export function segmentText(hex) {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(String(hex));
  if (!m) return '#F4F6FA';
  const [r, g, b] = m.slice(1).map((x) => parseInt(x, 16));
  return 0.299 * r + 0.587 * g + 0.114 * b < 150 ? '#F4F6FA' : '#15181E';
}

function styleCard(option, variant, selected, onPick) {
  const pal = termStylePalette(option.value, variant);
  const b = el('button', 'st-term-card' + (selected ? ' active' : ''));
  b.type = 'button';
  b.dataset.value = option.value;
  const screen = el('div', 'st-term-screen');
  screen.style.background = pal.background;
  screen.style.color = pal.foreground;
  const prompt = el('div', 'st-term-prompt');
  const seg1 = el('span', 'st-seg', PROMPT_HOST);
  seg1.style.background = PROMPT_GREY;
  seg1.style.color = segmentText(PROMPT_GREY);
  const blue = pal.blue || PROMPT_BLUE;
  const seg2 = el('span', 'st-seg', '~/project');
  seg2.style.background = blue;
  seg2.style.color = segmentText(blue);
  prompt.append(seg1, seg2);
  const line = el('div', 'st-term-line');
  const cmd = el('span', '', 'claude ');
  cmd.style.color = pal.green;
  line.append(cmd, t('코드 설명해줘'));
  screen.append(prompt, line);
  b.append(screen, el('span', 'st-term-name', t(option.label)));
  b.addEventListener('click', () => onPick(option.value));
  return b;
}

export function renderAppearance(body, d) {
  // The reload closes the editors: unsaved files are settled first, and a cancel leaves the
  // language as it was.
  const lang = dropdown('st-lang', langOptions(), getLangSetting(), async (v) => {
    if (await settleUnsavedFiles()) setLangSetting(v);
    else lang.paint(getLangSetting());
  });
  const uiFont = dropdown('st-uifont', uiFontOptions().map((o) => ({ ...o, font: stackOfUiFont(o.value), sample: t('한글과 English 123') })),
    getUiFont(), (v) => setUiFont(v));
  const mono = dropdown('st-monofont', monoFontOptions().map((o) => ({ ...o, font: stackOfMonoFont(o.value), sample: t('const 한글 = i => 0;') })),
    getMonoFont(), (v) => setMonoFont(v));
  d.add(() => { lang.forget(); uiFont.forget(); mono.forget(); });

  const seg = el('div', 'st-seg-ctl');
  const modes = [['system', t('시스템')], ['light', t('라이트')], ['dark', t('다크')]];
  const segButtons = modes.map(([value, label]) => {
    const b = el('button', 'st-seg-btn', label);
    b.type = 'button';
    b.dataset.value = value;
    b.addEventListener('click', () => setThemeMode(value));
    return b;
  });
  seg.append(...segButtons);
  const grid = el('div', 'st-term-grid');

  const paint = () => {
    for (const b of segButtons) b.classList.toggle('active', b.dataset.value === getThemeMode());
    const variant = resolvedTheme() === 'light' ? 'light' : 'dark';
    grid.replaceChildren(...TERM_STYLE_OPTIONS.map((o) => styleCard(o, variant, o.value === getTermStyle(), (v) => setTermStyle(v))));
    uiFont.paint(getUiFont());
    mono.paint(getMonoFont());
  };
  paint();
  // A change from here or from another device (the appearance push) repaints the section.
  d.add(onAppearanceChange(paint));

  const screen = card(t('화면'),
    settingRow(t('언어'), '', lang.el), settingRow(t('테마'), '', seg));
  const fonts = card(t('글꼴'), settingRow(t('인터페이스 글꼴'), '', uiFont.el), settingRow(t('코드·터미널 글꼴'), '', mono.el));
  const term = card(t('터미널 스타일'), grid);
  body.append(screen, fonts, term,
    el('div', 'st-hint', t('글꼴·터미널 스타일은 계정의 모든 기기(PC·모바일)에 함께 적용돼요. 터미널 스타일은 앱 테마(다크/라이트)에 맞는 변형이 자동 선택돼요.')));
}

