import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeLinkCode, heldCode, linkCodeValid, countdownText, dropDelay, mayAutoIssue, LINK_TTL_MS,
} from '../../../../frontend/js/settings/link-code.js';

test('a typed code keeps only letters and digits, upper-cased, and must make eight', () => {
  const cases = [
    ['abcd-efgh', 'ABCDEFGH'],
    [' ab12 cd34 ', 'AB12CD34'],
    ['AB12-CD34-', 'AB12CD34'],
    ['ab.cd_ef gh', 'ABCDEFGH'],
    ['abcd-efg', null],
    ['abcd-efghi', null],
    ['가나다라마바사아', null],
    ['', null],
    [null, null],
  ];
  for (const [input, want] of cases) assert.equal(normalizeLinkCode(input), want, String(input));
});

test('the held code is valid until expiry, until another device used it, and only for its account', () => {
  const at = 1_000_000;
  const held = heldCode({ code: 'AB12CD34', ttlMs: 120000 }, at, 3, 'acct-1');
  assert.equal(held.until, at + 120000);
  assert.equal(heldCode({ code: 'X' }, at, 0, '').until, at + LINK_TTL_MS, 'the default life is 3 minutes');
  const cases = [
    [at + 119999, 3, 'acct-1', true],
    [at + 120000, 3, 'acct-1', false],
    [at, 4, 'acct-1', false],
    [at, 3, 'acct-2', false],
    [at, 3, '', true],
    [at, 3, null, true],
  ];
  for (const [now, rev, ref, want] of cases) assert.equal(linkCodeValid(held, now, rev, ref), want, `${now - at} ${rev} ${ref}`);
  assert.equal(linkCodeValid(heldCode({ code: 'X' }, at, 0, ''), at, 0, 'acct-9'), true, 'issued before the account was known');
  assert.equal(linkCodeValid(null, at, 0, null), false);
});

test('the countdown and the drop timer', () => {
  assert.deepEqual([179999, 60000, 59999, 999, 0, -5].map(countdownText), ['2:59', '1:00', '0:59', '0:00', '0:00', '0:00']);
  const held = { until: 10_000 };
  assert.equal(dropDelay(held, 0), 9000);
  assert.equal(dropDelay(held, 9500), 1000, 'never sooner than a second from now');
  const base = { ready: true, issuing: false, valid: false, failedAt: null };
  assert.equal(mayAutoIssue(base, 0), true);
  assert.equal(mayAutoIssue({ ...base, ready: false }, 0), false);
  assert.equal(mayAutoIssue({ ...base, issuing: true }, 0), false);
  assert.equal(mayAutoIssue({ ...base, valid: true }, 0), false);
  assert.equal(mayAutoIssue({ ...base, failedAt: 1000 }, 31000), false);
  assert.equal(mayAutoIssue({ ...base, failedAt: 1000 }, 31001), true);
});
