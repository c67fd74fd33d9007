// The assets made at build time, in the shipped engine: the rich-text editor bundle runs (an
// editor on a div takes markdown in and gives it back), the built-in fonts load from the bundle
// (only the script ranges a text needs), the icon table is a module whose ids all have SVGs, and
// the developer tools' page agent answers protocol messages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

test('the editor bundle loads, edits markdown and reads it back', async () => {
  await view.open('/__test__/blank.html');
  const r = await view.run(`
    const tt = await import('/vendor/issue-editor/tiptap.js');
    const el = document.getElementById('root');
    const editor = new tt.Editor({
      element: el,
      extensions: [
        tt.StarterKit.configure({ underline: false, link: { openOnClick: false } }),
        tt.TaskList, tt.TaskItem.configure({ nested: true }), tt.Image.configure({ inline: true }),
        tt.Placeholder.configure({ placeholder: 'x' }), tt.Markdown,
      ],
      content: '# Plan\\n\\n- [ ] write\\n- [x] read\\n\\nSee **bold** and [docs](https://example.org).',
      contentType: 'markdown',
    });
    const first = editor.getMarkdown();
    const dom = {
      h1: el.querySelector('.ProseMirror h1')?.textContent,
      tasks: [...el.querySelectorAll('.ProseMirror ul[data-type="taskList"] > li input[type="checkbox"]')].map((c) => c.checked),
      link: el.querySelector('.ProseMirror a')?.getAttribute('href'),
    };
    editor.commands.setContent('## Next\\n\\n1. one\\n2. two\\n\\nend', { contentType: 'markdown' });
    editor.chain().focus('end').insertContent(' and more').run();
    const second = editor.getMarkdown();
    editor.destroy();
    return { first, dom, second, exports: ['Editor', 'StarterKit', 'TaskList', 'TaskItem', 'Image', 'Placeholder',
      'BubbleMenu', 'Markdown', 'Plugin', 'PluginKey', 'Decoration'].filter((n) => !tt[n]) };`);
  assert.deepEqual(r.exports, []);
  assert.deepEqual(r.dom, { h1: 'Plan', tasks: [false, true], link: 'https://example.org' });
  assert.equal(r.first, '# Plan\n\n- [ ] write\n- [x] read\n\nSee **bold** and [docs](https://example.org).');
  assert.equal(r.second, '## Next\n\n1. one\n2. two\n\nend and more');
});

test('the appearance module declares the built-in fonts; they load from the bundle, only the ranges a text needs', async () => {
  await view.open('/__test__/blank.html');
  // The appearance module declares the faces when it loads, in a sheet that does not hold the paint;
  // the document's font set holds them a moment after the sheet applies.
  await view.run(`await import('/js/theme/theme.js');`);
  await view.waitFor(() => view.execute(`return document.getElementById('hvnFonts').media === 'all' &&
    [...document.fonts].some((f) => f.family.replace(/"/g, '') === 'Noto Serif KR');`), 15000);
  const r = await view.run(`
    const families = ['JetBrains Mono', 'Fira Code', 'D2Coding', 'PretendardVariable', 'Noto Serif KR',
      'Gowun Dodum', 'Symbols Nerd Font Mono'];
    const before = document.fonts.check('16px "Noto Serif KR"', '한');
    const loaded = {};
    for (const f of families) {
      const text = /KR|Dodum|D2|Pretendard/.test(f) ? '한글 a' : (f.startsWith('Symbols') ? '\\ue0b0' : 'abc');
      const faces = await document.fonts.load('16px "' + f + '"', text);
      loaded[f] = faces.length > 0 && faces.every((x) => x.status === 'loaded') && document.fonts.check('16px "' + f + '"', text);
    }
    // A text drawn in a bundled family measures differently from the same text in the fallback.
    const span = document.createElement('span');
    span.textContent = 'iiiiiiiiii';
    document.body.appendChild(span);
    span.style.fontFamily = 'monospace';
    const mono = span.getBoundingClientRect().width;
    span.style.fontFamily = '"PretendardVariable", monospace';
    const pretendard = span.getBoundingClientRect().width;
    const files = performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname)
      .filter((p) => p.startsWith('/fonts/') && p.endsWith('.woff2'));
    return { before, loaded, differs: mono !== pretendard, files };`);
  assert.equal(r.before, false);
  assert.deepEqual(Object.values(r.loaded), Array(7).fill(true), JSON.stringify(r.loaded));
  assert.ok(r.differs);
  // '한글 a' needs two Hangul ranges and the Latin one of the split families, not all of them.
  const noto = r.files.filter((p) => p.startsWith('/fonts/noto-serif-kr/'));
  assert.ok(noto.length >= 2 && noto.length <= 4, noto.join(' '));
  assert.ok(r.files.includes('/fonts/PretendardVariable.woff2'));
});

test('the file icon table is a module whose every id has its SVG', async () => {
  await view.open('/__test__/blank.html');
  const r = await view.run(`
    const d = await import('/js/fileicons-data.js');
    const ids = [d.DEFAULT_FILE, d.DEFAULT_FOLDER, d.DEFAULT_FOLDER_OPEN, ...Object.values(d.EXTENSIONS),
      ...Object.values(d.FILE_NAMES), ...Object.values(d.FOLDER_NAMES), ...Object.values(d.FOLDER_NAMES_OPEN)];
    const box = document.getElementById('root');
    box.innerHTML = d.SVGS[d.EXTENSIONS.ts];
    return {
      missing: ids.filter((id) => typeof d.SVGS[id] !== 'string'),
      svg: box.firstElementChild?.tagName,
      lookups: [d.EXTENSIONS['d.ts'], d.FILE_NAMES['package.json'], d.FOLDER_NAMES.src, d.FOLDER_NAMES_OPEN.src,
        d.EXTENSIONS.constructor ?? null],
    };`);
  assert.deepEqual(r.missing, []);
  assert.equal(r.svg.toLowerCase(), 'svg');
  assert.deepEqual(r.lookups, ['typescript-def', 'nodejs', 'folder-src', 'folder-src-open', null]);
});

test('the page agent of the developer tools loads and answers a protocol message', async () => {
  await view.open('/__test__/blank.html');
  const r = await view.run(`
    await new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = '/vendor/chobitsu/chobitsu.js';
      s.onload = resolve;
      s.onerror = () => reject(new Error('chobitsu did not load'));
      document.head.appendChild(s);
    });
    const answer = new Promise((resolve) => chobitsu.setOnMessage((m) => resolve(JSON.parse(m))));
    chobitsu.sendRawMessage(JSON.stringify({ id: 7, method: 'Runtime.evaluate', params: { expression: '6 * 7', returnByValue: true } }));
    const m = await answer;
    return { type: typeof window.chobitsu, id: m.id, value: m.result && m.result.result && m.result.result.value };`);
  assert.deepEqual(r, { type: 'object', id: 7, value: 42 });
});
