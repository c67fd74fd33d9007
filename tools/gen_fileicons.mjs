// Build-time generator of the file and folder icon table (the module `fileicons-data`): a subset
// of the installed icon theme package, limited to the names below.
//
//   node tools/gen_fileicons.mjs <node_modules> <out.js>
//
// A name the theme does not know is an error, so that a typo or an upstream rename shows at build
// time; every icon id the table uses comes with its SVG text.
import fs from 'node:fs';
import path from 'node:path';

// Lower-case extensions, compound ones included (the lookup tries the longest first).
const EXTENSIONS = [
  'js', 'mjs', 'cjs', 'jsx', 'ts', 'mts', 'cts', 'tsx', 'd.ts', 'spec.ts', 'test.ts', 'spec.js', 'test.js',
  'spec.tsx', 'test.tsx', 'stories.tsx', 'stories.jsx', 'stories.ts', 'stories.js', 'vue', 'svelte', 'astro',
  'html', 'htm', 'css', 'scss', 'sass', 'less', 'styl', 'json', 'jsonc', 'json5', 'md', 'mdx', 'markdown',
  'rst', 'adoc', 'tex', 'txt', 'pdf', 'yml', 'yaml', 'toml', 'ini', 'conf', 'cfg', 'env', 'xml', 'csv', 'tsv',
  'sql', 'sqlite', 'db', 'prisma', 'graphql', 'gql', 'proto', 'py', 'pyi', 'ipynb', 'rb', 'erb', 'php', 'go',
  'rs', 'c', 'h', 'cpp', 'cc', 'cxx', 'hpp', 'hh', 'cs', 'java', 'kt', 'kts', 'scala', 'swift', 'm', 'mm',
  'dart', 'lua', 'r', 'jl', 'ex', 'exs', 'erl', 'hs', 'ml', 'clj', 'zig', 'nim', 'sol', 'vim', 'sh', 'bash',
  'zsh', 'fish', 'ps1', 'bat', 'cmake', 'gradle', 'tf', 'dockerfile', 'svg', 'png', 'jpg', 'jpeg', 'gif',
  'webp', 'ico', 'mp4', 'mov', 'webm', 'mp3', 'wav', 'woff', 'woff2', 'ttf', 'otf', 'zip', 'gz', 'tar', 'log',
  'lock', 'diff', 'patch', 'key', 'pem', 'crt', 'wasm', 'asm', 'hbs', 'ejs', 'pug', 'webmanifest',
];

// Lower-case exact file names.
const FILE_NAMES = [
  'package.json', 'package-lock.json', 'yarn.lock', 'pnpm-lock.yaml', 'bun.lockb', 'tsconfig.json',
  'jsconfig.json', 'deno.json', 'dockerfile', 'docker-compose.yml', 'docker-compose.yaml', 'makefile',
  'cmakelists.txt', 'readme.md', 'readme', 'license', 'license.md', 'changelog.md', 'contributing.md',
  'agents.md', 'go.mod', 'go.sum', 'gemfile',
  'requirements.txt', 'pyproject.toml', 'pipfile', '.gitignore', '.gitattributes', '.gitmodules',
  '.env.local', '.env.example', '.env.development', '.env.production', '.editorconfig', '.prettierrc',
  '.prettierignore', '.eslintrc', '.eslintrc.js', '.eslintrc.json', 'eslint.config.js', '.npmrc', '.nvmrc',
  'vite.config.ts', 'vite.config.js', 'webpack.config.js', 'next.config.js',
  'tailwind.config.js', 'tailwind.config.ts', 'postcss.config.js', 'babel.config.js', '.babelrc',
  'jest.config.js', 'vitest.config.ts', 'pom.xml', 'favicon.ico',
  'robots.txt', 'procfile',
];

// Lower-case folder names (closed and open icons).
const FOLDER_NAMES = [
  'src', 'source', 'lib', 'dist', 'build', 'out', 'bin', 'node_modules', '.git', '.github', '.vscode', '.idea',
  'test', 'tests', '__tests__', 'spec', 'e2e', 'docs', 'doc', 'public', 'assets', 'static', 'images', 'img',
  'icons', 'fonts', 'styles', 'css', 'scss', 'components', 'pages', 'views', 'layouts', 'layout', 'hooks',
  'utils', 'helpers', 'services', 'api', 'server', 'client', 'config', 'scripts', 'tools', 'types', 'typings',
  'models', 'controllers', 'routes', 'middleware', 'database', 'db', 'migrations', 'store', 'i18n', 'locales',
  'lang', 'vendor', 'packages', 'app', 'apps', 'core', 'shared', 'common', 'modules', 'plugins', 'templates',
  'theme', 'themes', 'android', 'ios', 'docker', 'kubernetes', 'k8s', 'terraform', 'ci', '.circleci',
  '.husky', 'logs', 'log', 'tmp', 'temp', 'cache', 'coverage', 'examples', 'example', 'demo', 'fixtures',
  'mocks', '__mocks__', 'benchmarks', 'bench', 'include', 'cmd', 'pkg', 'target', '.cargo',
  'venv', '.venv', '__pycache__', 'python', 'java', 'kotlin', 'go', 'rust', 'js', 'javascript', 'typescript',
  'audio', 'video', 'data', 'resources', 'res', 'content', 'security', 'auth', 'admin', '.next', '.nuxt',
  'frontend', 'backend', 'tasks', 'jobs', 'events', 'mail', 'keys', 'import',
  'export', 'desktop', 'mobile', 'firebase', 'prisma', 'graphql', 'generated', 'interfaces', 'context', 'review',
];

function fail(msg) {
  console.error(`gen_fileicons: ${msg}`);
  process.exit(1);
}

function table(names, resolve, what) {
  const out = {};
  const unknown = names.filter((name) => !(out[name] = resolve(name)));
  if (unknown.length) fail(`the icon theme has no ${what} icon for ${unknown.map((n) => `"${n}"`).join(', ')}`);
  return out;
}

function main() {
  const [modules, outFile] = process.argv.slice(2);
  if (!modules || !outFile) {
    console.error('usage: gen_fileicons.mjs <node_modules> <out.js>');
    process.exit(2);
  }
  const pkg = path.join(modules, 'material-icon-theme');
  const theme = JSON.parse(fs.readFileSync(path.join(pkg, 'dist', 'material-icons.json'), 'utf8'));
  const exts = table(EXTENSIONS, (e) => theme.fileExtensions[e] ?? theme.languageIds[e], 'extension');
  const names = table(FILE_NAMES, (n) => theme.fileNames[n] ?? theme.fileExtensions[n], 'file name');
  const folders = table(FOLDER_NAMES, (n) => theme.folderNames[n], 'folder');
  const foldersOpen = table(FOLDER_NAMES, (n) => theme.folderNamesExpanded[n], 'open folder');
  const defaults = { file: theme.file, folder: theme.folder, folderOpen: theme.folderExpanded };

  const ids = new Set([...Object.values(defaults), ...Object.values(exts), ...Object.values(names),
    ...Object.values(folders), ...Object.values(foldersOpen)]);
  const svgs = {};
  for (const id of [...ids].sort()) {
    const def = theme.iconDefinitions[id];
    if (!def) fail(`no definition for the icon id "${id}"`);
    const file = path.resolve(pkg, 'dist', def.iconPath);
    svgs[id] = fs.readFileSync(file, 'utf8').trim();
  }

  const dict = (o) => `Object.freeze(Object.assign(Object.create(null), ${JSON.stringify(o, null, 0)}))`;
  const src = '// Generated by tools/gen_fileicons.mjs from the installed icon theme package. Do not edit.\n' +
    `export const DEFAULT_FILE = ${JSON.stringify(defaults.file)};\n` +
    `export const DEFAULT_FOLDER = ${JSON.stringify(defaults.folder)};\n` +
    `export const DEFAULT_FOLDER_OPEN = ${JSON.stringify(defaults.folderOpen)};\n` +
    `// extension (lower case, compound ones included) -> icon id\nexport const EXTENSIONS = ${dict(exts)};\n` +
    `// exact file name (lower case) -> icon id\nexport const FILE_NAMES = ${dict(names)};\n` +
    `// folder name (lower case) -> closed and open icon ids\nexport const FOLDER_NAMES = ${dict(folders)};\n` +
    `export const FOLDER_NAMES_OPEN = ${dict(foldersOpen)};\n` +
    `// icon id -> SVG text\nexport const SVGS = ${dict(svgs)};\n`;
  fs.mkdirSync(path.dirname(outFile), { recursive: true });
  fs.writeFileSync(outFile, src);
  console.log(`gen_fileicons: ${EXTENSIONS.length} extensions, ${FILE_NAMES.length} file names, ` +
    `${FOLDER_NAMES.length} folders, ${ids.size} icons`);
}

main();
