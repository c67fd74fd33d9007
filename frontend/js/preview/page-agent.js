// The automation script injected into a preview's page: it defines `window.__hvnAgent` once per
// page (a second evaluation does nothing), whose methods answer JSON-serialisable values at once.
// Elements are named by the marks of the last snapshot ("e1", "e2", ...) or by CSS selectors.
// Its error texts ("대상 없음: ", "좌표에 요소가 없음: ", "key 필요") are the fixed answers agents read;
// they are written as escapes so the page script stays plain ASCII.
export const PAGE_AGENT_JS = `(() => {
if (window.__hvnAgent) return 'ok';
const INTERACTIVE = 'a,button,input,select,textarea,[role],[onclick],[contenteditable]';
const MAX_GET = 100 * 1024;
const visible = (el) => {
  if (!el.getClientRects().length) return false;
  const cs = getComputedStyle(el);
  if (cs.visibility === 'hidden' || cs.display === 'none' || cs.opacity === '0') return false;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
};
const collapse = (s) => String(s || '').replace(/\\s+/g, ' ').trim();
const nameOf = (el) => el.getAttribute('aria-label') || el.getAttribute('placeholder') ||
  collapse(el.innerText).slice(0, 80) || el.getAttribute('alt') || el.getAttribute('title') || '';
const find = (target) => {
  const t = String(target || '');
  let el = null;
  if (/^e\\d+$/.test(t)) el = document.querySelector('[data-hvn-ref="' + t + '"]');
  else if (t) el = document.querySelector(t);
  if (!el) throw new Error('\\uB300\\uC0C1 \\uC5C6\\uC74C: ' + t);
  return el;
};
const centre = (el) => {
  el.scrollIntoView({ block: 'center', inline: 'center' });
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
};
const fire = (el, type, x, y, Cls) => el.dispatchEvent(new Cls(type, {
  bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, view: window }));
const setValue = (el, v) => {
  const proto = Object.getPrototypeOf(el);
  const desc = Object.getOwnPropertyDescriptor(proto, 'value');
  if (desc && desc.set) desc.set.call(el, v); else el.value = v;
};
const editable = (el) => el && (el.isContentEditable);
const hasValue = (el) => el && 'value' in el && typeof el.value === 'string';
window.__hvnAgent = {
  snapshot() {
    for (const el of document.querySelectorAll('[data-hvn-ref]')) el.removeAttribute('data-hvn-ref');
    const refs = [];
    let n = 0;
    for (const el of document.querySelectorAll(INTERACTIVE)) {
      if (!visible(el)) continue;
      const ref = 'e' + (++n);
      el.setAttribute('data-hvn-ref', ref);
      const r = el.getBoundingClientRect();
      const item = { ref, tag: el.tagName.toLowerCase(), role: el.getAttribute('role') || '', name: nameOf(el),
        rect: { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) } };
      if (hasValue(el) && el.value) item.value = el.value.slice(0, 200);
      const href = el.getAttribute('href');
      if (href) item.href = href.slice(0, 500);
      refs.push(item);
    }
    return { url: location.href, title: document.title, refs };
  },
  click(target, x, y) {
    let el;
    let p;
    if (typeof x === 'number' && typeof y === 'number') {
      el = document.elementFromPoint(x, y);
      if (!el) throw new Error('\\uC88C\\uD45C\\uC5D0 \\uC694\\uC18C\\uAC00 \\uC5C6\\uC74C: ' + x + ',' + y);
      p = { x, y };
    } else {
      el = find(target);
      p = centre(el);
    }
    fire(el, 'pointerdown', p.x, p.y, PointerEvent);
    fire(el, 'mousedown', p.x, p.y, MouseEvent);
    fire(el, 'pointerup', p.x, p.y, PointerEvent);
    fire(el, 'mouseup', p.x, p.y, MouseEvent);
    el.click();
    return { clicked: el.tagName.toLowerCase() };
  },
  scroll(spec) {
    const s = spec || {};
    if (s.target) { find(s.target).scrollIntoView({ block: 'center', inline: 'center' });
      return { x: scrollX, y: scrollY, into: true }; }
    if (typeof s.dx === 'number' || typeof s.dy === 'number') scrollBy(s.dx || 0, s.dy || 0);
    else if (typeof s.x === 'number' || typeof s.y === 'number') scrollTo(s.x || 0, s.y || 0);
    return { x: scrollX, y: scrollY };
  },
  press(spec) {
    const s = spec || {};
    if (!s.key) throw new Error('key \\uD544\\uC694');
    const el = s.target ? find(s.target) : (document.activeElement || document.body);
    if (s.target) el.focus();
    const mods = Array.isArray(s.modifiers) ? s.modifiers.map((m) => String(m).toLowerCase()) : [];
    const flags = { ctrlKey: mods.includes('ctrl') || mods.includes('control'), metaKey: mods.includes('meta') || mods.includes('cmd'),
      altKey: mods.includes('alt') || mods.includes('option'), shiftKey: mods.includes('shift') };
    const code = s.key.length === 1 ? 'Key' + s.key.toUpperCase() : s.key;
    const opts = { key: s.key, code, bubbles: true, cancelable: true, ...flags };
    el.dispatchEvent(new KeyboardEvent('keydown', opts));
    const text = typeof s.text === 'string' ? s.text
      : (s.key.length === 1 && !flags.ctrlKey && !flags.metaKey && !flags.altKey ? s.key : '');
    if (text) {
      if (hasValue(el)) { setValue(el, el.value + text); el.dispatchEvent(new Event('input', { bubbles: true })); }
      else if (editable(el)) { el.textContent += text; el.dispatchEvent(new Event('input', { bubbles: true })); }
    }
    el.dispatchEvent(new KeyboardEvent('keyup', opts));
    return { pressed: s.key };
  },
  type(target, text) {
    const el = find(target);
    el.focus();
    if (hasValue(el)) setValue(el, el.value + String(text));
    else el.textContent += String(text);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return { typed: String(text).length };
  },
  fill(target, value) {
    const el = find(target);
    el.focus();
    if (hasValue(el)) setValue(el, String(value));
    else el.textContent = String(value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    return { filled: true };
  },
  eval(code) {
    return (0, eval)(String(code));
  },
  wait(spec) {
    const s = spec || {};
    let ready;
    if (s.selector) { const el = document.querySelector(s.selector); ready = !!el && visible(el); }
    else if (s.text) ready = String(document.body ? document.body.innerText : '').includes(s.text);
    else if (s.js) ready = !!(0, eval)(String(s.js));
    else ready = document.readyState === 'complete';
    return { ready };
  },
  get(what, selector) {
    if (what === 'url') return { value: location.href };
    if (what === 'title') return { value: document.title };
    const el = selector ? find(selector) : document.documentElement;
    let text = what === 'html' ? el.outerHTML : (el === document.documentElement ? document.body.innerText : el.innerText);
    text = String(text || '');
    return text.length > MAX_GET ? { value: text.slice(0, MAX_GET), truncated: true } : { value: text };
  },
};
return 'ok';
})()`;
