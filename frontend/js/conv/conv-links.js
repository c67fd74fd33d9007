// Helpers around conversations: the thread list's texts and dots, the chat tab choice and label,
// the hand-over to a terminal, and the links and paths found in conversations and terminals.
import { t } from '../i18n/index.js';

const str = (v) => (typeof v === 'string' ? v : '');

// ---- thread list -------------------------------------------------------------------------------

export function fmtAgo(time, now) {
  const at = Number(time);
  if (time === null || time === undefined || time === '' || !Number.isFinite(at)) return '';
  const diff = Math.max(0, now - at);
  const min = Math.floor(diff / 60000);
  if (min < 1) return t('방금');
  if (min < 60) return t('{n}분 전', { n: min });
  const h = Math.floor(min / 60);
  if (h < 24) return t('{n}시간 전', { n: h });
  const d = Math.floor(h / 24);
  if (d < 7) return t('{n}일 전', { n: d });
  const date = new Date(at);
  return date.getFullYear() + '.' + (date.getMonth() + 1) + '.' + date.getDate();
}

// "attention", "working", "error" or "" for a thread of the list.
export function threadDot(th) {
  const s = th && th.state;
  if (s === 'waiting' || Number(th && th.pending) > 0) return 'attention';
  if (s === 'working') return 'working';
  if (s === 'error') return 'error';
  return '';
}

export function needsAdopt(th) {
  return !!th && th.owner === 'terminal';
}

export function threadTitle(th) {
  const title = str(th && th.title).trim();
  return title || t('새 대화');
}

// ---- chat tabs ---------------------------------------------------------------------------------

// Which chat tab shows a thread, given the workspace's chat tabs in screen order
// ({threadId, focused}): {kind: "focus"|"reuse", index} or {kind: "new"}. A tab showing another
// thread is never taken over.
export function pickConvTab(tabs, threadId) {
  const list = Array.isArray(tabs) ? tabs : [];
  const same = list.findIndex((tb) => tb && tb.threadId && tb.threadId === threadId);
  if (same >= 0) return { kind: 'focus', index: same };
  const empty = list.map((tb, i) => [tb, i]).filter(([tb]) => tb && !tb.threadId);
  if (empty.length) {
    const focused = empty.find(([tb]) => tb.focused);
    return { kind: 'reuse', index: (focused || empty[0])[1] };
  }
  return { kind: 'new' };
}

// The change of a chat tab's record for the thread it shows, or null when nothing changes.
export function tabPatchFor(tab, thread) {
  const tb = tab || {};
  const th = thread || {};
  if (!str(th.id)) return null;
  const title = str(th.title).trim();
  if (th.id !== tb.threadId) {
    const patch = { threadId: th.id, title: title || null };
    if (str(th.agent)) patch.agent = th.agent;
    return patch;
  }
  const patch = {};
  if (str(th.agent) && th.agent !== tb.agent) patch.agent = th.agent;
  if (title && title !== str(tb.title).trim()) patch.title = title;
  return Object.keys(patch).length ? patch : null;
}

// ---- hand-over to a terminal -------------------------------------------------------------------

// Splits a command line as a shell would: blanks separate words, quotes group and are removed, a
// backslash outside single quotes takes the next character literally, an empty quoted word counts.
export function splitCommandLine(line) {
  const words = [];
  let cur = '';
  let inWord = false;
  let quote = '';
  const text = str(line);
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quote === "'") {
      if (c === "'") quote = '';
      else cur += c;
    } else if (c === '\\' && i + 1 < text.length) {
      cur += text[++i];
      inWord = true;
    } else if (quote === '"') {
      if (c === '"') quote = '';
      else cur += c;
    } else if (c === '"' || c === "'") {
      quote = c;
      inWord = true;
    } else if (/\s/.test(c)) {
      if (inWord) words.push(cur);
      cur = '';
      inWord = false;
    } else {
      cur += c;
      inWord = true;
    }
  }
  if (inWord) words.push(cur);
  return words;
}

// {agent, args, cwd} to run a thread in a terminal, from the `conv.toTerminal` answer.
export function terminalLaunch(ans, thread) {
  const a = ans || {};
  const agent = str(a.agent) || str(thread && thread.agent) || 'claude';
  const args = Array.isArray(a.args)
    ? a.args.filter((x) => typeof x === 'string' && x !== '')
    : splitCommandLine(a.command).slice(1);
  return { agent, args, cwd: str(a.cwd) };
}

// ---- links and paths ---------------------------------------------------------------------------

export function opensInBrowserPane(url) {
  return /^https?:\/\//i.test(str(url).trim());
}

export function urlKey(url) {
  return str(url).trim().replace(/#.*$/s, '').replace(/\/+$/, '').toLowerCase();
}

// The paths found in conversations resolve as those in terminals do.
export { normRel, homeRelOf, termPathCandidates } from '../terminal/term-paths.js';
