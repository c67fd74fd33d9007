// The grammars of the error texts that native calls reject with. Views branch on the code a
// parser finds, never on the message. Pure: no page or bridge access.

// Backend calls: "HTTP " + status [+ " " + CODE] [+ ": " + message], matched as a whole text.
const HTTP_RE = /^HTTP (\d{3})(?: ([A-Z][A-Z0-9_]{1,63}))?(?:: ([\s\S]*))?$/;
// Coded daemon families: "CODE: message", the code directly followed by ":".
const DAEMON_RE = /^([A-Z][A-Z0-9_]{2,63}):/;
// A daemon's code on its own, as in "CODE: message".
const CODE_RE = /^[A-Z][A-Z0-9_]{2,63}$/;
// A backend call that never got an answer (the native text's prefix, matched, never shown).
const REQUEST_FAILED_RE = /^요청 실패:/;
const TIMEOUT_RE = /timed out|time out|timeout|시간 초과|타임아웃/i;
// A daemon call whose answer never came or could not be read (the native text's prefix).
const NO_ANSWER_RE = /^응답 (?:수신|파싱) 실패:/;

// Whether a text is an error code and nothing else.
export function isErrorCode(text) {
  return typeof text === 'string' && CODE_RE.test(text);
}

// The text of a rejection: the bridge rejects with the error text itself; anything else thrown
// in the page carries it as its message.
export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// {status, code, message} of a backend error text, or null when the text is not one.
// `code` and `message` are null when absent.
export function parseHttpError(e) {
  const m = HTTP_RE.exec(errorText(e));
  if (!m) return null;
  return { status: Number(m[1]), code: m[2] ?? null, message: m[3] ?? null };
}

// The backend's error code of a failure, or null.
export function httpErrorCode(e) {
  const p = parseHttpError(e);
  return p ? p.code : null;
}

// The text of a failure with its leading "HTTP ", status, code and ": " removed; a text of
// another form is answered whole.
export function httpErrorMessage(e) {
  const text = errorText(e);
  const p = parseHttpError(text);
  if (!p) return text;
  return p.message ?? '';
}

// {code, message} of a coded daemon failure, or null. The message is what follows "CODE:",
// without the one blank that separates them.
export function parseDaemonError(e) {
  const text = errorText(e);
  const m = DAEMON_RE.exec(text);
  if (!m) return null;
  let message = text.slice(m[0].length);
  if (message.startsWith(' ')) message = message.slice(1);
  return { code: m[1], message };
}

// "TIMEOUT" or "NETWORK" for a backend call that never got an answer; null for every other text.
export function requestFailureKind(e) {
  const text = errorText(e);
  if (!REQUEST_FAILED_RE.test(text)) return null;
  return TIMEOUT_RE.test(text) ? 'TIMEOUT' : 'NETWORK';
}

// Whether a daemon call's failure leaves its outcome unknown: the daemon took the request but its
// answer never came or could not be read, or the host did not answer the daemon in time.
export function isNoAnswer(e) {
  const text = errorText(e);
  if (NO_ANSWER_RE.test(text)) return true;
  const p = parseDaemonError(text);
  return !!p && (p.code === 'TIMEOUT' || p.code === 'LAN_TIMEOUT' || (p.code === 'E2EE_RELAY_FAILED' && TIMEOUT_RE.test(p.message)));
}

// The failure of a request whose outcome is not known: the host may have run it. Never sent again
// on another road as if it had not been sent.
export function unknownOutcomeError() {
  return Object.assign(new Error('TIMEOUT: the request got no answer'), { code: 'TIMEOUT', unknownOutcome: true });
}
