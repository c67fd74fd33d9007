// The address rule of a preview's address field and of the screen commands, the loopback test of
// the remote rule, and the display form of proxied addresses. Pure: no page or bridge access.

// The public web search engine of the start page and of typed searches.
export const START_PAGE = 'https://www.google.com/';
export const SEARCH_URL = 'https://www.google.com/search?q=';

const LOCAL_PREFIX = /^(?:localhost|127\.0\.0\.1|0\.0\.0\.0|::1|\[::1\])(?=[:/]|$)/i;
const WORD_PORT = /^\w+:\d+(?=[/?#]|$)/;
const DOTTED = /^\w[\w-]*(?:\.\w[\w-]*)+(?=[:/?#]|$)/;

// A typed text as an address: "" for blanks, http(s) addresses as they are, local hosts and
// word:port with "http://", dotted names with "https://", anything else a web search.
export function smartUrl(raw) {
  const text = String(raw ?? '').trim();
  if (!text) return '';
  if (/^https?:\/\//i.test(text)) return text;
  if (LOCAL_PREFIX.test(text) || WORD_PORT.test(text)) return 'http://' + text;
  if (DOTTED.test(text)) return 'https://' + text;
  return SEARCH_URL + encodeURIComponent(text);
}

// The page key of an address: no fragment, no trailing slashes, lower case.
export function urlKey(url) {
  return String(url ?? '').trim().replace(/#.*$/, '').replace(/\/+$/, '').toLowerCase();
}

const LOOPBACK = new Set(['localhost', '127.0.0.1', '0.0.0.0', '::1', '[::1]']);

// An http(s) address on a loopback host with an optional port of 2 to 5 digits: {port, url}
// (port 80 when none), else null.
export function loopbackTarget(url) {
  const m = /^(https?):\/\/(\[::1\]|[^/:?#]+)(?::(\d+))?(?=[/?#]|$)/i.exec(String(url ?? ''));
  if (!m || !LOOPBACK.has(m[2].toLowerCase())) return null;
  if (m[3] !== undefined && !/^\d{2,5}$/.test(m[3])) return null;
  return { port: m[3] !== undefined ? Number(m[3]) : 80 };
}

// The path, query and fragment of an address, "/" when it has none.
export function pathOf(url) {
  const m = /^[a-z][\w+.-]*:\/\/[^/?#]*(.*)$/i.exec(String(url ?? ''));
  const rest = m ? m[1] : '';
  return rest ? (rest.startsWith('/') ? rest : '/' + rest) : '/';
}

// A reported address under a remembered proxy base shown as the local address it stands for.
export function displayUrl(url, proxies) {
  const u = String(url ?? '');
  for (const [base, local] of proxies) {
    if (u === base || u.startsWith(base + '/') || u.startsWith(base + '?') || u.startsWith(base + '#')) {
      const rest = u.slice(base.length);
      return local + (rest ? (rest.startsWith('/') ? rest : '/' + rest) : '/');
    }
  }
  return u;
}
