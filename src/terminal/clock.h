// Wall-clock milliseconds for the size-controller lease and the input timing rules, with a
// replaceable clock for tests.
#pragma once

#include <chrono>
#include <cstdint>

namespace hvn {

// Milliseconds since the Unix epoch.
using Millis = unsigned __int128;

// Now in milliseconds: 0 when the clock reads earlier than the epoch.
Millis now_ms();

// Milliseconds of a wall-clock time point (seconds * 1000 + nanoseconds / 1e6), 0 before the epoch.
Millis millis_of(std::chrono::system_clock::time_point t);

// `later - earlier`, saturating at 0.
inline Millis elapsed_ms(Millis later, Millis earlier) { return later > earlier ? later - earlier : 0; }

// Replaces the clock behind now_ms (nullptr restores the system clock). For tests.
using ClockFn = Millis (*)();
void set_clock_for_tests(ClockFn fn);

}  // namespace hvn
