// The errors of the conversation relay: every failure becomes {code, message, status}, and views
// branch on the code alone (every daemon error reaches the page as HTTP 500).
import { errorText, parseHttpError, requestFailureKind } from '../core/errors.js';
import { tx } from '../text/index.js';
import { CONV_TEXT } from '../text/conv.js';

const TEXT = tx(CONV_TEXT);
const isObj = (v) => v !== null && typeof v === 'object';

export function parseConvError(e) {
  if (isObj(e) && typeof e.code === 'string' && e.code !== '') return e;
  const text = errorText(e);
  const http = parseHttpError(text);
  if (http) {
    let code = http.code ?? '';
    if (!code && http.status === 409) code = 'DAEMON_OFFLINE';
    if (!code && (http.status === 404 || http.status === 405)) code = 'SERVER_NEEDS_UPDATE';
    return { code, message: http.message ?? '', status: http.status };
  }
  return { code: requestFailureKind(text) ?? '', message: text, status: 0 };
}

// The shown text of an error code; an unknown code gets the general text.
export function convErrorText(code) {
  const table = CONV_TEXT.ko.errors;
  return typeof code === 'string' && Object.hasOwn(table, code) ? TEXT.errors[code] : TEXT.errGeneric;
}

// The shown text of a notice: the front end's text for a known code, else the daemon's text, else
// the error text of its code.
export function noticeText(n) {
  const code = n && typeof n.code === 'string' ? n.code : '';
  if (Object.hasOwn(CONV_TEXT.ko.notices, code)) return TEXT.notices[code];
  const own = n && typeof n.text === 'string' ? n.text : '';
  return own.trim() !== '' ? own : convErrorText(code);
}
