// Lists the classes the views draw that no style sheet defines, grouped by the modules that draw
// them: a screen whose elements carry only such classes is drawn unstyled. Many are hooks that
// need no rule (state flags, test and code handles); the list is for a person to go through.
//
//   node tests/frontend/support/unstyled_classes.mjs [repository root]
import fs from 'node:fs';
import path from 'node:path';

const root = path.resolve(process.argv[2] || new URL('../../..', import.meta.url).pathname);
const walk = (dir, ext, out = []) => {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p, ext, out);
    else if (p.endsWith(ext)) out.push(p);
  }
  return out;
};
const js = walk(path.join(root, 'frontend/js'), '.js');
// Our sheets and the published sheets the page links (index.html).
const sheets = [path.join(root, 'frontend/styles.css'), ...walk(path.join(root, 'frontend/styles'), '.css'),
  ...['@xterm/xterm/css/xterm.css', 'codemirror/lib/codemirror.css', 'codemirror/addon/hint/show-hint.css']
    .map((p) => path.join(root, 'vendor/node_modules', p))];

const defined = new Set();
for (const f of sheets) {
  if (!fs.existsSync(f)) continue;
  const text = fs.readFileSync(f, 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
  for (const m of text.matchAll(/\.(-?[A-Za-z_][\w-]*)/g)) defined.add(m[1]);
}
// Rules a module writes itself (a template literal holding a rule block).
for (const f of js) {
  for (const s of fs.readFileSync(f, 'utf8').matchAll(/`([^`]*\{[^`]*\})`/g)) {
    for (const m of s[1].matchAll(/\.(-?[A-Za-z_][\w-]*)\s*[{,:. >[]/g)) defined.add(m[1]);
  }
}

// Where the views name classes: el(tag, 'a b'), className = ..., class="...", classList calls, cls: '...'.
const PATTERNS = [
  /\bel\(\s*['"][\w-]+['"]\s*,\s*['"`]([^'"`]+)['"`]/g,
  /className\s*=\s*['"`]([^'"`]+)['"`]/g,
  /class="([^"$]+)"/g,
  /classList\.(?:add|toggle|remove|contains)\(\s*['"]([\w-]+)['"]/g,
  /\bcls:\s*['"]([^'"]+)['"]/g,
];
const drawn = new Map();
for (const f of js) {
  const text = fs.readFileSync(f, 'utf8');
  for (const p of PATTERNS) {
    for (const m of text.matchAll(p)) {
      for (const c of m[1].replace(/\$\{[^}]*\}/g, ' ').split(/\s+/)) {
        // A name cut at an interpolation ("ide-mark-") is a family built at run time: not listed.
        if (!/^[a-z][\w-]*[a-z0-9]$/i.test(c)) continue;
        if (!drawn.has(c)) drawn.set(c, new Set());
        drawn.get(c).add(path.relative(root, f));
      }
    }
  }
}

const byModules = new Map();
for (const [c, files] of drawn) {
  if (defined.has(c)) continue;
  const key = [...files].sort().join(', ');
  if (!byModules.has(key)) byModules.set(key, []);
  byModules.get(key).push(c);
}
let missing = 0;
for (const key of [...byModules.keys()].sort()) {
  const list = byModules.get(key).sort();
  missing += list.length;
  console.log(`${key} (${list.length}): ${list.join(' ')}`);
}
console.log(`\n${missing} of ${drawn.size} classes the views draw have no rule`);
