// The ⌃B prefix keys: a bare Ctrl+B arms the prefix for a few seconds, and the next key runs a
// command of the table, sends a literal ⌃B (byte 0x02) to the focused terminal when it is ⌃B again,
// or cancels on Escape; "?" shows a card of every prefix key. A key that runs no command (none bound to it, or its command not available
// here) is not lost: the ⌃B goes to the focused terminal as its byte and the key follows it there.
// Keys are read from the physical key code, so any keyboard layout works.

import { formatCombo } from './commands.js';
import { IS_APPLE } from '../core/keys.js';

export const PREFIX_ARM_MS = 4_000;
// The prefix itself, and how it is written on this platform (⌃B on Apple, Ctrl+B elsewhere).
export const PREFIX_COMBO = 'Ctrl+B';
const prefixCap = () => formatCombo(PREFIX_COMBO, IS_APPLE);

export const PREFIX_KEYS = Object.freeze({
  c: 'ws.addTerminal', v: 'pane.splitRight', '-': 'pane.splitDown', x: 'pane.close',
  h: 'pane.focusLeft', j: 'pane.focusDown', k: 'pane.focusUp', l: 'pane.focusRight',
  g: 'palette.open', a: 'notif.latestUnread', n: 'tasks.new', t: 'tasks.dashboard',
  i: 'dispatch.open', e: 'ws.addIde', o: 'ws.addPreview', f: 'find.open', b: 'sidebar.toggle', s: 'app.settings',
  1: 'ws.select1', 2: 'ws.select2', 3: 'ws.select3', 4: 'ws.select4',
  5: 'ws.select5', 6: 'ws.select6', 7: 'ws.select7', 8: 'ws.select8',
  ArrowLeft: 'pane.focusLeft', ArrowRight: 'pane.focusRight', ArrowUp: 'pane.focusUp', ArrowDown: 'pane.focusDown',
});

// The table key of a key event: a letter, a digit, "-" or an arrow, from the physical key.
export function prefixKeyOf(e) {
  const code = typeof e.code === 'string' ? e.code : '';
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase();
  m = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (m) return m[1];
  if (code === 'Minus' || code === 'NumpadSubtract') return '-';
  if (/^Arrow(Left|Right|Up|Down)$/.test(code)) return code;
  const k = typeof e.key === 'string' ? e.key : '';
  return k.length === 1 ? k.toLowerCase() : k;
}

// The help card's rows: the table's keys with their texts, the digits as one row.
export const PREFIX_HELP = Object.freeze([
  ['c', '새 터미널'], ['v', '오른쪽으로 나누기'], ['-', '아래로 나누기'], ['x', 'pane 닫기'],
  ['h', '왼쪽 pane'], ['j', '아래 pane'], ['k', '위 pane'], ['l', '오른쪽 pane'],
  ['g', '이동(에이전트·탭·파일)'], ['a', '기다리는 에이전트로'], ['n', '새 작업'], ['t', '작업 현황'],
  ['i', '한 줄 지시'], ['e', '파일 트리'], ['o', '프리뷰'], ['f', '찾기'], ['b', '사이드바'], ['s', '설정'],
  ['1–8', '워크스페이스로'], [PREFIX_COMBO, '터미널로 {key} 보내기'],
]);

const isHelpKey = (e) => e.key === '?' || (e.shiftKey && e.code === 'Slash');

const isBareCtrlB = (e) => e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey && prefixKeyOf(e) === 'b';
const isModifier = (e) => ['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'CapsLock'].includes(e.key);

// Focus in a field of its own (the terminal's hidden input does not count).
function typingField(target) {
  const el = target instanceof Element ? target : null;
  if (!el || el.closest('.xterm')) return false;
  return el.matches('input, textarea, select') || el.isContentEditable;
}

// Installs the listener. `sendCtrlB()` sends the literal byte to the focused terminal; `blocked()`
// says a layer that owns the keys (the palette) is open; `run(id)` runs a command of the table and
// answers whether it ran.
export function initPrefix({ t, sendCtrlB, blocked = () => false, run = () => false }) {
  let armed = false;
  let timer = null;
  let hint = null;

  function disarm() {
    armed = false;
    if (timer !== null) { clearTimeout(timer); timer = null; }
    hint?.remove();
    hint = null;
  }

  let card = null;
  function closeHelp() {
    card?.remove();
    card = null;
    window.removeEventListener('keydown', onHelpKey, true);
    window.removeEventListener('mousedown', closeHelp, true);
  }
  function onHelpKey(e) {
    e.preventDefault();
    e.stopImmediatePropagation();
    closeHelp();
  }
  function showHelp() {
    card = document.createElement('div');
    card.className = 'prefix-help';
    const head = document.createElement('div');
    head.className = 'prefix-help-head';
    const cap = document.createElement('kbd');
    cap.textContent = prefixCap();
    const title = document.createElement('span');
    title.textContent = t('접두키');
    head.append(title, cap);
    const list = document.createElement('div');
    list.className = 'prefix-help-list';
    for (const [key, text] of PREFIX_HELP) {
      const k = document.createElement('kbd');
      k.textContent = key === PREFIX_COMBO ? prefixCap() : key;
      const v = document.createElement('span');
      v.textContent = t(text, { key: prefixCap() });
      list.append(k, v);
    }
    card.append(head, list);
    document.body.append(card);
    // Any key or click closes it, from the next event on.
    setTimeout(() => {
      if (!card) return;
      window.addEventListener('keydown', onHelpKey, true);
      window.addEventListener('mousedown', closeHelp, true);
    }, 0);
  }

  function arm() {
    armed = true;
    hint = document.createElement('div');
    hint.className = 'prefix-hint';
    hint.textContent = t('{key}  다음 키를 누르세요 · ? 전체 보기', { key: prefixCap() });
    document.body.append(hint);
    timer = setTimeout(disarm, PREFIX_ARM_MS);
  }

  const onKey = (e) => {
    if (!armed) {
      if (!isBareCtrlB(e) || blocked() || typingField(e.target)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      arm();
      return;
    }
    if (isModifier(e)) return;
    disarm();
    if (isHelpKey(e)) {
      e.preventDefault();
      e.stopImmediatePropagation();
      showHelp();
      return;
    }
    const key = prefixKeyOf(e);
    const id = e.ctrlKey || e.metaKey || e.altKey || !Object.hasOwn(PREFIX_KEYS, key) ? null : PREFIX_KEYS[key];
    if (isBareCtrlB(e) || e.key === 'Escape' || (id && run(id) === true)) {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (isBareCtrlB(e)) sendCtrlB();
      return;
    }
    // Nothing ran: both keys reach the terminal, the ⌃B first.
    sendCtrlB();
  };
  window.addEventListener('keydown', onKey, true);
  return () => { disarm(); closeHelp(); window.removeEventListener('keydown', onKey, true); };
}
