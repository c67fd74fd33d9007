// The words a user sees for a failure: chosen from its grammar and code, in the page's language; a
// raw transport text or a native sentence outside the catalogue is never shown, and reaches the UI log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setLangRuntime, t } from '../../../../frontend/js/i18n/index.js';
import { userErrorText } from '../../../../frontend/js/core/error-text.js';
import { setReportClock } from '../../../../frontend/js/core/report.js';

const logged = [];
globalThis.__HALVANE__ = {
  invoke: (cmd, args) => { if (cmd === 'debug_log') logged.push(args.msg); return Promise.resolve(null); },
};

// [raw failure, English, Korean]
const CASES = [
  // Backend calls: status and code.
  ['HTTP 404: no route', "This feature isn't available on this server", '이 서버에서는 쓸 수 없는 기능이에요'],
  ['HTTP 405', "This feature isn't available on this server", '이 서버에서는 쓸 수 없는 기능이에요'],
  ['HTTP 401 UNAUTHORIZED: token expired', 'You need to sign in. Please sign in again', '로그인이 필요해요. 다시 로그인해 주세요'],
  ['HTTP 403: forbidden', 'You need to sign in. Please sign in again', '로그인이 필요해요. 다시 로그인해 주세요'],
  ['HTTP 500: Internal Server Error', 'The server ran into a problem. Please try again shortly', '서버에 문제가 생겼어요. 잠시 후 다시 시도해 주세요'],
  ['HTTP 503 SOMETHING_NEW: down', 'The server ran into a problem. Please try again shortly', '서버에 문제가 생겼어요. 잠시 후 다시 시도해 주세요'],
  ['HTTP 409 DAEMON_OFFLINE: host is offline', "The PC isn't connected", 'PC 가 연결되어 있지 않아요'],
  ['HTTP 400 QUOTA_EXCEEDED: limit', 'Something went wrong (QUOTA_EXCEEDED)', '문제가 생겼어요 (QUOTA_EXCEEDED)'],
  ['HTTP 409: conflict', 'Something went wrong (HTTP 409)', '문제가 생겼어요 (HTTP 409)'],
  ['HTTP 429', 'Too many requests. Please try again shortly', '요청이 너무 많아요. 잠시 후 다시 시도해 주세요'],
  // Requests that never got an answer.
  ['요청 실패: operation timed out', 'The answer took too long. Please try again shortly', '응답이 너무 늦어요. 잠시 후 다시 시도해 주세요'],
  ['요청 실패: connection refused', "Couldn't reach the server. Check your internet connection", '서버에 연결하지 못했어요. 인터넷 연결을 확인해 주세요'],
  // Coded daemon failures, a bare code, and a failure the page already parsed.
  ['UNKNOWN_METHOD: unknown method orch.issueList', 'Update the app on this PC to use this feature', '이 PC 앱을 업데이트해야 이 기능을 쓸 수 있어요'],
  ['E2EE_REQUIRED', 'End-to-end encryption is set to', "종단간 암호화가 '항상' 으로 설정돼 있어 평문으로 보낼 수 없어요"],
  ['WEIRD_THING: 뭔가 이상함', 'Something went wrong (WEIRD_THING)', '문제가 생겼어요 (WEIRD_THING)'],
  [{ code: 'TIMEOUT', message: 'x' }, 'The answer took too long. Please try again shortly', '응답이 너무 늦어요. 잠시 후 다시 시도해 주세요'],
  // Native endpoint calls name their URL: never shown.
  ['회원 탈퇴 실패: https://api.example.test/api/daemon/account: status code 500',
    'The server ran into a problem. Please try again shortly', '서버에 문제가 생겼어요. 잠시 후 다시 시도해 주세요'],
  ['회원 탈퇴 실패: https://api.example.test/api/daemon/account: timed out: Operation timed out after 15000 ms',
    'The answer took too long. Please try again shortly', '응답이 너무 늦어요. 잠시 후 다시 시도해 주세요'],
  ['회원 탈퇴 실패: https://api.example.test/api/daemon/account: bad URL: nope', "Couldn’t delete the account", '회원 탈퇴 실패'],
  // Native sentences: a catalogue key is translated, anything else is a generic sentence.
  ['데몬이 로컬 터미널 리스너를 아직 열지 않았습니다', 'The PC’s background service isn’t taking terminals yet', '데몬이 로컬 터미널 리스너를 아직 열지 않았습니다'],
  ['JS 평가 시간 초과', 'The page script timed out', 'JS 평가 시간 초과'],
  ['대상이 이미 존재해요.', 'Something is already there under that name.', '대상이 이미 존재해요.'],
  // A native step and the system's cause: the step when the catalogue knows it, never the cause.
  ['저장 실패: Is a directory (os error 21)', 'Save failed', '저장 실패'],
  ['폴더 생성 실패: File exists (os error 17)', 'Couldn’t create the folder', '폴더 생성 실패'],
  ['PTY 생성 실패: EAGAIN', 'Something went wrong. Please try again', '문제가 생겼어요. 다시 시도해 주세요'],
  ['저장 실패:no blank', 'Something went wrong. Please try again', '문제가 생겼어요. 다시 시도해 주세요'],
  [new Error('TypeError: x is undefined'), 'Something went wrong. Please try again', '문제가 생겼어요. 다시 시도해 주세요'],
  ['', 'Something went wrong. Please try again', '문제가 생겼어요. 다시 시도해 주세요'],
  [null, 'Something went wrong. Please try again', '문제가 생겼어요. 다시 시도해 주세요'],
];

test('a failure is worded from its grammar and code, in English and in Korean', () => {
  for (const [lang, col] of [['en', 1], ['ko', 2]]) {
    setLangRuntime(lang);
    for (const c of CASES) {
      const got = userErrorText(c[0]);
      const label = `${lang}: ${JSON.stringify(c[0])}`;
      if (c[col].endsWith('set to')) assert.ok(got.startsWith(c[col]), `${label} → ${got}`);
      else assert.equal(got, c[col], label);
    }
  }
  setLangRuntime('ko');
});

test('a text the page itself worded is shown as it is, in the language it was worded in', () => {
  setLangRuntime('en');
  const own = t('알 수 없는 명령: {name}', { name: 'zap' });
  assert.equal(userErrorText(new Error(own)), own);
  // The same sentence from outside, in another language than the page's, is not the page's own.
  assert.equal(userErrorText('알 수 없는 명령: zap'), 'Something went wrong. Please try again');
  setLangRuntime('ko');
  assert.equal(userErrorText(new Error(t('알 수 없는 명령: {name}', { name: 'zap' }))), '알 수 없는 명령: zap');
});

test("a view's own code table comes first", () => {
  setLangRuntime('en');
  const codeText = (code) => (code === 'GH_AUTH' ? 'own words' : null);
  assert.equal(userErrorText('GH_AUTH: gh auth', { codeText }), 'own words');
  assert.equal(userErrorText({ code: 'GH_AUTH' }, { codeText }), 'own words');
  assert.equal(userErrorText('DAEMON_OFFLINE: x', { codeText }), "The PC isn't connected");
  setLangRuntime('ko');
});

test('the raw text reaches the UI log when it is not what is shown, and only then', async () => {
  setReportClock(() => 0);
  setLangRuntime('en');
  logged.length = 0;
  userErrorText('회원 탈퇴 실패: https://api.example.test/api/daemon/account: status code 502', { where: 'account' });
  userErrorText(new Error(t('알 수 없는 명령: {name}', { name: 'zap' })));
  await Promise.resolve();
  assert.deepEqual(logged, ['[error] shown as worded (account): 회원 탈퇴 실패: https://api.example.test/api/daemon/account: status code 502']);
  setLangRuntime('ko');
});

test("a browser command's native time-out answers in the page's language; the page's own refusals stay as worded", async () => {
  const { handleBrowserCommand } = await import('../../../../frontend/js/preview/automation.js');
  const deps = (evalJs) => ({
    surfaceId: async () => 'pv-1', info: async () => ({ url: 'http://localhost/' }), evalJs,
    screenshot: async () => 'B64', sleep: async () => {}, now: () => 0,
  });
  setLangRuntime('en');
  // The bridge rejects with the native text itself.
  const timedOut = await handleBrowserCommand('snapshot', {}, deps(() => Promise.reject('JS 평가 시간 초과')));
  assert.deepEqual(timedOut, { ok: false, error: 'The page script timed out' });
  const unknown = await handleBrowserCommand('zoom', {}, deps(async () => 'ok'));
  assert.deepEqual(unknown, { ok: false, error: t('알 수 없는 browser 명령: {op}', { op: 'zoom' }) });
  setLangRuntime('ko');
});
