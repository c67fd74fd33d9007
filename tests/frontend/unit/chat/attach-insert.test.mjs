import { test } from 'node:test';
import assert from 'node:assert/strict';
import { insertAttachment, attachName, shq } from '../../../../frontend/js/chat/attach-insert.js';

// Panes as the road sees them: a chat pane shows a conversation; a terminal pane has tabs, of which
// those without a kind (or "term") are terminal tabs.
function chatPane(id, log) {
  const conv = { attachWithText: (text, paths) => log.push([id, 'chat', text, paths]) };
  return { id, isTerminal: false, tabs: [], activeTab: null, activeConv: () => conv, focus() {} };
}
function termPane(id, log, tabs, active = 0) {
  const p = {
    id, isTerminal: true, tabs, active, activeConv: () => null,
    get activeTab() { return this.tabs[this.active] || null; },
    switchTab(i) { log.push([id, 'switch', i]); this.active = i; },
    insertText(text) { log.push([id, 'type', text, this.active]); },
    focus() {},
  };
  return p;
}

const REC = { text: '[화면] Pixel', path: '/home/u/.halvane/attachments/emu-1.png', line: "[화면] Pixel '/home/u/.halvane/attachments/emu-1.png' " };

test('a capture goes to a shown chat first (the focused pane before layout order), else a terminal pane', () => {
  const cases = [
    // [name, panes (built with a log), focusId, answer, what happened]
    ['focused chat wins over an earlier one', (l) => [chatPane('a', l), chatPane('b', l)], 'b', 'chat',
      [['b', 'chat', REC.text, [REC.path]]]],
    ['an unfocused chat wins over a focused terminal', (l) => [termPane('t', l, [{ win: 1 }]), chatPane('c', l)], 't', 'chat',
      [['c', 'chat', REC.text, [REC.path]]]],
    ['the focused terminal pane before the first one', (l) => [termPane('t1', l, [{ win: 1 }]), termPane('t2', l, [{ win: 2 }])], 't2', 'tui',
      [['t2', 'type', REC.line, 0]]],
    ['a terminal pane showing another tab switches to its first terminal tab',
      (l) => [termPane('t', l, [{ kind: 'preview' }, { kind: 'chat' }, { win: 4 }, { win: 5 }], 0)], null, 'tui',
      [['t', 'switch', 2], ['t', 'type', REC.line, 2]]],
    ['a focused pane without terminal tabs gives way to the first one that has them',
      (l) => [termPane('p', l, [{ kind: 'preview' }]), termPane('t', l, [{ kind: 'term', win: 3 }])], 'p', 'tui',
      [['t', 'type', REC.line, 0]]],
    ['nothing takes it', (l) => [termPane('p', l, [{ kind: 'ide' }])], 'p', null, []],
    ['no panes at all', () => [], null, null, []],
  ];
  for (const [name, build, focusId, answer, log] of cases) {
    const got = [];
    assert.equal(insertAttachment(REC, { wsId: null, focusId, panes: build(got) }), answer, name);
    assert.deepEqual(got, log, name);
  }
});

test('a capture file name: prefix, local date and time, four base-36 characters, extension', () => {
  const at = new Date(2026, 0, 5, 7, 8, 9);
  const draws = [0, 35 / 36, 10 / 36, 0.5];
  let i = 0;
  assert.equal(attachName('emu-', 'png', at, () => draws[i++]), 'emu-20260105-070809-0zai.png');
  assert.match(attachName('pick-', 'jpg'), /^pick-\d{8}-\d{6}-[0-9a-z]{4}\.jpg$/);
});

test('a path quoted for the shell', () => {
  assert.equal(shq('/home/u/a b.png'), "'/home/u/a b.png'");
  assert.equal(shq("/home/u/it's.png"), "'/home/u/it'\\''s.png'");
});
