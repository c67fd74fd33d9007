/*
 * Reads wall-clock time as whole milliseconds, through a replaceable function held in an atomic so
 * that threads may read it while it is swapped.
 */
#include "terminal/clock.h"

#include <atomic>

namespace hvn {

namespace {

std::atomic<ClockFn> g_clock{nullptr};

}  // namespace

Millis millis_of(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  if (ns < 0) return 0;
  const auto u = static_cast<uint64_t>(ns);
  // Fractions are cut, not rounded: 1 s and 1,999,999 ns give 1001.
  return static_cast<Millis>(u / 1'000'000'000) * 1000 + (u % 1'000'000'000) / 1'000'000;
}

Millis now_ms() {
  if (ClockFn fn = g_clock.load()) return fn();
  return millis_of(std::chrono::system_clock::now());
}

void set_clock_for_tests(ClockFn fn) { g_clock.store(fn); }

}  // namespace hvn
