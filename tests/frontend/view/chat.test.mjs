// The chat tab's composer, controls and rows in the shipped engine, against the fake bridge: keys
// and input-method composition, the attachment limit, dictation, pills that revert on a failed
// change, and the streaming painter that keeps finished blocks' elements.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

const TABLE = {
  debug_log: null,
  clipboard_paths: [],
  clipboard_image_png: null,
  stt_start: 'run-1',
  stt_stop: null,
  stt_cancel: null,
  start_dictation: null,
};

// A composer in #root whose hooks record into window.__c: sent messages, notices, staged chips.
const MOUNT = `
  const { ConvComposer } = await import('/js/chat/composer.js');
  const C = window.__c = { sent: [], notices: [], busy: false, stops: 0, draft: '', atts: [] };
  const c = new ConvComposer({
    onSend: (text, atts) => C.sent.push({ text, atts }),
    onStop: () => { C.stops += 1; },
    busy: () => C.busy,
    placeholder: () => 'Claude에게 요청',
    getDraft: () => C.draft, setDraft: (s) => { C.draft = s; },
    getAtts: () => C.atts, setAtts: (a) => { C.atts = a; },
    commands: async () => [{ name: '/review', desc: 'review', source: 'project' }, { name: 'clear' }],
    stage: async (chip) => '/home/u/' + chip.name,
    thumb: async () => null,
    notice: (text) => C.notices.push(text),
  });
  c.mount(document.getElementById('root'));
  window.__comp = c;
  c.focus();
`;

const key = (k, extra = {}) => `window.__comp.input.dispatchEvent(new KeyboardEvent('keydown',
  Object.assign({ key: ${JSON.stringify(k)}, bubbles: true, cancelable: true }, ${JSON.stringify(extra)})));`;

test('Enter during an input-method composition belongs to the input method; the next Enter sends', async () => {
  await view.open('/__test__/blank.html', TABLE);
  await view.run(MOUNT);
  const sent = await view.run(`
    const c = window.__comp;
    c.insertText('안녕');
    ${key('Enter', { isComposing: true })}
    ${key('Enter', { keyCode: 229 })}
    c.input.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
    ${key('Enter')}
    const during = window.__c.sent.length;
    c.input.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true }));
    ${key('Enter')}
    return { during, sent: window.__c.sent, left: c.text() };`);
  assert.equal(sent.during, 0);
  assert.deepEqual(sent.sent, [{ text: '안녕', atts: [] }]);
  assert.equal(sent.left, '');
});

test('blank text is never sent, a chip alone is; the send button follows the thread state', async () => {
  await view.open('/__test__/blank.html', TABLE);
  await view.run(MOUNT);
  const r = await view.run(`
    const c = window.__comp;
    const modes = [c.sendMode];
    c.insertText('   ');
    ${key('Enter')}
    modes.push(c.sendMode);
    window.__c.busy = true; c.sync(); modes.push(c.sendMode);
    c.insertText('x'); modes.push(c.sendMode);
    c.clear(); window.__c.busy = false;
    c.addFiles([{ path: '/tmp/shot.png', origin: 'local' }]);
    const staging = { mode: c.sendMode, disabled: c.sendBtn.disabled, title: c.sendBtn.title };
    await new Promise((res) => setTimeout(res, 30));
    ${key('Enter')}
    return { modes, staging, sent: window.__c.sent };`);
  assert.deepEqual(r.modes, ['idle', 'idle', 'stop', 'queue']);
  assert.equal(r.staging.disabled, true);
  assert.equal(r.staging.title, '첨부를 준비하는 중…');
  assert.equal(r.sent.length, 1);
  assert.equal(r.sent[0].text, '');
  assert.equal(r.sent[0].atts[0].path, '/home/u/shot.png');
});

test('the 13th attachment is refused with the limit text; a repeated path is skipped', async () => {
  await view.open('/__test__/blank.html', TABLE);
  await view.run(MOUNT);
  const r = await view.run(`
    const c = window.__comp;
    const items = Array.from({ length: 13 }, (_, i) => ({ path: '/tmp/f' + i + '.txt', origin: 'local' }));
    c.addFiles(items.slice(0, 2));
    c.addFiles([items[0]]);
    c.addFiles(items.slice(2));
    return { n: c.atts.length, chips: c.chips.children.length, notices: window.__c.notices,
      last: c.atts[c.atts.length - 1].src };`);
  assert.equal(r.n, 12);
  assert.equal(r.chips, 12);
  assert.deepEqual(r.notices, ['첨부는 한 번에 12개까지예요']);
  assert.equal(r.last, '/tmp/f11.txt');
});

test('a chip that cannot be staged is removed with its name', async () => {
  await view.open('/__test__/blank.html', TABLE);
  await view.run(MOUNT.replace("stage: async (chip) => '/home/u/' + chip.name", "stage: async () => { throw new Error('too large'); }"));
  const r = await view.run(`
    const c = window.__comp;
    c.addFiles([{ path: '/tmp/big.mov', origin: 'local' }]);
    await new Promise((res) => setTimeout(res, 30));
    return { n: c.atts.length, notices: window.__c.notices };`);
  assert.equal(r.n, 0);
  assert.deepEqual(r.notices, ['첨부하지 못했어요 · big.mov']);
});

test('dictation: the sentence heard replaces one span at the caret; a send cancels the run', async () => {
  await view.open('/__test__/blank.html', TABLE);
  await view.run(MOUNT);
  await view.run(`window.__comp.insertText('hello'); window.__comp.startDictation();`);
  await view.waitFor(async () => (await view.calls('stt_start')).length === 1);
  // A payload of another run is ignored.
  await view.push('hvn-stt', { id: 'other', t: 'text', text: 'NO' });
  await view.push('hvn-stt', { id: 'run-1', t: 'ready' });
  await view.push('hvn-stt', { id: 'run-1', t: 'text', text: 'big' });
  await view.push('hvn-stt', { id: 'run-1', t: 'text', text: 'big world' });
  const mid = await view.run('const c = window.__comp; return { text: c.text(), ph: c.input.dataset.placeholder, on: c.dictating };');
  assert.deepEqual(mid, { text: 'hello big world', ph: '듣는 중…', on: true });
  const r = await view.run(`${key('Enter')} return { sent: window.__c.sent, on: window.__comp.dictating,
    span: !!window.__comp.input.querySelector('span') };`);
  assert.deepEqual(r.sent.map((s) => s.text), ['hello big world']);
  assert.equal(r.on, false);
  assert.equal(r.span, false);
  assert.equal((await view.calls('stt_cancel')).length, 1);
  assert.deepEqual((await view.calls('stt_start'))[0].args, { locale: 'ko-KR' });
});

test('dictation: a send before the helper answers cancels the run and sends only the typed text', async () => {
  await view.open('/__test__/blank.html', TABLE);
  await view.answerWith('stt_start', '() => new Promise((resolve) => { window.__sttGo = resolve; })');
  await view.run(MOUNT);
  await view.run(`window.__comp.insertText('typed'); window.__comp.startDictation();`);
  await view.waitFor(async () => (await view.calls('stt_start')).length === 1);
  await view.run(key('Enter'));
  await view.run("window.__sttGo('run-9');");
  await view.waitFor(async () => (await view.calls('stt_cancel')).length >= 1);
  const r = await view.run('return { sent: window.__c.sent, on: window.__comp.dictating };');
  assert.deepEqual(r.sent.map((s) => s.text), ['typed']);
  assert.equal(r.on, false);
});

test('dictation: a missing helper falls back to the system dictation; an exit before ready says so', async () => {
  await view.open('/__test__/blank.html', TABLE);
  await view.fail('stt_start', 'no helper');
  await view.run(MOUNT);
  await view.run('await window.__comp.startDictation();');
  await view.waitFor(async () => (await view.calls('start_dictation')).length === 1);
  assert.equal(await view.run('return window.__comp.dictating;'), false);
  await view.answer('stt_start', 'run-2');
  await view.run('await window.__comp.startDictation();');
  await view.push('hvn-stt', { id: 'run-2', t: 'exit' });
  const r = await view.run('return { on: window.__comp.dictating, notices: window.__c.notices };');
  assert.deepEqual(r, { on: false, notices: ['음성 인식을 시작할 수 없습니다.'] });
});

test('the slash palette: open for one token, filled by Enter, closed by a blank so Enter sends', async () => {
  await view.open('/__test__/blank.html', TABLE);
  await view.run(MOUNT);
  await view.run(`window.__comp.insertText('/rev');`);
  await view.waitFor(() => view.run('return window.__comp.palette.querySelectorAll(".cc-pal-row").length === 1;'));
  const r = await view.run(`const c = window.__comp;
    const badges = [...c.palette.querySelectorAll('.cc-pal-badge')].map((b) => b.textContent);
    ${key('Enter')}
    const filled = c.text();
    const open = c.hasPopover();
    c.insertText('now');
    ${key('Enter')}
    return { badges, filled, open, sent: window.__c.sent.map((s) => s.text) };`);
  assert.deepEqual(r.badges, ['프로젝트']);
  assert.equal(r.filled, '/review ');
  assert.equal(r.open, false);
  assert.deepEqual(r.sent, ['/review now']);
});

test('pasting: copied files become chips without text; plain text goes in at the caret', async () => {
  await view.open('/__test__/blank.html', { ...TABLE, clipboard_paths: ['/home/u/a.txt'] });
  await view.run(MOUNT);
  const paste = (txt) => `const dt = new DataTransfer(); dt.setData('text/plain', ${JSON.stringify(txt)});
    window.__comp.input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));`;
  await view.run(paste('a.txt'));
  await view.waitFor(() => view.run('return window.__comp.atts.length === 1;'));
  assert.equal(await view.run('return window.__comp.text();'), '');
  await view.answer('clipboard_paths', []);
  await view.answer('clipboard_image_png', '/tmp/clip-1.png');
  await view.run(paste(''));
  await view.waitFor(() => view.run('return window.__comp.atts.length === 2;'));
  await view.answer('clipboard_image_png', null);
  await view.run(paste('<b>plain</b>'));
  await view.waitFor(() => view.run('return window.__comp.text() === "<b>plain</b>";'));
  assert.equal(await view.run('return window.__comp.input.querySelector("b");'), null);
});
