// The issue body editor: our own wrapper over the rich-text engine of the editor bundle. Issue
// bodies are other people's text, so the document is only ever built from markdown through the
// engine's markdown parser into a JSON document (never HTML into a live element): raw HTML in the
// markdown stays literal text, links keep only http, https and mailto addresses, and images keep
// only attachment references ("att:<id>") and plain web addresses, never inline data.
import { linkAllowed, cleanText, stripControls, sanitizeDoc, SLASH_ITEMS, slashMatches } from './issue-editor-rules.js';

const BUNDLE = '../../vendor/issue-editor/tiptap.js';
const STATE_DELAY_MS = 30;
const CSS_ID = 'hvn-issue-editor-css';
const CSS_HREF = new URL('../../styles/issue-editor.css', import.meta.url).href;

function addStyleOnce() {
  if (document.getElementById(CSS_ID)) return;
  const link = document.createElement('link');
  link.id = CSS_ID;
  link.rel = 'stylesheet';
  link.href = CSS_HREF;
  document.head.append(link);
}

let bundle = null;
const loadBundle = () => (bundle ||= import(BUNDLE));

// The attachment image: "att:<id>" sources are resolved through the sheet; while that is pending the
// image is empty, without an address it becomes a chip with its name.
function attImage(tt, resolve) {
  return tt.Image.extend({
    addNodeView() {
      return ({ node }) => {
        const dom = document.createElement('span');
        dom.className = 'ie-img';
        const src = String(node.attrs.src ?? '');
        const chip = () => {
          dom.replaceChildren();
          dom.classList.add('ie-img-chip');
          dom.textContent = String(node.attrs.alt || 'image');
        };
        const show = (url) => {
          if (!url) { chip(); return; }
          const img = document.createElement('img');
          img.alt = String(node.attrs.alt ?? '');
          img.src = url;
          img.draggable = false;
          dom.replaceChildren(img);
        };
        if (src.startsWith('att:')) {
          const r = resolve(src.slice(4));
          if (r && typeof r.then === 'function') r.then(show, chip);
          else show(r);
        } else if (/^https?:/i.test(src)) show(src);
        else chip();
        return { dom };
      };
    },
  }).configure({ inline: true, allowBase64: false });
}

export async function createIssueEditor({
  value = '', t = (s) => s, resolveImage = () => null, onPaste = null, onAttach = () => {}, onOpenLink = () => {},
  onChange = () => {}, onFocus = () => {}, onBlur = () => {}, onState = () => {}, mobile = false,
} = {}) {
  const tt = await loadBundle();
  addStyleOnce();
  const root = document.createElement('div');
  root.className = 'issue-editor' + (mobile ? ' mobile' : '');
  const host = document.createElement('div');
  host.className = 'ie-doc';
  root.append(host);

  const imageCache = new Map();
  const resolve = (id) => {
    if (!imageCache.has(id)) {
      imageCache.set(id, '');
      const r = Promise.resolve().then(() => resolveImage(id)).then((url) => { imageCache.set(id, url || null); return url || null; }, () => null);
      return r;
    }
    return imageCache.get(id);
  };

  let quiet = false;
  let stateTimer = null;
  const editorRef = { current: null };

  const Guard = tt.Extension.create({
    name: 'hvnGuard',
    addProseMirrorPlugins() {
      return [new tt.Plugin({
        key: new tt.PluginKey('hvnGuard'),
        props: {
          handleTextInput: (_view, _from, _to, text) => cleanText(text) !== text,
          handleClickOn: (_view, _pos, _node, _nodePos, event) => {
            const a = event.target instanceof Element ? event.target.closest('a[href]') : null;
            if (a && (event.metaKey || event.ctrlKey)) {
              const href = a.getAttribute('href');
              if (linkAllowed(href)) onOpenLink(href);
              return true;
            }
            return false;
          },
          handlePaste: (view, event) => {
            const data = event.clipboardData;
            const plain = data ? data.getData('text/plain') : '';
            if (onPaste) {
              event.preventDefault();
              Promise.resolve(onPaste(event)).then((took) => { if (!took && plain) insertPlain(plain); }, () => { if (plain) insertPlain(plain); });
              return true;
            }
            const hasFiles = !!(data && data.files && data.files.length);
            if (hasFiles && !plain) return true;
            if (plain && data && !data.getData('text/html')) { insertPlain(plain); return true; }
            // Pasted HTML is not taken: its text goes in as text.
            if (plain) { insertPlain(plain); return true; }
            return true;
          },
          handleDrop: (_view, event) => !!(event.dataTransfer && event.dataTransfer.files && event.dataTransfer.files.length),
        },
        // After every change the characters that must not be in the text are removed.
        appendTransaction: (trs, _old, next) => {
          if (!trs.some((tr) => tr.docChanged)) return null;
          let tr = null;
          next.doc.descendants((n, pos) => {
            if (!n.isText) return;
            const clean = stripControls(n.text);
            if (clean === n.text) return;
            tr ||= next.tr;
            const from = tr.mapping.map(pos);
            tr.insertText(clean, from, tr.mapping.map(pos + n.text.length));
          });
          if (tr) tr.setMeta('addToHistory', false);
          return tr;
        },
      })];
    },
  });

  const editor = new tt.Editor({
    element: host,
    extensions: [
      tt.StarterKit.configure({
        heading: { levels: [1, 2, 3] },
        underline: false,
        link: {
          openOnClick: false, autolink: true, linkOnPaste: true, defaultProtocol: 'https',
          isAllowedUri: (url) => linkAllowed(url),
          HTMLAttributes: { rel: 'noopener noreferrer', target: null },
        },
      }),
      tt.TaskList,
      tt.TaskItem.configure({ nested: true }),
      attImage(tt, resolve),
      tt.Placeholder.configure({ placeholder: t('설명을 적거나 / 로 서식을 고르세요') }),
      tt.Markdown.configure({ markedOptions: { gfm: true, breaks: false } }),
      Guard,
    ],
    content: '',
  });
  editorRef.current = editor;
  // Raw HTML inside the markdown is shown as the text it is.
  const manager = editor.markdown;
  manager.parseHTMLToken = (token) => manager.htmlAsLiteralText(String(token.text || token.raw || ''), !!token.block);

  const docOf = (md) => sanitizeDoc(manager.parse(String(md ?? '')));

  function insertPlain(text) {
    const clean = cleanText(text);
    if (!clean) return;
    if (!clean.includes('\n')) { editor.chain().focus().insertContent({ type: 'text', text: clean }).run(); return; }
    const doc = docOf(clean);
    editor.chain().focus().insertContent(doc.content || []).run();
  }

  function getMarkdown() {
    return String(editor.getMarkdown() ?? '').replace(/\s+$/, '');
  }

  function setMarkdown(md) {
    quiet = true;
    try { editor.commands.setContent(docOf(md), { emitUpdate: false }); } finally { quiet = false; }
  }

  function state() {
    const a = (n, attrs) => editor.isActive(n, attrs);
    return {
      bold: a('bold'), italic: a('italic'), strike: a('strike'), code: a('code'),
      h1: a('heading', { level: 1 }), h2: a('heading', { level: 2 }), h3: a('heading', { level: 3 }),
      ul: a('bulletList'), ol: a('orderedList'), todo: a('taskList'), quote: a('blockquote'), pre: a('codeBlock'),
      list: a('bulletList') || a('orderedList') || a('taskList'),
      canUndo: editor.can().undo(), canRedo: editor.can().redo(), focused: editor.isFocused,
    };
  }

  function reportState() {
    if (stateTimer !== null) clearTimeout(stateTimer);
    stateTimer = setTimeout(() => { stateTimer = null; try { onState(state()); } catch (_) { /* the sheet's */ } }, STATE_DELAY_MS);
  }

  // ---- the link field ----
  let linkBox = null;
  function closeLinkField() { linkBox?.remove(); linkBox = null; }
  function openLinkField() {
    closeLinkField();
    linkBox = document.createElement('div');
    linkBox.className = 'ie-link';
    const input = document.createElement('input');
    input.type = 'url';
    input.placeholder = 'https://';
    const ok = document.createElement('button');
    ok.type = 'button';
    ok.textContent = t('링크 넣기');
    const apply = () => { const v = input.value; closeLinkField(); exec('link', v); };
    ok.addEventListener('mousedown', (e) => e.preventDefault());
    ok.addEventListener('click', apply);
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); apply(); } else if (e.key === 'Escape') { e.preventDefault(); closeLinkField(); editor.commands.focus(); }
    });
    input.addEventListener('blur', () => setTimeout(() => { if (linkBox && !linkBox.contains(document.activeElement)) closeLinkField(); }, 150));
    linkBox.append(input, ok);
    root.append(linkBox);
    input.focus();
  }

  function exec(cmd, arg) {
    const c = editor.chain().focus();
    switch (cmd) {
      case 'text': return c.setParagraph().run();
      case 'h1': case 'h2': case 'h3': return c.toggleHeading({ level: Number(cmd[1]) }).run();
      case 'bold': return c.toggleBold().run();
      case 'italic': return c.toggleItalic().run();
      case 'strike': return c.toggleStrike().run();
      case 'code': return c.toggleCode().run();
      case 'ul': return c.toggleBulletList().run();
      case 'ol': return c.toggleOrderedList().run();
      case 'todo': return c.toggleTaskList().run();
      case 'quote': return c.toggleBlockquote().run();
      case 'pre': return c.toggleCodeBlock().run();
      case 'hr': return c.setHorizontalRule().run();
      case 'undo': return c.undo().run();
      case 'redo': return c.redo().run();
      case 'indent': return editor.can().sinkListItem('taskItem') ? c.sinkListItem('taskItem').run() : c.sinkListItem('listItem').run();
      case 'outdent': return editor.can().liftListItem('taskItem') ? c.liftListItem('taskItem').run() : c.liftListItem('listItem').run();
      case 'link': {
        if (arg === undefined) {
          if (editor.isActive('link')) return c.extendMarkRange('link').unsetLink().run();
          openLinkField();
          return true;
        }
        let href = String(arg).trim();
        if (!href) return c.extendMarkRange('link').unsetLink().run();
        if (!/^[a-z][a-z0-9+.-]*:/i.test(href)) href = 'https://' + href;
        if (!linkAllowed(href)) return false;
        return c.extendMarkRange('link').setLink({ href }).run();
      }
      case 'image': onAttach(); return true;
      default: return false;
    }
  }

  // ---- the slash menu ----
  let slash = null;
  function closeSlash() { slash?.box.remove(); slash = null; }
  function slashQuery() {
    const { from, empty } = editor.state.selection;
    if (!empty) return null;
    const $from = editor.state.selection.$from;
    const before = $from.parent.textBetween(0, $from.parentOffset, undefined, '\ufffc');
    const m = /(?:^|\s)\/([^\s/]*)$/.exec(before);
    return m ? { query: m[1], from: from - m[1].length - 1, to: from } : null;
  }
  function drawSlash() {
    const q = slashQuery();
    if (!q) { closeSlash(); return; }
    const items = SLASH_ITEMS.filter((it) => slashMatches(it, q.query, t)).slice(0, 12);
    if (!items.length) { closeSlash(); return; }
    if (!slash) {
      const box = document.createElement('div');
      box.className = 'ie-slash';
      box.addEventListener('mousedown', (e) => {
        e.preventDefault();
        const row = e.target instanceof Element ? e.target.closest('[data-i]') : null;
        if (row) chooseSlash(Number(row.dataset.i));
      });
      root.append(box);
      slash = { box, index: 0, items: [], range: q };
    }
    slash.items = items;
    slash.range = q;
    slash.index = Math.min(slash.index, items.length - 1);
    slash.box.replaceChildren(...items.map((it, i) => {
      const row = document.createElement('div');
      row.className = 'ie-slash-row' + (i === slash.index ? ' selected' : '');
      row.dataset.i = String(i);
      row.textContent = t(it.label);
      return row;
    }));
    placeSlash();
  }
  function placeSlash() {
    const coords = editor.view.coordsAtPos(slash.range.to);
    const rect = root.getBoundingClientRect();
    const below = window.innerHeight - coords.bottom;
    const above = coords.top;
    const height = Math.max(72, slash.box.offsetHeight);
    slash.box.style.left = `${Math.max(0, coords.left - rect.left)}px`;
    if (below >= height || below >= above) { slash.box.style.top = `${coords.bottom - rect.top + 4}px`; slash.box.style.bottom = ''; } else { slash.box.style.top = `${coords.top - rect.top - height - 4}px`; }
  }
  function chooseSlash(i) {
    if (!slash) return;
    const item = slash.items[i];
    const { from, to } = slash.range;
    closeSlash();
    if (!item) return;
    editor.chain().focus().deleteRange({ from, to }).run();
    exec(item.id === 'image' ? 'image' : item.id);
  }
  host.addEventListener('keydown', (e) => {
    if (!slash) return;
    const n = slash.items.length;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      e.stopPropagation();
      slash.index = (slash.index + (e.key === 'ArrowDown' ? 1 : -1) + n) % n;
      drawSlash();
    } else if (e.key === 'Enter' || e.key === 'Tab') {
      e.preventDefault();
      e.stopPropagation();
      chooseSlash(slash.index);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeSlash();
    }
  }, true);

  editor.on('update', () => {
    drawSlash();
    reportState();
    if (quiet) return;
    root.dispatchEvent(new Event('input', { bubbles: false }));
    try { onChange(getMarkdown()); } catch (_) { /* the sheet's */ }
  });
  // ---- the bubble bar over a text selection ----
  const bubble = document.createElement('div');
  bubble.className = 'ie-bubble';
  bubble.hidden = true;
  for (const [cmd, label] of [['bold', '굵게'], ['italic', '기울임'], ['strike', '취소선'], ['code', '코드'], ['link', '링크']]) {
    const b = document.createElement('button');
    b.type = 'button';
    b.dataset.cmd = cmd;
    b.textContent = t(label);
    bubble.append(b);
  }
  bubble.addEventListener('mousedown', (e) => {
    e.preventDefault();
    const b = e.target instanceof Element ? e.target.closest('button[data-cmd]') : null;
    if (b) exec(b.dataset.cmd);
  });
  root.append(bubble);
  function drawBubble() {
    const sel = editor.state.selection;
    const show = !mobile && editor.isFocused && !sel.empty && sel instanceof tt.TextSelection && !editor.isActive('codeBlock');
    bubble.hidden = !show;
    if (!show) return;
    const a = editor.view.coordsAtPos(sel.from);
    const rect = root.getBoundingClientRect();
    bubble.style.left = `${Math.max(0, a.left - rect.left)}px`;
    bubble.style.top = `${Math.max(0, a.top - rect.top - 34)}px`;
  }

  editor.on('selectionUpdate', () => { drawSlash(); drawBubble(); reportState(); });
  editor.on('focus', () => { reportState(); try { onFocus(); } catch (_) { /* the sheet's */ } });
  editor.on('blur', () => { closeSlash(); bubble.hidden = true; reportState(); try { onBlur(); } catch (_) { /* the sheet's */ } });
  root.addEventListener('mousedown', (e) => {
    if (e.target === root || e.target === host) { e.preventDefault(); editor.commands.focus('end'); }
  });

  setMarkdown(value);

  function insertImage(att, url) {
    const id = String(att?.id ?? '');
    if (!id) return;
    if (url) imageCache.set(id, url);
    const alt = String(att?.name ?? '').replace(/[[\]]/g, '');
    editor.chain().focus().insertContent([{ type: 'image', attrs: { src: 'att:' + id, alt } }, { type: 'hardBreak' }]).run();
  }

  function removeImage(id) {
    const src = 'att:' + id;
    const ranges = [];
    editor.state.doc.descendants((n, pos) => { if (n.type.name === 'image' && n.attrs.src === src) ranges.push([pos, pos + n.nodeSize]); });
    if (!ranges.length) return;
    let tr = editor.state.tr;
    for (const [a, b] of ranges.reverse()) tr = tr.delete(a, b);
    editor.view.dispatch(tr);
  }

  function imageIds() {
    const out = [];
    editor.state.doc.descendants((n) => {
      const src = n.type.name === 'image' ? String(n.attrs.src ?? '') : '';
      if (src.startsWith('att:')) out.push(src.slice(4));
    });
    return out;
  }

  return {
    el: root,
    editor,
    getMarkdown,
    setMarkdown,
    insertImage,
    removeImage,
    imageIds,
    focus: (pos) => editor.commands.focus(pos ?? 'end'),
    blur: () => editor.commands.blur(),
    exec,
    state,
    destroy() {
      if (stateTimer !== null) clearTimeout(stateTimer);
      closeSlash();
      closeLinkField();
      editor.destroy();
      root.remove();
    },
  };
}
