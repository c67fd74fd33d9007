// The terminal search bar: an input searching the whole scrollback as it is typed, a counter of
// the matches, previous/next/close buttons; Enter finds the next match, Shift+Enter the previous,
// Escape closes. Matching ignores case.
import { t } from '../i18n/index.js';
import { el } from '../core/dom.js';
import { formatCombo } from '../palette/commands.js';
import { IS_APPLE } from '../palette/shortcuts.js';

const DECORATIONS = Object.freeze({
  matchBackground: '#4d3b12',
  activeMatchBackground: '#c78b1e',
  matchOverviewRuler: '#c78b1e',
  activeMatchColorOverviewRuler: '#c78b1e',
});

// The counter: the active match's place among the counted ones, else "0/0". The add-on counts
// at most its highlight limit; a match selected beyond it has no place to show.
export function searchCounter(index, count) {
  return count > 0 && index >= 0 && index < count ? `${index + 1}/${count}` : '0/0';
}

// `search` is the widget's search add-on; `onClosed()` runs after the bar closed (the pane gives
// the terminal the keyboard back and drops the last match's selection). Answers {el, input, count, open(), close(), dispose()}.
export function createSearchBar(search, onClosed) {
  const bar = el('div', 'term-search');
  const input = el('input', 'term-search-input');
  input.type = 'text';
  input.placeholder = t('터미널 검색');
  const count = el('span', 'term-search-count', '0/0');
  const btn = (cls, text, fn) => {
    const b = el('button', cls, text);
    b.type = 'button';
    b.addEventListener('click', fn);
    return b;
  };
  const opts = { caseSensitive: false, decorations: DECORATIONS };
  const find = (dir, incremental = false) => {
    const q = input.value;
    if (!q) {
      search.clearDecorations();
      count.textContent = '0/0';
      return;
    }
    if (dir < 0) search.findPrevious(q, opts);
    else search.findNext(q, { ...opts, incremental });
  };
  const close = () => {
    bar.hidden = true;
    search.clearDecorations();
    count.textContent = '0/0';
    onClosed();
  };
  bar.append(input, count,
    btn('term-search-prev', t('이전 ({key})', { key: formatCombo('Shift+Enter', IS_APPLE) }), () => find(-1)),
    btn('term-search-next', t('다음 (Enter)'), () => find(1)),
    btn('term-search-close', t('닫기 (Esc)'), close));
  input.addEventListener('input', () => find(1, true));
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); find(e.shiftKey ? -1 : 1); } else if (e.key === 'Escape') { e.preventDefault(); close(); }
  });
  const sub = search.onDidChangeResults(({ resultIndex, resultCount }) => {
    count.textContent = searchCounter(resultIndex, resultCount);
  });
  return {
    el: bar,
    input,
    count,
    open() {
      bar.hidden = false;
      input.focus();
      input.select();
    },
    close,
    dispose() { sub.dispose(); bar.remove(); },
  };
}
