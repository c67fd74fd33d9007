// The main-thread stall watchdog: every 500 ms a probe is posted to the main thread and timed;
// delays of 200 ms or more go to the UI log with the main window's focus state.
#pragma once

#include "platform/handle.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace hvn {

struct StallTiming {
  std::chrono::milliseconds pause{500};
  std::chrono::milliseconds wait_limit{30000};
  std::chrono::milliseconds threshold{200};
};

// "[stall] main {ms}ms focus={0|1}".
std::string stall_log_line(long long ms, bool focused);

// One cycle after the pause: post a probe with `post`, wait for it (at most the limit) and
// return the delay in whole milliseconds; nullopt when the post failed (the loop is gone).
std::optional<long long> stall_probe(const std::function<bool(std::function<void()>)>& post,
                                     std::chrono::milliseconds wait_limit);

// Starts the watchdog thread for the life of the process (it ends when a post fails).
void start_main_stall_watch(AppHandle& app, StallTiming timing = {});

}  // namespace hvn
