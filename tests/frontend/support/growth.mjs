// How a pure function's time grows with its input, for parsers of outside text that must stay
// linear: the time on an input twice as large divided by the time on the smaller one (about 2 for
// linear work, about 4 for quadratic). Each figure is the best of several single calls taken in
// turns with its reference (a call that met no pause of the collector), with at least `minRuns`
// of each and more while the pair has cost less than `budgetMs`.
//
// One doubling may cross a size at which the engine starts to store its strings differently (a
// step in the cost, not a slope), and a busy machine may slow every call of one side: a test that
// must tell linear from quadratic measures again before it concludes (`lowestGrowth`).

const timed = (fn, input) => {
  const t0 = performance.now();
  fn(input);
  return performance.now() - t0;
};

export function growth(fn, make, n, { minRuns = 3, maxRuns = 40, budgetMs = 100 } = {}) {
  const small = make(n);
  const large = make(2 * n);
  let a = Infinity;
  let b = Infinity;
  let spent = timed(fn, small) + timed(fn, large);  // the first calls also compile
  for (let i = 0; i < maxRuns && (i < minRuns || spent < budgetMs); i += 1) {
    const x = timed(fn, small);
    const y = timed(fn, large);
    a = Math.min(a, x);
    b = Math.min(b, y);
    spent += x + y;
  }
  return b / Math.max(a, 1e-3);
}

// The lowest growth over up to `tries` measures, taken over the doubling from `n`, then from `2n`,
// then from `n` again, stopping as soon as one stays under `limit`. A quadratic cost stays above
// it at every doubling; linear work meets a step or a busy machine only now and then.
export function lowestGrowth(fn, make, n, limit, { tries = 3, ...opts } = {}) {
  let lowest = Infinity;
  for (let i = 0; i < tries && !(lowest < limit); i += 1) {
    lowest = Math.min(lowest, growth(fn, make, i % 2 ? 2 * n : n, opts));
  }
  return lowest;
}
