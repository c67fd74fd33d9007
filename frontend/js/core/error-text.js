// The words a user sees for a failure, in the page's language, chosen from what the failure is
// (its grammar and code, see errors.js), never its raw text: a backend status or code, a coded
// daemon failure, a request that got no answer, a native endpoint call, or a native sentence. A
// native sentence that is a catalogue key is translated, and so is the step of one that names its
// step and then the system's cause; any other text the page did not word itself gets a generic
// sentence. The raw text goes to the UI log whenever it is not what is shown.
import { t, hasKey, isOwnText } from '../i18n/index.js';
import { errorText, parseHttpError, parseDaemonError, requestFailureKind, isErrorCode } from './errors.js';
import { reportFailure } from './report.js';

const GENERIC = '문제가 생겼어요. 다시 시도해 주세요';
const GENERIC_CODE = '문제가 생겼어요 ({code})';
const SIGN_IN = '로그인이 필요해요. 다시 로그인해 주세요';
const NOT_ON_SERVER = '이 서버에서는 쓸 수 없는 기능이에요';
const SERVER_TROUBLE = '서버에 문제가 생겼어요. 잠시 후 다시 시도해 주세요';
const BUSY = '요청이 너무 많아요. 잠시 후 다시 시도해 주세요';
const NETWORK = '서버에 연결하지 못했어요. 인터넷 연결을 확인해 주세요';
const TIMEOUT = '응답이 너무 늦어요. 잠시 후 다시 시도해 주세요';
const PC_NEEDS_UPDATE = '이 PC 앱을 업데이트해야 이 기능을 쓸 수 있어요';

// Codes of the daemon and the backend that mean the same wherever they come from. A view with
// codes of its own passes its table first (`codeText`).
export const KNOWN_CODES = Object.freeze({
  DAEMON_OFFLINE: 'PC 가 연결되어 있지 않아요',
  HOST_OFFLINE: 'PC 가 연결되어 있지 않아요',
  SERVER_NEEDS_UPDATE: '서버 업데이트가 필요해요',
  UNKNOWN_METHOD: PC_NEEDS_UPDATE,
  METHOD_NOT_FOUND: PC_NEEDS_UPDATE,
  E2EE_UNKNOWN_CMD: PC_NEEDS_UPDATE,
  E2EE_REQUIRED: "종단간 암호화가 '항상' 으로 설정돼 있어 평문으로 보낼 수 없어요",
  TIMEOUT,
  NETWORK,
  UNAUTHORIZED: SIGN_IN,
  NOT_FOUND: '찾을 수 없어요',
  BAD_PARAMS: '요청 내용이 올바르지 않아요',
  RATE_LIMITED: BUSY,
});

// A native backend call: "<operation>: <url>: status code N[ (redirected from …)]" or
// "<operation>: <url>: <kind>: <cause>".
const ENDPOINT_RE = /^([^\n]*?): (?:https?|wss?):\/\/\S*: ([\s\S]*)$/;
const STATUS_RE = /^status code (\d{3})\b/;
const TIMED_OUT_RE = /^timed out\b/;
const STEP_RE = /^([^:\n]{1,60}): \S/;
const NO_CONNECTION_RE = /^(?:name resolution failed|connection failed|connection broken|TLS failed)\b/;

function statusWords(status) {
  if (status === 401 || status === 403) return { key: SIGN_IN };
  if (status === 404 || status === 405) return { key: NOT_ON_SERVER };
  if (status === 408 || status === 504) return { key: TIMEOUT };
  if (status === 429) return { key: BUSY };
  if (status >= 500) return { key: SERVER_TROUBLE };
  return { key: GENERIC_CODE, vars: { code: `HTTP ${status}` } };
}

function codeWords(code, codeText) {
  const own = codeText ? codeText(code) : null;
  if (typeof own === 'string' && own) return { text: own };
  if (Object.hasOwn(KNOWN_CODES, code)) return { key: KNOWN_CODES[code] };
  return null;
}

// What to show for a failure, as {key, vars} to translate or {text} already worded, and the raw
// text. `codeText(code)` answers a view's own text for a code, or null.
function describeError(e, { codeText } = {}) {
  const raw = e === undefined || e === null ? '' : errorText(e);
  const words = (() => {
    // A failure the page already parsed ({code, message}): its code decides.
    const ownCode = e && typeof e === 'object' && isErrorCode(e.code) ? e.code : '';
    if (ownCode) return codeWords(ownCode, codeText) ?? { key: GENERIC_CODE, vars: { code: ownCode } };
    const http = parseHttpError(raw);
    if (http) {
      if (http.code) {
        const known = codeWords(http.code, codeText);
        if (known) return known;
        if (http.status < 500 && http.status !== 401 && http.status !== 403) return { key: GENERIC_CODE, vars: { code: http.code } };
      }
      return statusWords(http.status);
    }
    const request = requestFailureKind(raw);
    if (request) return codeWords(request, codeText);
    const daemon = parseDaemonError(raw) ?? (isErrorCode(raw) ? { code: raw } : null);
    if (daemon) return codeWords(daemon.code, codeText) ?? { key: GENERIC_CODE, vars: { code: daemon.code } };
    if (raw && hasKey(raw)) return { key: raw };
    const endpoint = ENDPOINT_RE.exec(raw);
    if (endpoint) {
      const [, op, rest] = endpoint;
      const status = STATUS_RE.exec(rest);
      if (status) return statusWords(Number(status[1]));
      if (TIMED_OUT_RE.test(rest)) return { key: TIMEOUT };
      if (NO_CONNECTION_RE.test(rest)) return { key: NETWORK };
      if (hasKey(op)) return { key: op };
    }
    if (raw && isOwnText(raw)) return { text: raw };
    // A native sentence of a step and its cause ("저장 실패: <the system's words>"): the step.
    const step = STEP_RE.exec(raw);
    if (step && hasKey(step[1])) return { key: step[1] };
    return { key: GENERIC };
  })();
  return { ...words, raw };
}

// The sentence to show for a failure. `where` names the place in the log line written when the raw
// text is not what is shown.
export function userErrorText(e, { codeText, where = '' } = {}) {
  const d = describeError(e, { codeText });
  const shown = d.text ?? t(d.key, d.vars);
  if (d.raw && d.raw !== shown) reportFailure(where ? `shown as worded (${where})` : 'shown as worded', d.raw);
  return shown;
}
