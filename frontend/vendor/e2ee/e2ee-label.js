// The one-line label of this computer's key state, shown by the settings screen.

const isReady = (s) => s.available === true && s.state === 'trusted' && s.policy !== 'off';

// `{text, tone}` with tone "on", "wait" or "off"; the first rule that applies wins.
export function selfStateLabel(s, ready) {
  const r = ready === undefined ? isReady(s) : !!ready;
  const waiting = (v) => v === 'pending' || v === 'enrolled';
  if (s.policy === 'off') return { text: '꺼짐', tone: 'off' };
  if (r) return { text: '열쇠 있음', tone: 'on' };
  if (!s.available || s.state === 'unsupported') return { text: '미지원', tone: 'off' };
  if (s.state === 'unavailable') return { text: '사용 불가', tone: 'off' };
  if (waiting(s.keyState) || waiting(s.state)) return { text: '승인 대기', tone: 'wait' };
  if (s.state === 'error') return { text: '오류', tone: 'off' };
  if (s.state === 'off') return { text: '꺼짐', tone: 'off' };
  if (s.keyState === 'none') return s.checking ? { text: '확인 중', tone: 'wait' } : { text: '열쇠 없음', tone: 'off' };
  return { text: '확인 중', tone: 'wait' };
}

// The server said the account has no key yet.
export function needsBootstrap(s) {
  return !!s.available && s.policy !== 'off' && s.keyState !== 'trusted' && s.state !== 'trusted' && s.phase === 'bootstrap';
}
