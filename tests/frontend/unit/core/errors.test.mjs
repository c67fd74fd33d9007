import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  errorText, parseHttpError, httpErrorMessage, parseDaemonError, requestFailureKind,
} from '../../../../frontend/js/core/errors.js';

test('backend error texts are matched as a whole', () => {
  const cases = [
    ['HTTP 409 ALREADY_RESOLVED: 이미 처리됨', { status: 409, code: 'ALREADY_RESOLVED', message: '이미 처리됨' }],
    ['HTTP 500', { status: 500, code: null, message: null }],
    ['HTTP 404: not here', { status: 404, code: null, message: 'not here' }],
    ['HTTP 403 NO', { status: 403, code: 'NO', message: null }],
    ['HTTP 400 A2_B: x: y', { status: 400, code: 'A2_B', message: 'x: y' }],
    ['HTTP 502 : gateway', null],               // a blank with no code
    ['HTTP 50', null],                          // not three digits
    ['HTTP 5000', null],
    ['HTTP 400 A', null],                       // a code is at least two characters
    ['HTTP 400 ' + 'A'.repeat(65), null],       // and at most 64
    ['HTTP 400 lower: x', null],
    [' HTTP 400', null],
    ['요청 실패: timed out', null],
  ];
  for (const [text, want] of cases) assert.deepEqual(parseHttpError(text), want, text);
  assert.equal(parseHttpError('HTTP 400 ' + 'A'.repeat(64)).code, 'A'.repeat(64));
});

test('the message of a backend error is its text without status and code', () => {
  assert.equal(httpErrorMessage('HTTP 503 HOST_OFFLINE: 오프라인'), '오프라인');
  assert.equal(httpErrorMessage('HTTP 500'), '');
  assert.equal(httpErrorMessage('요청 실패: refused'), '요청 실패: refused');
});

test('coded daemon failures need the code at the start, directly followed by ":"', () => {
  const cases = [
    ['NOT_FOUND: no such task', { code: 'NOT_FOUND', message: 'no such task' }],
    ['E2EE_RELAY_FAILED:relay', { code: 'E2EE_RELAY_FAILED', message: 'relay' }],
    ['ABC: x', { code: 'ABC', message: 'x' }],
    ['AB: x', null],                 // three characters at least
    ['NOT FOUND: x', null],
    ['NOT_FOUND : x', null],
    ['hvn 명령 실패', null],
    ['허용되지 않은 명령입니다.', null],
  ];
  for (const [text, want] of cases) assert.deepEqual(parseDaemonError(text), want, text);
});

test('a backend call without an answer is a time-out or a network failure', () => {
  const cases = [
    ['요청 실패: timed out', 'TIMEOUT'],
    ['요청 실패: Operation Timeout', 'TIMEOUT'],
    ['요청 실패: connect time out', 'TIMEOUT'],
    ['요청 실패: 시간 초과', 'TIMEOUT'],
    ['요청 실패: 타임아웃', 'TIMEOUT'],
    ['요청 실패: connection refused', 'NETWORK'],
    ['HTTP 504: timed out', null],
    ['timed out', null],
  ];
  for (const [text, want] of cases) assert.equal(requestFailureKind(text), want, text);
});

test('rejections are read as text whatever was thrown', () => {
  assert.equal(errorText('HTTP 500'), 'HTTP 500');
  assert.equal(errorText(new Error('HTTP 404')), 'HTTP 404');
  assert.equal(errorText(null), 'null');
  assert.equal(parseHttpError(new Error('HTTP 401 UNAUTHORIZED')).code, 'UNAUTHORIZED');
});
