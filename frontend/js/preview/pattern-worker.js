// Tests one regular expression against a list of texts, away from the page's thread: a pattern
// that backtracks without end holds up only this worker, which the page ends after its time limit.
// In: {pattern, texts}. Out: {ok: true, hits: [boolean, ...]} or {ok: false} for an invalid pattern.
self.onmessage = (e) => {
  const { pattern, texts } = e.data || {};
  let re;
  try {
    re = new RegExp(String(pattern));
  } catch (_) {
    self.postMessage({ ok: false });
    return;
  }
  const list = Array.isArray(texts) ? texts : [];
  self.postMessage({ ok: true, hits: list.map((s) => re.test(String(s))) });
};
