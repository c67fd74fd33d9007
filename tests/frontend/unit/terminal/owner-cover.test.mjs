// The size-owner cover's decisions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ownerCoverState, ownerCoverPhase, ownerCoverText, coverSetOwner, coverSetContext, coverPeek, coverTransition,
} from '../../../../frontend/js/terminal/owner-cover.js';
import { setLangRuntime } from '../../../../frontend/js/i18n/index.js';

test('the phase follows the owner decision of the terminal shown', () => {
  const s = ownerCoverState();
  assert.equal(ownerCoverPhase(s), 'hidden');
  coverSetContext(s, { key: 3, visible: true });
  coverSetOwner(s, { viewer: true, name: '폰' });
  assert.equal(ownerCoverPhase(s), 'cover');

  coverSetContext(s, { key: 4 });
  assert.equal(ownerCoverPhase(s), 'hidden', 'another tab waits for its own decision');
  coverSetOwner(s, { viewer: true, name: '폰' });
  assert.equal(ownerCoverPhase(s), 'cover');
  coverSetContext(s, { visible: false });
  assert.equal(ownerCoverPhase(s), 'hidden', 'an editor tab or chat hides it');
  coverSetContext(s, { visible: true });

  coverPeek(s);
  assert.equal(ownerCoverPhase(s), 'peek');
  coverSetOwner(s, { viewer: false });
  assert.equal(ownerCoverPhase(s), 'hidden');
  coverSetOwner(s, { viewer: true });
  assert.equal(ownerCoverPhase(s), 'cover', 'after owning, being a viewer again shows the full cover');

  coverSetContext(s, { key: null });
  coverSetOwner(s, { viewer: true });
  assert.equal(ownerCoverPhase(s), 'hidden', 'no terminal, no cover');
});

test('showing waits, hiding and switching do not', () => {
  const table = [
    ['hidden', 'cover', 'settle'], ['hidden', 'peek', 'settle'], ['cover', 'hidden', 'hide'],
    ['peek', 'hidden', 'hide'], ['cover', 'peek', 'switch'], ['peek', 'cover', 'switch'], ['cover', 'cover', 'none'],
  ];
  for (const [from, to, want] of table) assert.equal(coverTransition(from, to), want, `${from} → ${to}`);
});

test('the cover names whose size is shown', () => {
  setLangRuntime('ko');
  assert.equal(ownerCoverText('노트북'), '노트북 크기로 보는 중');
  assert.equal(ownerCoverText(''), '다른 기기 크기로 보는 중');
  setLangRuntime('en');
  assert.equal(ownerCoverText('<b>x</b>'), 'Viewing at <b>x</b>’s size', 'the name goes in as text');
});

test('owner phases as a table of inputs', () => {
  const base = { viewer: true, name: '', key: 3, confirmedKey: 3, visible: true, peekKey: null };
  const cases = [
    [{}, 'cover'],
    [{ viewer: false }, 'hidden'],
    [{ visible: false }, 'hidden'],
    [{ key: null, confirmedKey: null }, 'hidden'],
    [{ confirmedKey: 4 }, 'hidden'],
    [{ confirmedKey: '3' }, 'hidden'],
    [{ peekKey: 3 }, 'peek'],
    [{ peekKey: 4 }, 'cover'],
    [{ key: 0, confirmedKey: 0, peekKey: 0 }, 'peek'],
    [{ viewer: false, peekKey: 3 }, 'hidden'],
  ];
  for (const [over, want] of cases) assert.equal(ownerCoverPhase({ ...base, ...over }), want, JSON.stringify(over));
});
