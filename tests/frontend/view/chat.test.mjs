// The chat tab's composer, controls and rows in the shipped engine, against the fake bridge: keys
// and input-method composition, the attachment limit, dictation and where its microphone shows,
// pills that revert on a failed change, and the streaming painter that keeps finished blocks'
// elements.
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

test('the microphone shows only where the bridge says dictation can act', async () => {
  // [what the bridge says, whether the microphone is on screen]
  const cases = [[undefined, false], [false, false], [true, true]];
  for (const [available, shown] of cases) {
    await view.open('/__test__/blank.html', TABLE);
    const got = await view.run(`
      const sheet = Object.assign(document.createElement('link'), { rel: 'stylesheet', href: '/styles.css' });
      document.head.append(sheet);
      await new Promise((r) => { sheet.onload = r; sheet.onerror = r; });
      if (args[0] !== undefined) window.__HALVANE__.dictation = { available: args[0] };
      ${MOUNT}
      const on = (b) => b.getClientRects().length > 0 && b.getBoundingClientRect().width > 0;
      return [on(c.micBtn), on(c.sendBtn)];`, [available]);
    assert.deepEqual(got, [shown, true], `dictation available: ${available}`);
  }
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

// Controls of a thread whose `conv.set` answers as window.__set says: 'ok', 'fail' or 'hold'.
const CONTROLS = `
  const { ConvControls } = await import('/js/chat/controls.js');
  const { openMenu } = await import('/js/chat/menu.js');
  const K = window.__k = { thread: { id: 'th1', mode: 'default', agent: 'claude', model: 'opus' }, banners: [], sets: [], resyncs: 0 };
  const caps = { agents: [{ id: 'claude', available: true, models: ['opus', 'sonnet'], efforts: ['low', 'high'], defaultEffort: 'high' }], modes: [] };
  const ctl = new ConvControls({
    caps: () => caps, thread: () => K.thread, threadId: () => K.thread && K.thread.id,
    call: (method, params) => {
      K.sets.push(params);
      if (window.__set === 'hold') return new Promise((res, rej) => { K.release = res; K.reject = rej; });
      if (window.__set === 'fail') return Promise.reject({ code: 'CONTROL_FAILED' });
      return Promise.resolve({ thread: { id: 'th1', ...params } });
    },
    applyHint: (h) => Object.assign(K.thread, h),
    resync: () => { K.resyncs += 1; },
    banner: (text) => K.banners.push(text),
    errorCode: (e) => e && e.code, errorText: (code) => code === 'CONTROL_FAILED' ? '에이전트가 요청을 받아들이지 않았어요.' : '',
    host: () => document.getElementById('root'),
  });
  document.getElementById('root').style.cssText = 'position:relative;width:600px;height:400px;padding-top:300px';
  document.getElementById('root').append(ctl.left, ctl.right);
  ctl.update();
  window.__ctl = ctl;
`;

test('a failed mode change puts the previous pill back; a change in flight shows the new one', async () => {
  await view.open('/__test__/blank.html', TABLE);
  await view.run(CONTROLS);
  await view.run("window.__set = 'hold'; window.__ctl.pickMode('plan');");
  const during = await view.run('return { label: window.__ctl.modeBtn.textContent, busy: window.__ctl.modeBtn.classList.contains("busy") };');
  assert.deepEqual(during, { label: '계획만 세우기', busy: true });
  await view.run("window.__k.reject({ code: 'CONTROL_FAILED' });");
  await view.waitFor(() => view.run('return !window.__ctl.modeBusy;'));
  const after = await view.run('return { label: window.__ctl.modeBtn.textContent, banners: window.__k.banners };');
  assert.deepEqual(after, { label: '매번 물어보기', banners: ['에이전트가 요청을 받아들이지 않았어요.'] });
  // A change that goes through stays, and the daemon's record takes over afterwards.
  await view.run("window.__set = 'ok'; await window.__ctl.pickMode('acceptEdits');");
  assert.equal(await view.run('return window.__ctl.modeBtn.textContent;'), '파일 수정은 자동 허용');
  assert.deepEqual(await view.run('return window.__k.sets;'), [{ threadId: 'th1', mode: 'plan' }, { threadId: 'th1', mode: 'acceptEdits' }]);
});

test('a failed model or effort change reverts its button with its own text; menus pick by number', async () => {
  await view.open('/__test__/blank.html', TABLE);
  await view.run(CONTROLS);
  await view.run("window.__set = 'fail'; window.__ctl.modelBtn.click();");
  const rows = await view.run('return [...document.querySelectorAll(".cv-menu-row")].map((r) => r.textContent);');
  assert.equal(rows.length, 2);
  await view.run("document.dispatchEvent(new KeyboardEvent('keydown', { key: '2', bubbles: true }));");
  await view.waitFor(() => view.run('return !window.__ctl.setBusy && window.__k.banners.length === 1;'));
  const r = await view.run(`return { model: window.__ctl.modelBtn.textContent, menu: !!document.querySelector('.cv-menu'),
    banners: window.__k.banners, sets: window.__k.sets };`);
  assert.deepEqual(r, { model: 'opus', menu: false, banners: ['에이전트가 요청을 받아들이지 않았어요.'], sets: [{ threadId: 'th1', model: 'sonnet' }] });
  await view.run("window.__ctl.o.errorCode = () => 'TIMEOUT'; await window.__ctl._pickSetting('effort', 'low');");
  const e = await view.run('return { effort: window.__ctl.effortBtn.textContent, banners: window.__k.banners };');
  assert.equal(e.effort, '기본값');
  assert.equal(e.banners[1], '추론 강도를 바꾸지 못했어요 — 잠시 후 다시 시도해 주세요.');
});

test('streaming: finished blocks keep their element objects across 20 paints; the final paint keeps them too', async () => {
  await view.open('/__test__/blank.html', TABLE);
  const r = await view.run(`
    const { buildAssistantRow, paintStream } = await import('/js/chat/rows.js');
    const row = buildAssistantRow('a1');
    document.getElementById('root').append(row);
    const text = 'First paragraph with **bold**.\\n\\n' + 'Second one <script>x()</script>\\n\\n' +
      '\`\`\`js\\n' + Array.from({ length: 12 }, (_, i) => 'line' + i).join('\\n') + '\\n\`\`\`\\n\\nLast words here';
    const step = Math.ceil(text.length / 20);
    let firstEl = null;
    let secondEl = null;
    let replaced = 0;
    let codeEl = null;
    let codeSame = 0;
    let partialBold = null;
    for (let n = step; n < text.length + step; n += step) {
      paintStream(row, text.slice(0, Math.min(n, text.length)));
      const blocks = row._stream.blocks;
      if (blocks[0]) { if (firstEl && blocks[0].el !== firstEl) replaced += 1; firstEl = firstEl || blocks[0].el; }
      if (blocks[1]) { if (secondEl && blocks[1].el !== secondEl) replaced += 1; secondEl = secondEl || blocks[1].el; }
      const code = row._stream.tailFence ? row._stream.tail : null;
      if (code) { if (codeEl === code) codeSame += 1; codeEl = code; }
    }
    paintStream(row, 'x\\n\\n**bo');
    partialBold = row.querySelector('.cr-tail').innerHTML;
    return { replaced, firstSame: row._stream.blocks[0].el === firstEl, codeSame, partialBold,
      script: !!row.querySelector('script'), caret: !!row.querySelector('.cr-caret') };
  `);
  assert.equal(r.replaced, 0);
  assert.equal(r.script, false);
  assert.ok(r.codeSame >= 1, 'an open fence repaints its code text in the same element');
  assert.match(r.partialBold, /<strong>bo<\/strong>/);
  assert.equal(r.caret, true);
  const fin = await view.run(`
    const { buildAssistantRow, paintStream } = await import('/js/chat/rows.js');
    const row = buildAssistantRow('a2');
    document.getElementById('root').append(row);
    paintStream(row, 'one\\n\\ntwo');
    const one = row._stream.blocks[0].el;
    const tail = row._stream.tail;
    const hydrated = [];
    paintStream(row, 'one\\n\\ntwo', { final: true, truncated: true, hydrate: (e) => hydrated.push(e) });
    return { oneSame: row._stream.blocks[0].el === one, tailKept: row._stream.blocks[1].el === tail,
      hydrated: hydrated.length, caret: !!row.querySelector('.cr-caret'), note: row.querySelector('.cr-trunc')?.textContent };
  `);
  assert.deepEqual(fin, { oneSame: true, tailKept: true, hydrated: 2, caret: false, note: '내용이 길어 일부만 표시됩니다전체 보기' });
});
