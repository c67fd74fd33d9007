// A check of what a screen shows, run in the page (view and whole-app tests alike): every shown
// text box under a root lies inside the window, has a width, and a one-line label (or an input's
// placeholder) is not cut unless it is meant to end in an ellipsis.
//
//   const problems = await layoutProblems(app, '.palette-card');   // [] when all is well
//
// `runner` is anything with `execute(script, args)` answering the script's value (the app session
// or the view harness). A problem is one line: what is wrong, where (a short selector path), the
// text, and the box.

// The page side, as a function source: (root selector) → problem lines. Roots not on screen give
// one problem, so that a check never passes over a screen that did not open.
export const LAYOUT_CHECK = `(selector) => {
  const roots = [...document.querySelectorAll(selector)].filter((e) => e.getClientRects().length);
  if (!roots.length) return ['no root shown: ' + selector];
  const W = document.documentElement.clientWidth;
  const H = document.documentElement.clientHeight;
  const problems = [];
  const canvas = document.createElement('canvas').getContext('2d');
  const where = (e) => {
    const parts = [];
    for (let n = e; n && n !== document.body && parts.length < 4; n = n.parentElement) {
      parts.unshift(n.tagName.toLowerCase() + (n.classList.length ? '.' + [...n.classList].slice(0, 2).join('.') : ''));
    }
    return parts.join(' > ');
  };
  const box = (r) => '[' + [r.left, r.top, r.width, r.height].map((v) => Math.round(v)).join(',') + ']';
  // Skipped: widgets that lay out their own text (editor, terminal) and what is not painted.
  const skip = (e) => !!e.closest('.CodeMirror, .xterm, iframe, svg, [aria-hidden="true"]');
  const shown = (e, cs) => e.getClientRects().length && cs.visibility !== 'hidden' && Number(cs.opacity) > 0.01;
  const scrolls = (v) => v === 'auto' || v === 'scroll';
  // The nearest ancestor that scrolls in an axis: its content may lie outside the window there.
  const scroller = (e, axis) => {
    for (let n = e.parentElement; n && n !== document.documentElement; n = n.parentElement) {
      const cs = getComputedStyle(n);
      if (axis === 'x' ? scrolls(cs.overflowX) && n.scrollWidth > n.clientWidth + 1
        : scrolls(cs.overflowY) && n.scrollHeight > n.clientHeight + 1) return n;
    }
    return null;
  };
  const texts = [];
  const fields = [];
  const clipper = (e) => {
    for (let n = e.parentElement; n && n !== document.documentElement; n = n.parentElement) {
      const cs = getComputedStyle(n);
      if (/hidden|clip/.test(cs.overflowX + cs.overflowY)) return n;
      if (scrolls(cs.overflowX) || scrolls(cs.overflowY)) return null;
    }
    return null;
  };
  const ownText = (e) => [...e.childNodes].filter((c) => c.nodeType === 3).map((c) => c.data).join('').trim();
  // The box of an element's own text (its text nodes only).
  const textRect = (e) => {
    let box = null;
    for (const c of e.childNodes) {
      if (c.nodeType !== 3 || !c.data.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(c);
      for (const q of range.getClientRects()) {
        box = box ? { left: Math.min(box.left, q.left), right: Math.max(box.right, q.right), top: Math.min(box.top, q.top), bottom: Math.max(box.bottom, q.bottom) }
          : { left: q.left, right: q.right, top: q.top, bottom: q.bottom };
      }
    }
    return box;
  };
  for (const root of roots) {
    // The box itself (a menu, a sheet, a bar): inside the window and not cut by what holds it.
    const rr = root.getBoundingClientRect();
    if (rr.left < -1 || rr.top < -1 || rr.right > W + 1 || rr.bottom > H + 1) problems.push('box outside the window: ' + where(root) + ' ' + box(rr) + ' in ' + W + 'x' + H);
    const rc = clipper(root);
    if (rc) {
      const q = rc.getBoundingClientRect();
      if (rr.left < q.left - 1 || rr.right > q.right + 1 || rr.top < q.top - 1 || rr.bottom > q.bottom + 1) problems.push('box cut off by ' + where(rc) + ': ' + where(root) + ' ' + box(rr) + ' in ' + box(q));
    }
    for (const e of [root, ...root.querySelectorAll('*')]) {
      if (skip(e)) continue;
      const cs = getComputedStyle(e);
      if (!shown(e, cs)) continue;
      const field = e.matches('input:not([type=checkbox]):not([type=radio]):not([type=range]):not([type=hidden]), textarea, select');
      const text = field ? (e.value || e.placeholder || '') : ownText(e);
      if (!text) continue;
      const r = e.getBoundingClientRect();
      if (field) fields.push({ e, r, label: JSON.stringify(text.slice(0, 40)) });
      else texts.push({ e, r: textRect(e) || r, label: JSON.stringify(text.slice(0, 40)) });
      const label = JSON.stringify(text.slice(0, 60));
      if (r.width < 1 || r.height < 1) { problems.push('no width: ' + where(e) + ' ' + label + ' ' + box(r)); continue; }
      const sx = scroller(e, 'x');
      const sy = scroller(e, 'y');
      const inX = sx ? true : r.left >= -1 && r.right <= W + 1;
      const inY = sy ? true : r.top >= -1 && r.bottom <= H + 1;
      if (!inX || !inY) problems.push('outside the window: ' + where(e) + ' ' + label + ' ' + box(r) + ' in ' + W + 'x' + H);
      else {
        // Cut off by a box that hides what overflows it (not one that scrolls).
        const c = clipper(e);
        if (c) {
          const q = c.getBoundingClientRect();
          if (r.left < q.left - 1 || r.right > q.right + 1 || (!sy && (r.top < q.top - 1 || r.bottom > q.bottom + 1))) {
            problems.push('cut off by ' + where(c) + ': ' + where(e) + ' ' + label + ' ' + box(r) + ' in ' + box(q));
          }
        }
      }
      const ellipsis = cs.textOverflow === 'ellipsis';
      const oneLine = /^(nowrap|pre)$/.test(cs.whiteSpace) || e.matches('input, select');
      if (field && e.matches('input') && !e.value && e.placeholder && !ellipsis) {
        canvas.font = cs.font;
        const room = e.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
        const need = canvas.measureText(e.placeholder).width;
        if (need > room + 1) problems.push('placeholder cut: ' + where(e) + ' ' + label + ' needs ' + Math.ceil(need) + 'px of ' + Math.floor(room));
      } else if (!field && oneLine && !ellipsis && e.scrollWidth > e.clientWidth + 1 && cs.overflowX !== 'visible') {
        problems.push('label cut: ' + where(e) + ' ' + label + ' needs ' + e.scrollWidth + 'px of ' + e.clientWidth);
      } else if (!field && oneLine && !ellipsis && cs.display !== 'inline') {
        // A one-line label wider than its own box runs over what lies beside it.
        const range = document.createRange();
        range.selectNodeContents(e);
        const t = range.getBoundingClientRect();
        if (t.width > r.width + 1 && !sx) problems.push('label overflows its box: ' + where(e) + ' ' + label + ' needs ' + Math.ceil(t.width) + 'px of ' + Math.floor(r.width));
      }
    }
  }
  // A field and a text on its line with no room between them: the form runs together as one line.
  for (const f of fields) {
    for (const x of texts) {
      if (f.e.contains(x.e) || x.e.contains(f.e)) continue;
      const sameLine = Math.min(f.r.bottom, x.r.bottom) - Math.max(f.r.top, x.r.top) > 4;
      const gap = Math.max(x.r.left - f.r.right, f.r.left - x.r.right);
      if (sameLine && gap > -1 && gap < 2) problems.push('field runs into text: ' + where(f.e) + ' ' + f.label + ' and ' + where(x.e) + ' ' + x.label);
    }
  }
  return problems;
}`;

export async function layoutProblems(runner, selector) {
  return runner.execute(`return (${LAYOUT_CHECK})(arguments[0]);`, [selector]);
}
