// Build-time step that stages the preview panes' developer tools for the asset table: the
// developer-tools front end of the installed chii package (its `front_end` folder) and the page
// agent of the installed chobitsu package.
//
//   node tools/stage_devtools.mjs <node_modules> <out root>
//
// Writes <out root>/vendor/chii/front_end/ and <out root>/vendor/chobitsu/chobitsu.js.
import fs from 'node:fs';
import path from 'node:path';

// Parts of the front end that the inspector we open never loads: its own test runners and the
// audit panel with its worker and bundle (not registered by the app entry point we use).
const LEFT_OUT = [
  'legacy_test_runner/', 'Tests.js', 'integration_test_runner.html',
  'third_party/lighthouse/', 'panels/lighthouse/', 'entrypoints/lighthouse_worker/',
];

function main() {
  const [modules, outRoot] = process.argv.slice(2);
  if (!modules || !outRoot) {
    console.error('usage: stage_devtools.mjs <node_modules> <out root>');
    process.exit(2);
  }
  const src = path.join(modules, 'chii', 'public', 'front_end');
  if (!fs.existsSync(path.join(src, 'chii_app.html'))) {
    console.error(`stage_devtools: ${src} has no chii_app.html (run scripts/install-deps)`);
    process.exit(1);
  }
  const chii = path.join(outRoot, 'vendor', 'chii', 'front_end');
  const chobitsu = path.join(outRoot, 'vendor', 'chobitsu');
  for (const dir of [chii, chobitsu]) fs.rmSync(dir, { recursive: true, force: true });
  for (const rel of fs.readdirSync(src, { recursive: true }).sort()) {
    const from = path.join(src, rel);
    const key = rel.split(path.sep).join('/');
    if (LEFT_OUT.some((p) => (p.endsWith('/') ? key.startsWith(p) : key === p))) continue;
    if (!fs.statSync(from).isFile()) continue;
    fs.mkdirSync(path.dirname(path.join(chii, rel)), { recursive: true });
    fs.copyFileSync(from, path.join(chii, rel));
  }
  fs.mkdirSync(chobitsu, { recursive: true });
  fs.copyFileSync(path.join(modules, 'chobitsu', 'dist', 'chobitsu.js'), path.join(chobitsu, 'chobitsu.js'));
}

main();
