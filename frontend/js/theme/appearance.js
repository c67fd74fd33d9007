// Decision rules of the appearance: the option tables, the terminal palettes and the mappings from
// stored or pushed values to valid ones. Pure: no page or native access.

export const THEME_MODES = ['system', 'light', 'dark'];

// This build runs on Linux, which takes the Windows column wherever the two platforms differ
// (default fonts, keys, title bar).
export const PLATFORM_OS = 'linux';

const PRETENDARD_STACK = '"PretendardVariable", "Pretendard", -apple-system, system-ui, "Segoe UI", sans-serif';

// value, label (an i18n key where it is Korean), font stack, letter spacing
export const UI_FONT_OPTIONS = [
  // Linux has no platform Korean face to name: the bundled Pretendard stands behind the system's sans-serif
  // for the glyphs it lacks (Hangul on a system without CJK fonts).
  { value: 'system', label: '시스템', stack: '-apple-system, BlinkMacSystemFont, "Apple SD Gothic Neo", "Segoe UI", "Malgun Gothic", sans-serif, "PretendardVariable"', spacing: '0' },
  { value: 'pretendard', label: 'Pretendard', stack: PRETENDARD_STACK, spacing: '-0.01em' },
  { value: 'notoserif', label: 'Noto Serif KR', stack: '"Noto Serif KR", "Apple Myungjo", Georgia, serif', spacing: '0' },
  { value: 'gowun', label: 'Gowun Dodum', stack: `"Gowun Dodum", ${PRETENDARD_STACK}`, spacing: '0' },
  { value: 'gmarket', label: 'Gmarket Sans', stack: `"Gmarket Sans", ${PRETENDARD_STACK}`, spacing: '0' },
];

const MONO_DEFAULT = {
  mac: { label: '기본 (Menlo)', stack: 'Menlo, Monaco, "SF Mono", Consolas, "Symbols Nerd Font Mono", monospace', tail: 'Menlo, Monaco, "SF Mono", Consolas, monospace' },
  windows: { label: '기본 (Consolas)', stack: 'Consolas, "Cascadia Mono", "D2Coding", "Symbols Nerd Font Mono", "Malgun Gothic", monospace', tail: 'Consolas, "Cascadia Mono", "D2Coding", "Malgun Gothic", monospace' },
};

// Linux takes the Windows stack; the Windows faces at its head are not found there, so what the
// default draws is the built-in D2Coding, and the option is named after it.
function monoColumn(os) {
  if (os === 'mac') return MONO_DEFAULT.mac;
  if (os === 'linux') return { ...MONO_DEFAULT.windows, label: '기본 (D2Coding)' };
  return MONO_DEFAULT.windows;
}

// The code and terminal fonts for a platform ("mac", "windows" or "linux"; Linux takes the Windows column).
export function monoFontOptionsFor(os = PLATFORM_OS) {
  const col = monoColumn(os);
  const fallback = `"Symbols Nerd Font Mono", ${col.tail}`;
  return [
    { value: 'default', label: col.label, stack: col.stack },
    { value: 'jetbrains', label: 'JetBrains Mono', stack: `"JetBrains Mono", ${fallback}` },
    { value: 'fira', label: 'Fira Code', stack: `"Fira Code", ${fallback}` },
    { value: 'd2coding', label: 'D2Coding', stack: `"D2Coding", ${fallback}` },
  ];
}

export const MONO_FONT_OPTIONS = monoFontOptionsFor();

// The values are part of the account synchronisation and never change.
export const TERM_STYLES = ['auto', 'ghostty', 'one', 'dracula'];
export const TERM_STYLE_OPTIONS = [
  { value: 'auto', label: 'Halvane (권장)' },
  { value: 'ghostty', label: '미드나이트' },
  { value: 'one', label: '모노' },
  { value: 'dracula', label: '페이퍼' },
];

const LEGACY_MONO = { 'JetBrains Mono': 'jetbrains', 'Fira Code': 'fira', D2Coding: 'd2coding' };
const LEGACY_TERM = { 'one-dark': 'one', 'solarized-dark': 'dracula', 'solarized-light': 'dracula', solarized: 'dracula' };

const own = (obj, k) => typeof k === 'string' && Object.hasOwn(obj, k);

// Each answers the valid value for a stored or pushed one, or null when it is not valid.
export function normThemeMode(v) { return THEME_MODES.includes(v) ? v : null; }
export function normUiFont(v) { return UI_FONT_OPTIONS.some((o) => o.value === v) ? v : null; }
export function normMonoFont(v) {
  if (own(LEGACY_MONO, v)) return LEGACY_MONO[v];
  return MONO_FONT_OPTIONS.some((o) => o.value === v) ? v : null;
}
export function normTermStyle(v) {
  if (own(LEGACY_TERM, v)) return LEGACY_TERM[v];
  return TERM_STYLES.includes(v) ? v : null;
}

// "system" follows the system's preference; when it cannot be read (null) the theme is dark.
export function resolveTheme(mode, systemPrefersLight) {
  if (mode === 'light' || mode === 'dark') return mode;
  return systemPrefersLight === true ? 'light' : 'dark';
}

export function uiFontStack(value) {
  return (UI_FONT_OPTIONS.find((o) => o.value === value) || UI_FONT_OPTIONS[0]).stack;
}
export function uiFontTracking(value) {
  return (UI_FONT_OPTIONS.find((o) => o.value === value) || UI_FONT_OPTIONS[0]).spacing;
}
export function monoFontStack(value, os = PLATFORM_OS) {
  const opts = monoFontOptionsFor(os);
  return (opts.find((o) => o.value === value) || opts[0]).stack;
}

export const PALETTE_KEYS = [
  'background', 'foreground', 'cursor', 'cursorAccent', 'selectionBackground', 'selectionInactiveBackground',
  'black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white',
  'brightBlack', 'brightRed', 'brightGreen', 'brightYellow', 'brightBlue', 'brightMagenta', 'brightCyan', 'brightWhite',
];

// Per style and variant: background, foreground, cursorAccent, selection, then the sixteen ANSI colours.
// The cursor takes the text colour and the inactive selection equals the active one.
const RAW = {
  auto: {
    dark: ['#1E1E1E', '#E2E8F0', '#0A0D14', '#264F78', '#1B2230', '#F87171', '#34D399', '#FBBF24', '#60A5FA', '#C084FC', '#22D3EE', '#CBD5E1', '#475569', '#FCA5A5', '#6EE7B7', '#FCD34D', '#93C5FD', '#D8B4FE', '#67E8F9', '#F8FAFC'],
    light: ['#FFFFFF', '#1E293B', '#FFFFFF', '#BCD3F5', '#334155', '#DC2626', '#059669', '#B45309', '#2563EB', '#9333EA', '#0891B2', '#CBD5E1', '#64748B', '#EF4444', '#10B981', '#D97706', '#3B82F6', '#A855F7', '#06B6D4', '#0F172A'],
  },
  ghostty: {
    dark: ['#060810', '#DCE3EE', '#060810', '#1E3A5F', '#111624', '#F26D6D', '#41CF8F', '#E8B94E', '#5B9DFF', '#A98BF5', '#3EC5DE', '#C2CBD8', '#4E5A70', '#FF9191', '#71E4AE', '#F4CE74', '#8CBAFF', '#C7B0FA', '#6FD9EC', '#F4F7FB'],
    light: ['#FFFFFF', '#111827', '#FFFFFF', '#CBDFF7', '#1F2937', '#C81E1E', '#047857', '#A16207', '#1D4ED8', '#7E22CE', '#0E7490', '#D1D5DB', '#4B5563', '#DC2626', '#059669', '#B45309', '#2563EB', '#9333EA', '#0891B2', '#111827'],
  },
  one: {
    dark: ['#0D0F13', '#D6DAE0', '#0D0F13', '#39414F', '#1A1E26', '#D99A94', '#9DC6AC', '#CFC09A', '#9AB3CF', '#B8A8CC', '#98C2C8', '#B7BEC7', '#5A626E', '#E8B4AF', '#B7D8C3', '#E0D3B0', '#B4C9E0', '#CCBFDD', '#B0D4D9', '#EEF1F5'],
    light: ['#F6F7F9', '#252A31', '#FFFFFF', '#D5DBE3', '#3B424C', '#9C4F45', '#43705A', '#7D6A38', '#4A6584', '#6F5C86', '#417983', '#C9CED5', '#6E7580', '#B26055', '#52856C', '#94804A', '#5B7899', '#836F9B', '#528D97', '#14181D'],
  },
  dracula: {
    dark: ['#16120C', '#EAE3D4', '#16120C', '#4A3E28', '#262016', '#E07A5F', '#A3B368', '#DCA54C', '#7E9CBF', '#C08FB3', '#82BCA9', '#D3CAB8', '#756B58', '#EE9880', '#BBC989', '#E9BC6F', '#9FB7D4', '#D2A9C7', '#9FD0C0', '#F8F3E7'],
    light: ['#FAF5EA', '#3E362A', '#FFFFFF', '#E4D8BC', '#57503F', '#B54E3B', '#5F7D33', '#95712A', '#41678F', '#95588C', '#3E8577', '#DCD3C0', '#7C725E', '#C96047', '#6F9040', '#A98336', '#527AA3', '#A96CA0', '#4E9788', '#2A251C'],
  },
};

function palette(raw) {
  const [background, foreground, cursorAccent, selection, ...ansi] = raw;
  const p = {
    background, foreground, cursor: foreground, cursorAccent,
    selectionBackground: selection, selectionInactiveBackground: selection,
  };
  PALETTE_KEYS.slice(6).forEach((k, i) => { p[k] = ansi[i]; });
  return p;
}

// Unknown style → "auto", unknown variant → dark. A fresh object each call.
export function termStylePalette(style, variant) {
  const s = own(RAW, style) ? style : 'auto';
  return palette(RAW[s][variant === 'light' ? 'light' : 'dark']);
}

export const TERM_REMAP_ANSI_IDX = 66;

// Colour 66 of the 256-colour table painted with the style's selection colour: agents that downgrade their
// selection colour #264F78 land there. Element 50 is colour 66 (the table's extension starts at 16).
export function termExtendedAnsi(pal) {
  const out = new Array(TERM_REMAP_ANSI_IDX - 16 + 1);
  out[TERM_REMAP_ANSI_IDX - 16] = pal.selectionBackground;
  return out;
}

export function termMinContrast(theme) { return theme === 'light' ? 4.5 : 3; }
export function cmThemeName(theme) { return theme === 'light' ? 'default' : 'material-darker'; }

// The account's appearance as pushed by the server: the valid fields that differ from the current ones.
// `current` holds uiFont, monoFont, termStyle. Answers {uiFont?, monoFont?, termStyle?}.
export function remoteAppearanceChanges(a, current) {
  const out = {};
  if (!a || typeof a !== 'object') return out;
  const ui = normUiFont(a.uiFont);
  if (ui && ui !== current.uiFont) out.uiFont = ui;
  const mono = normMonoFont(a.codeFont);
  if (mono && mono !== current.monoFont) out.monoFont = mono;
  const style = normTermStyle(a.termStyle);
  if (style && style !== current.termStyle) out.termStyle = style;
  return out;
}

// Six-digit hex colour as sent to the native window background, or null.
export function sixDigitHex(v) {
  const s = typeof v === 'string' ? v.trim() : '';
  return /^#[0-9a-fA-F]{6}$/.test(s) ? s.toLowerCase() : null;
}
