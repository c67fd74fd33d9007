// The page's boot in the real app: the boot gate's steps in order, the gate removed after the first
// full render, an unreachable update server passed over at 18 %, and the login gate over an
// unpaired computer.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { AppSession } from './harness.mjs';
import en from '../../frontend/js/i18n/en.js';

// The app starts in the system's language, English here.
const tr = (ko) => en[ko];

let app;
before(async () => {
  app = await AppSession.start({ perUserDir: true });
});
after(async () => { if (app) await app.stop(); });

const bootLines = () => app.readLog().split('\n').map((l) => /\[boot\] (.*)$/.exec(l)?.[1])
  .filter(Boolean).map((l) => l.replace(/^shown .*/, 'shown'));

test('the gate moves through its steps in order and is removed after the first full render', async () => {
  const lines = await app.waitFor(() => { const l = bootLines(); return l.includes('shown') && l; }, 10000);
  assert.deepEqual(lines, [
    '7 ' + tr('앱 설정을 불러오는 중'),
    '13 ' + tr('PC 연결 상태를 확인하는 중'),
    // The update server does not answer: no download step, no error, the boot goes on.
    '18 ' + tr('최신 버전을 확인하는 중'),
    '38 ' + tr('계정과 작업 공간을 불러오는 중'),
    '70 ' + tr('연결된 기기와 알림을 불러오는 중'),
    '94 ' + tr('화면을 준비하는 중'),
    'shown',
  ]);
  const r = await app.execute(`return { gate: !!document.getElementById('bootstrapGate'),
    shell: !!document.querySelector('.shell > aside#sidebar + main.main > #wsView'), os: document.documentElement.dataset.os }`);
  assert.deepEqual(r, { gate: false, shell: true, os: 'linux' });
});

// The libraries load after the gate's first paint (the start benchmark shows what that saves) and
// still run in order before the entry module.
test('the widget libraries and then the entry module are loaded in order', async () => {
  const r = await app.execute(`const scripts = [...document.querySelectorAll('script[src]')];
    return { painted: !!performance.getEntriesByName('first-contentful-paint')[0],
      libraries: [typeof Terminal, typeof FitAddon, typeof CodeMirror, typeof CodeMirror.hint.anyword, typeof CodeMirror.prototype.getSearchCursor],
      order: scripts.map((s) => s.getAttribute('src')).filter((s) => /xterm\\.js|codemirror\\.js|searchcursor|main\\.js/.test(s)),
      ordered: scripts.every((s) => !s.async), module: scripts[scripts.length - 1].type };`);
  assert.deepEqual(r, {
    painted: true,
    libraries: ['function', 'object', 'function', 'function', 'function'],
    order: ['vendor/xterm/xterm.js', 'vendor/codemirror/codemirror.js', 'vendor/codemirror/addon/search/searchcursor.js', 'js/main.js'],
    ordered: true,
    module: 'module',
  });
});

test('an unpaired computer shows the login gate at its welcome', async () => {
  const r = await app.execute(`const g = document.getElementById('loginGate');
    return { shown: !g.classList.contains('hidden'), step: g.querySelector('.lg-card').dataset.step,
      headline: g.querySelector('.lg-headline').textContent, button: g.querySelector('.lg-actions button').textContent,
      status: g.querySelector('.lg-status').textContent };`);
  assert.deepEqual(r, { shown: true, step: 'welcome', headline: tr('폰과 태블릿에서, 내 PC 그대로'), button: tr('시작하기'), status: '' });
  // The shield turned on under the boot gate stays on under the login gate: no change, no line.
  assert.match(app.readLog(), /\[shield\] ON by div\.bootstrap-gate\n/);
  assert.doesNotMatch(app.readLog(), /\[shield\] OFF/);
});
