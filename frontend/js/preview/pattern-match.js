// Runs an agent's regular expression over page-supplied texts in a worker of its own, so that a
// pattern that backtracks without end cannot stall the page: the worker is ended once the time
// limit has passed and the call fails with the time-out text.
import { t } from '../i18n/index.js';

export const PATTERN_TIME_MS = 2000;
const WORKER_URL = new URL('./pattern-worker.js', import.meta.url);

// → a promise of one boolean per text; rejects with the time-out or the invalid-pattern text.
export function matchInWorker(pattern, texts, timeoutMs = PATTERN_TIME_MS) {
  return new Promise((resolve, reject) => {
    let worker;
    try {
      worker = new Worker(WORKER_URL);
    } catch (e) {
      reject(e);
      return;
    }
    const end = (fn, v) => { clearTimeout(timer); worker.terminate(); fn(v); };
    const timer = setTimeout(() => end(reject, new Error(t('pattern 검사가 {ms}ms 안에 끝나지 않았어요', { ms: timeoutMs }))), timeoutMs);
    worker.onmessage = (e) => {
      const m = e.data || {};
      if (m.ok && Array.isArray(m.hits)) end(resolve, m.hits);
      else end(reject, new Error(t('pattern 정규식 오류: {pattern}', { pattern: String(pattern) })));
    };
    worker.onerror = (e) => { e.preventDefault?.(); end(reject, new Error(String(e.message || 'worker error'))); };
    worker.postMessage({ pattern: String(pattern), texts });
  });
}
