// The one road by which things captured from the screen (an element picked in a preview, a frame of
// a device's screen) reach an agent: a chat tab of the shown workspace takes the file as a chip with
// its description; without one, a terminal pane gets the line typed for the agent running in it.
import { state, focusPane } from '../core/store.js';
import { eachLeaf, isTermTab } from '../layout/tiling.js';
import { getPane } from '../terminal/pane.js';
import { shellQuotePath } from '../terminal/terminal-input.js';

// A path quoted for the shell (POSIX single quotes).
export const shq = shellQuotePath;

const pad = (n) => String(n).padStart(2, '0');

// The file name of a capture: prefix, local "yyyymmdd-hhmmss", "-", four base-36 characters, extension.
export function attachName(prefix, ext, now = new Date(), random = Math.random) {
  const stamp = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-` +
    `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  let tag = '';
  while (tag.length < 4) tag += Math.floor(random() * 36).toString(36);
  return `${prefix}${stamp}-${tag}.${ext}`;
}

// The focused pane when `fits` says so, else the first fitting pane in layout order.
function choose(panes, focusId, fits) {
  const focused = panes.find((p) => p.id === focusId);
  if (focused && fits(focused)) return focused;
  return panes.find(fits) || null;
}

const termTabIndexes = (pane) => pane.tabs.flatMap((tab, i) => (tab && isTermTab(tab) ? [i] : []));

// The panes of the shown workspace in layout order, with its focused pane's id.
function shownWorkspace() {
  const wsId = state.activeWsId;
  const rt = wsId !== null ? state.ws[wsId] : null;
  const panes = [];
  if (rt) {
    eachLeaf(rt.layout, (leaf) => {
      const p = getPane(leaf.id);
      if (p && !p.disposed) panes.push(p);
    });
  }
  return { wsId, focusId: rt ? rt.focusId : null, panes };
}

// {text, path, line} → "chat" (into a chat composer), "tui" (typed into a terminal) or null (no
// pane could take it; the caller tells the user). `ws` is the shown workspace's panes.
export function insertAttachment({ text = '', path = '', line = '' } = {}, ws = shownWorkspace()) {
  const { wsId, focusId, panes } = ws;
  const chat = choose(panes, focusId, (p) => !!p.activeConv());
  if (chat) {
    chat.activeConv().attachWithText(String(text), path ? [String(path)] : []);
    focusPane(chat.id, wsId);
    return 'chat';
  }
  const term = choose(panes, focusId, (p) => p.isTerminal && termTabIndexes(p).length > 0);
  if (!term) return null;
  if (!isTermTab(term.activeTab)) term.switchTab(termTabIndexes(term)[0]);
  term.insertText(String(line));
  focusPane(term.id, wsId);
  term.focus();
  return 'tui';
}
