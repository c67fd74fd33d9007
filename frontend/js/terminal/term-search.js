// The terminal search bar: an input searching the whole scrollback as it is typed, a counter of
// the matches, previous/next/close buttons; Enter finds the next match, Shift+Enter the previous,
// Escape closes. Matching ignores case.
import { t } from '../i18n/index.js';
import { createFindBar } from '../core/find-bar.js';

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
  const opts = { caseSensitive: false, decorations: DECORATIONS };
  const find = (dir, incremental = false) => {
    const q = bar.input.value;
    if (!q) {
      search.clearDecorations();
      bar.count.textContent = '0/0';
      return;
    }
    if (dir < 0) search.findPrevious(q, opts);
    else search.findNext(q, { ...opts, incremental });
  };
  const bar = createFindBar({
    placeholder: t('터미널 검색'),
    onInput: () => find(1, true),
    onMove: (dir) => find(dir),
    onClose: () => {
      search.clearDecorations();
      bar.count.textContent = '0/0';
      onClosed();
    },
  });
  const sub = search.onDidChangeResults(({ resultIndex, resultCount }) => {
    bar.count.textContent = searchCounter(resultIndex, resultCount);
  });
  return {
    el: bar.el,
    input: bar.input,
    count: bar.count,
    open: bar.open,
    close: bar.close,
    dispose() { sub.dispose(); bar.dispose(); },
  };
}
