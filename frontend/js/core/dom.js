// Building elements from our own templates: outside text goes in as text only.
export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// A translated sentence whose marked parts ("{b}…{/b}", the name a key of `tags`) become elements of
// our own template (`tags[name]` names the tag); every part of the text goes in as text. An unknown
// or unclosed mark stays as it is.
export function markedText(text, tags) {
  const nodes = [];
  const mark = /\{([A-Za-z0-9_]+)\}([\s\S]*?)\{\/\1\}/g;
  let at = 0;
  for (let m; (m = mark.exec(text));) {
    if (!Object.hasOwn(tags, m[1])) continue;
    if (m.index > at) nodes.push(document.createTextNode(text.slice(at, m.index)));
    nodes.push(el(tags[m[1]], '', m[2]));
    at = m.index + m[0].length;
  }
  if (at < text.length) nodes.push(document.createTextNode(text.slice(at)));
  return nodes;
}

// The explicit direction controls (embeddings, overrides, isolates and their ends). In a name from
// outside they would reorder what is shown ("evil\u202egpj.exe" shows as "evilexe.jpg").
const BIDI_CONTROLS_RE = /[\u202a-\u202e\u2066-\u2069]/g;

// A name from outside (a file, a title) as it is shown: each direction control becomes a visible
// replacement character, so nothing in the name reorders the rest of it. The element showing it
// isolates it (`unicode-bidi: isolate`), so a right-to-left name keeps its neighbours in place.
export const shownName = (text) => String(text ?? '').replace(BIDI_CONTROLS_RE, '\ufffd');

// Makes `next` the element children of `parent` while keeping every present child that is drawn
// the same: a new element whose `data-key` a present child carries, and that the present child
// equals (`isEqualNode`), is dropped for that child. Replacing the row the user is pressing
// (between the engine's hit test and the release) loses the click in this engine, so an open
// list redrawn from the store must leave such rows where they are. Rows carry the data they act
// on in their attributes, so a kept row's handlers never act on an outdated copy.
export function keepDrawn(parent, next) {
  const byKey = new Map();
  for (const c of parent.children) {
    const k = c.dataset?.key;
    if (k !== undefined && !byKey.has(k)) byKey.set(k, c);
  }
  const want = next.map((n) => {
    const k = n.dataset?.key;
    const o = k !== undefined ? byKey.get(k) : undefined;
    if (o && o.isEqualNode(n)) {
      byKey.delete(k);
      return o;
    }
    return n;
  });
  const kept = new Set(want);
  for (const c of [...parent.children]) if (!kept.has(c)) c.remove();
  want.forEach((node, i) => {
    const at = parent.children[i] ?? null;
    if (at !== node) parent.insertBefore(node, at);
  });
}

// Draws `parent` again with `fill(box)` only when the result differs from what it shows: a part
// without keyed rows, drawn from the store on every render, keeps its elements (and the click
// being pressed and the keyboard) while nothing in it changed. Its handlers must read what they
// act on from the store or from the element's attributes, never from a copy the fill captured.
export function drawIfChanged(parent, fill) {
  const next = el('div');
  fill(next);
  if (next.innerHTML !== parent.innerHTML) parent.replaceChildren(...next.childNodes);
}

// Markdown source (or text of rendered markup) put in the page in one frame: a longer document is
// drawn in slices of about this size, one a frame, so its parsing, styling and layout never hold
// the page for long.
export const SLICE_CHARS = 8 * 1024;

// Work too long for one frame done a slice a frame: `step()` does one slice and answers whether
// work is left; the first slice runs at once, `done()` after the last. Answers the function that
// drops the slices not done yet.
export function inSlices(step, done) {
  let frame = 0;
  const run = () => {
    frame = 0;
    if (step()) frame = requestAnimationFrame(run);
    else done?.();
  };
  run();
  return () => {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
  };
}

// The work of moving `n` into the page: its text and its elements.
const weight = (n) => (n.textContent?.length ?? 0) + (n.nodeType === 1 ? 16 * (n.getElementsByTagName('*').length + 1) : 0);

// Markup of our own moved into `box` as work allows: parsed out of the page, then moved in node by
// node, in order; an element too large for what is left of the work goes in empty and its children
// follow the same way. Answers `step(budget)`, which moves about `budget` of work (at least one
// node) and answers whether nodes are left.
export function markupFiller(box, html) {
  const tpl = document.createElement('template');
  tpl.innerHTML = html;
  const levels = [{ from: tpl.content, to: box }];
  return (budget) => {
    let left = budget;
    while (levels.length && left > 0) {
      const { from, to } = levels[levels.length - 1];
      const n = from.firstChild;
      if (!n) {
        levels.pop();
        continue;
      }
      const cost = weight(n);
      if (cost > left && n.firstChild) {
        n.remove();
        const shell = n.cloneNode(false);
        to.append(shell);
        levels.push({ from: n, to: shell });
        left -= 16;
        continue;
      }
      to.append(n);
      left -= cost;
    }
    return levels.length > 0;
  };
}
