// Element picking in a preview: a picker in the page lets the user point at an element; its
// selector, text, source location and a cropped picture are attached to the terminal (or chat)
// the user works in. Everything that comes from the page is cleaned of control characters and
// becomes one quoted shell word of the line typed into a terminal, so a page can type neither keys
// nor commands into the user's shell. The picker runs in the tools' script world of the page: the
// page shares its document but can neither see nor replace it, and only a real click picks.
import { api } from '../core/api.js';
import { t } from '../i18n/index.js';
import { userErrorText } from '../core/error-text.js';
import { lineText, shellQuotePath, shellWord } from '../terminal/terminal-input.js';

const POLL_MS = 500;
const CROP_POLL_MS = 200;
const CROP_MAX_MS = 10_000;
const PICK_MAX_MS = 5 * 60_000;
const ATTACH_DIR = '.halvane/attachments';

// The tag that opens every picked element's text ("[디자인] "), read by agents, not shown. In a
// terminal line it is quoted like every other word: unquoted, the shell would read it as a glob.
const DESIGN_TAG = '[\uB514\uC790\uC778] ';
const DESIGN_TAG_WORD = "'[\uB514\uC790\uC778]' ";

// Page text on one line, without control characters.
export const clean = lineText;

// A source file made relative to the workspace when the workspace's home-relative path occurs in
// it as whole path segments.
export function relSource(file, wsPath) {
  const f = clean(file);
  const ws = String(wsPath ?? '').replace(/^\/+|\/+$/g, '');
  if (!ws) return f;
  const at = ('/' + f + '/').indexOf('/' + ws + '/');
  return at < 0 ? f : f.slice(at + ws.length + 1).replace(/^\/+/, '') || f;
}

// The attachment's text and the terminal line for a picked element. In the line, the source, the
// selector and the element's text are each one single-quoted word, then the quoted path.
export function pickText(pick, absPath, wsPath) {
  const p = pick && typeof pick === 'object' ? pick : {};
  const src = p.src && p.src.file ? relSource(p.src.file, wsPath) + ':' + (Number(p.src.line) || 0) : '';
  const target = clean(p.selector) || clean(p.tag);
  const inner = clean(p.text).slice(0, 40);
  let text = DESIGN_TAG + (src ? src + ' ' : '') + target;
  if (inner) text += ' "' + inner.replace(/"/g, "'") + '"';
  const words = [src, target, inner].filter(Boolean).map(shellWord);
  return { text, line: DESIGN_TAG_WORD + words.concat(shellQuotePath(clean(absPath))).join(' ') + ' ' };
}

// The page's side of source locations: framework data (React fibers, Vue components) lives in the
// page's own script world, where the picker cannot see it. Asked with an event on an element, this
// helper writes the element's source as JSON into an attribute of the document element, which the
// picker reads and removes. What it writes is the page's word and is treated as such.
export const SOURCE_HELPER_JS = `(() => {
if (window.__hvnPickSource) return 'ok';
window.__hvnPickSource = true;
const DATA_SOURCE = /^(.*):(\\d+)$/;
const sourceOf = (el) => {
  let n = el;
  for (let i = 0; n && i < 15; i++, n = n.parentElement) {
    const key = Object.keys(n).find((k) => k.startsWith('__reactFiber') || k.startsWith('__reactInternalInstance'));
    if (key) { let f = n[key]; for (let j = 0; f && j < 8; j++, f = f.return) {
      if (f._debugSource) return { file: String(f._debugSource.fileName), line: Number(f._debugSource.lineNumber) || 0 }; } }
    const vue = n.__vueParentComponent || n.__vue__;
    const file = vue && ((vue.type && vue.type.__file) || (vue.$options && vue.$options.__file));
    if (file) return { file: String(file), line: 0 };
    const m = DATA_SOURCE.exec(n.getAttribute('data-source') || '');
    if (m) return { file: m[1], line: Number(m[2]) };
  }
  return null;
};
document.addEventListener('hvn-pick-source', (e) => {
  try { document.documentElement.setAttribute('data-hvn-source', JSON.stringify(sourceOf(e.target))); } catch (_) {}
}, true);
return 'ok';
})()`;

// The picker, run in the tools' world of the page: overlay, highlight, tooltip, selector and source
// rules. Only a real click picks and only a real Escape cancels (the page can send neither).
export const PICKER_JS = `(() => {
if (window.__hvnPick) return 'ok';
const P = window.__hvnPick = { on: false, result: null, crop: null, overlay: null, hl: null, tip: null, cur: null };
const selectorOf = (el) => {
  const segs = [];
  let n = el;
  for (let depth = 0; n && n !== document.body && n.nodeType === 1 && depth < 4; depth++) {
    if (n.id) { segs.unshift('#' + CSS.escape(n.id)); break; }
    const cls = Array.from(n.classList).find((c) => document.getElementsByClassName(c).length === 1);
    if (cls) { segs.unshift(n.tagName.toLowerCase() + '.' + CSS.escape(cls)); break; }
    const i = Array.from(n.parentNode ? n.parentNode.children : [n]).indexOf(n) + 1;
    segs.unshift(n.tagName.toLowerCase() + ':nth-child(' + i + ')');
    n = n.parentElement;
  }
  return segs.join(' > ');
};
// The source through the page's helper (which also reads data-source attributes); without an
// answer from it, the data-source attributes alone.
const frameworkSource = (el) => {
  const d = document.documentElement;
  try {
    d.removeAttribute('data-hvn-source');
    el.dispatchEvent(new CustomEvent('hvn-pick-source'));
    const v = JSON.parse(d.getAttribute('data-hvn-source') || 'null');
    return v && typeof v === 'object' && typeof v.file === 'string' && v.file
      ? { file: v.file, line: Number(v.line) || 0 } : null;
  } catch (_) {
    return null;
  } finally {
    d.removeAttribute('data-hvn-source');
  }
};
const sourceOf = (el) => {
  const fw = frameworkSource(el);
  if (fw) return fw;
  let n = el;
  for (let i = 0; n && i < 15; i++, n = n.parentElement) {
    const ds = n.getAttribute && n.getAttribute('data-source');
    const m = ds && /^(.*):(\\d+)$/.exec(ds);
    if (m) return { file: m[1], line: Number(m[2]) };
  }
  return null;
};
const label = (el, src) => {
  let s = el.tagName.toLowerCase() + Array.from(el.classList).slice(0, 2).map((c) => '.' + c).join('');
  if (s.length > 60) s = s.slice(0, 60) + '…';
  if (src) s += ' — ' + src.file.split('/').pop() + ':' + src.line;
  return s;
};
const under = (x, y) => {
  P.overlay.style.pointerEvents = 'none';
  const el = document.elementFromPoint(x, y);
  P.overlay.style.pointerEvents = 'auto';
  return el;
};
const end = () => {
  P.on = false;
  for (const k of ['overlay', 'hl', 'tip']) { if (P[k]) P[k].remove(); P[k] = null; }
  removeEventListener('keydown', P.key, true);
};
P.start = () => {
  end();
  P.result = 'pending';
  P.on = true;
  const o = P.overlay = document.createElement('div');
  o.style.cssText = 'position:fixed;inset:0;z-index:2147483647;cursor:crosshair;background:transparent';
  const hl = P.hl = document.createElement('div');
  hl.style.cssText = 'position:fixed;z-index:2147483646;pointer-events:none;outline:2px solid #9A9A9A';
  const tip = P.tip = document.createElement('div');
  tip.style.cssText = 'position:fixed;z-index:2147483647;pointer-events:none;background:#222;color:#fff;font:12px sans-serif;padding:2px 6px;border-radius:4px';
  document.documentElement.append(hl, tip, o);
  o.addEventListener('mousemove', (e) => {
    const el = under(e.clientX, e.clientY);
    if (!el || el === P.cur) return;
    P.cur = el;
    const r = el.getBoundingClientRect();
    Object.assign(hl.style, { left: r.left + 'px', top: r.top + 'px', width: r.width + 'px', height: r.height + 'px' });
    tip.textContent = label(el, sourceOf(el));
    Object.assign(tip.style, { left: r.left + 'px', top: Math.max(0, r.top - 22) + 'px' });
  });
  o.addEventListener('click', (e) => {
    e.preventDefault();
    e.stopPropagation();
    if (!e.isTrusted) return;
    const el = under(e.clientX, e.clientY) || P.cur;
    end();
    if (!el) { P.result = 'cancel'; return; }
    const r = el.getBoundingClientRect();
    const src = sourceOf(el);
    const pick = { rect: { x: r.left, y: r.top, w: r.width, h: r.height }, selector: selectorOf(el),
      tag: el.tagName.toLowerCase(), cls: String(el.getAttribute('class') || '').slice(0, 120),
      text: String(el.innerText || '').replace(/\\s+/g, ' ').trim().slice(0, 80) };
    if (src) pick.src = src;
    P.result = pick;
  }, true);
  P.key = (e) => { if (e.isTrusted && e.key === 'Escape') { e.preventDefault(); end(); P.result = 'cancel'; } };
  addEventListener('keydown', P.key, true);
  return 'ok';
};
P.stop = () => { end(); P.result = 'cancel'; return 'ok'; };
P.take = () => { const r = P.result; if (r !== 'pending') P.result = null; return JSON.stringify(r); };
P.cropStart = (b64, rect) => {
  P.crop = 'pending';
  const img = new Image();
  img.onload = () => {
    try {
      const scale = img.width / innerWidth;
      const pad = 8 * scale;
      const x = Math.max(0, rect.x * scale - pad); const y = Math.max(0, rect.y * scale - pad);
      const w = Math.min(img.width - x, rect.w * scale + 2 * pad); const h = Math.min(img.height - y, rect.h * scale + 2 * pad);
      if (!(w > 0 && h > 0)) { P.crop = ''; return; }
      const c = document.createElement('canvas');
      c.width = Math.round(w); c.height = Math.round(h);
      c.getContext('2d').drawImage(img, x, y, w, h, 0, 0, c.width, c.height);
      P.crop = c.toDataURL('image/jpeg', 0.9).replace(/^data:[^,]*,/, '');
    } catch (e) { P.crop = ''; }
  };
  img.onerror = () => { P.crop = ''; };
  img.src = 'data:image/jpeg;base64,' + b64;
  return 'ok';
};
P.cropTake = () => JSON.stringify(P.crop);
return 'ok';
})()`;

// An evaluation in the tools' script world of the page, where the picker lives.
const pickerEval = (pvId, js) => api.previewEval(pvId, js, true);

let mode = null;  // {pvId, localPath, stopped, at, timer}
let busy = false;

// Seams: `toast(text)`, `insert({text, line, path})` → "chat" | "terminal" | null.
const seams = { toast: () => {}, insert: () => null };
export function configureDesignPick(h) {
  Object.assign(seams, h);
}

export const isPicking = () => !!mode;

function markDocument(on) {
  const d = globalThis.document && document.documentElement;
  if (!d) return;
  if (on) d.dataset.designPick = '1';
  else delete d.dataset.designPick;
}

function finish(m) {
  if (mode !== m) return;
  clearTimeout(m.timer);
  m.stopped = true;
  mode = null;
  markDocument(false);
}

export function cancelDesignPick() {
  const m = mode;
  if (!m) return false;
  finish(m);
  pickerEval(m.pvId, '(() => window.__hvnPick ? window.__hvnPick.stop() : "")()').catch(() => {});
  return true;
}

export async function startDesignPick(pvId, localPath) {
  if (busy) {
    seams.toast(t('이전 선택을 처리하는 중이에요'));
    return false;
  }
  cancelDesignPick();
  const m = { pvId, localPath: String(localPath ?? ''), stopped: false, at: Date.now(), timer: null };
  mode = m;
  markDocument(true);
  try {
    // Without the page's helper, picks still work, with data-source locations only.
    await api.previewEval(pvId, SOURCE_HELPER_JS).catch(() => {});
    await pickerEval(pvId, PICKER_JS);
    await pickerEval(pvId, '(() => window.__hvnPick.start())()');
  } catch (e) {
    finish(m);
    seams.toast(t('요소 첨부 실패: {error}', { error: userErrorText(e, { where: 'design pick' }) }));
    return false;
  }
  const poll = async () => {
    if (m.stopped) return;
    if (Date.now() - m.at > PICK_MAX_MS) { cancelDesignPick(); return; }
    let r;
    try { r = JSON.parse(String(await pickerEval(pvId, '(() => window.__hvnPick ? window.__hvnPick.take() : "null")()'))); } catch (_) { r = null; }
    if (m.stopped) return;
    if (r === 'pending') { m.timer = setTimeout(poll, POLL_MS); return; }
    finish(m);
    if (r && typeof r === 'object') attach(m, r);
  };
  m.timer = setTimeout(poll, POLL_MS);
  return true;
}

async function attach(m, pick) {
  busy = true;
  try {
    seams.toast(t('요소 캡처 중…'));
    const shot = await api.previewScreenshot(m.pvId);
    await pickerEval(m.pvId, `(() => window.__hvnPick.cropStart(${JSON.stringify(String(shot))}, ${JSON.stringify(pick.rect || {})}))()`);
    let crop = 'pending';
    for (const end = Date.now() + CROP_MAX_MS; crop === 'pending';) {
      if (Date.now() > end) throw new Error(t('크롭 시간 초과'));
      await new Promise((r) => setTimeout(r, CROP_POLL_MS));
      crop = JSON.parse(String(await pickerEval(m.pvId, '(() => window.__hvnPick.cropTake())()')));
    }
    if (typeof crop !== 'string' || !crop) throw new Error(t('크롭 실패'));
    const name = 'design-' + Date.now() + '-' + Math.random().toString(36).slice(2, 8) + '.jpg';
    const base = m.localPath ? m.localPath.replace(/\/+$/, '') + '/' : '';
    const rel = base + ATTACH_DIR + '/' + name;
    await api.fsWriteB64(rel, crop);
    const abs = String(await api.fsAbs(rel));
    const { text, line } = pickText(pick, abs, m.localPath);
    const where = seams.insert({ text, line, path: abs });
    if (where === 'chat') seams.toast(t('디자인 요소를 채팅에 첨부했어요'));
    else if (where === 'terminal') seams.toast(t('디자인 요소를 터미널에 첨부했어요'));
    else seams.toast(t('터미널이 없어 파일만 저장했어요: {path}', { path: abs }));
  } catch (e) {
    seams.toast(t('요소 첨부 실패: {error}', { error: userErrorText(e, { where: 'design pick' }) }));
  } finally {
    busy = false;
  }
}
