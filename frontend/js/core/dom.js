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
