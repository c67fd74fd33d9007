// Bytes of files shown in conversations (images, videos, thumbnails), least recently used first
// out, bounded by the total length of their Base64 text. One key is never loaded twice at the same
// time; a "missing" answer and a failure are never kept (the file may appear soon).
import { t } from '../i18n/index.js';

export const BYTE_CACHE_MAX = 48 * 1024 * 1024;

export function createByteCache(maxBytes = BYTE_CACHE_MAX) {
  const entries = new Map();  // key -> {answer, size}; insertion order is the use order
  const flight = new Map();
  let total = 0;

  function evict() {
    for (const [k, e] of entries) {
      if (total <= maxBytes) break;
      entries.delete(k);
      total -= e.size;
    }
  }

  function get(key, loader) {
    const held = entries.get(key);
    if (held) {
      entries.delete(key);
      entries.set(key, held);
      return Promise.resolve(held.answer);
    }
    if (flight.has(key)) return flight.get(key);
    const p = Promise.resolve().then(loader).then((answer) => {
      flight.delete(key);
      const size = typeof answer?.base64 === 'string' ? answer.base64.length : 0;
      if (answer && !answer.missing && size > 0 && size <= maxBytes) {
        entries.set(key, { answer, size });
        total += size;
        evict();
      }
      return answer;
    }, (err) => {
      flight.delete(key);
      throw err;
    });
    flight.set(key, p);
    return p;
  }

  return {
    get,
    has: (key) => entries.has(key),
    get size() { return total; },
    clear() { entries.clear(); total = 0; },
  };
}

export function fileMissingText(answer) {
  const r = answer?.reason;
  if (r === 'too_large') return t('파일이 너무 커서 여기서는 못 보여줘요(눌러서 열기)');
  if (r === 'not_found') return t('파일을 찾을 수 없어요');
  return t('불러오지 못했어요');
}
