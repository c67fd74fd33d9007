// The find bar of every pane that searches what it shows (terminal, conversation): an input, the
// count of matches, previous / next / close buttons and the pane's own extra controls, in one box
// that fits the pane it sits in at any width. Enter moves to the next match, Shift+Enter to the
// previous one, Escape closes; Tab and Shift+Tab go round the bar's own controls and never leave it.
import { t } from '../i18n/index.js';
import { el } from './dom.js';
import { icons } from '../theme/icons.js';
import { formatCombo } from '../palette/commands.js';
import { IS_APPLE } from '../palette/shortcuts.js';

// o: {placeholder, onInput(), onMove(dir), onClose(), extra: [{cls, icon, title, onClick}]: buttons of
// the pane's own, before the close button}. Answers {el, input, count, extra: [their buttons], open(),
// close(), dispose()}; `close` runs `onClose` after the bar is hidden.
export function createFindBar(o) {
  const bar = el('div', 'find-bar');
  bar.hidden = true;
  const input = el('input', 'find-bar-input');
  input.type = 'text';
  input.placeholder = o.placeholder;
  input.setAttribute('aria-label', o.placeholder);
  const count = el('span', 'find-bar-count', '0/0');
  const button = (cls, icon, title, fn) => {
    const b = el('button', 'ic-btn find-bar-btn ' + cls);
    b.type = 'button';
    b.title = title;
    b.setAttribute('aria-label', title);
    b.innerHTML = icons[icon]({ size: 14 });
    // A click leaves the keyboard in the input.
    b.addEventListener('mousedown', (e) => e.preventDefault());
    b.addEventListener('click', fn);
    return b;
  };
  const close = () => {
    if (bar.hidden) return;
    bar.hidden = true;
    o.onClose();
  };
  const extra = (o.extra || []).map((x) => button(x.cls, x.icon, x.title, x.onClick));
  bar.append(input, count,
    button('find-bar-prev', 'chevronUp', t('이전 ({key})', { key: formatCombo('Shift+Enter', IS_APPLE) }), () => o.onMove(-1)),
    button('find-bar-next', 'chevronDown', t('다음 (Enter)'), () => o.onMove(1)),
    ...extra,
    button('find-bar-close', 'x', t('닫기 (Esc)'), close));
  input.addEventListener('input', () => o.onInput());
  const handled = (e) => {
    e.preventDefault();
    e.stopPropagation();
  };
  input.addEventListener('keydown', (e) => {
    if (e.isComposing || e.keyCode === 229) return;
    if (e.key === 'Enter') { handled(e); o.onMove(e.shiftKey ? -1 : 1); } else if (e.key === 'Escape') { handled(e); close(); }
  });
  // From a button too, Escape closes; Tab goes round the bar's shown controls.
  bar.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      handled(e);
      close();
    } else if ((e.key === 'Tab' || e.code === 'Tab') && !e.ctrlKey && !e.altKey && !e.metaKey) {
      // With Shift this engine reports the key as "Unidentified": the physical key tells.
      handled(e);
      const stops = [...bar.querySelectorAll('input, button')].filter((x) => !x.disabled && x.getClientRects().length);
      const at = stops.indexOf(document.activeElement);
      stops[(at + (e.shiftKey ? -1 : 1) + stops.length) % stops.length]?.focus();
    }
  });
  return {
    el: bar,
    input,
    count,
    extra,
    open() {
      bar.hidden = false;
      input.focus();
      input.select();
    },
    close,
    dispose() { bar.remove(); },
  };
}
