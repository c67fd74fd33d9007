/*
 * Measures how late the main thread runs posted work. A detached thread sleeps, posts a small
 * closure through stall_probe, waits for it to run and logs a line when the delay reaches the
 * threshold. It ends at the first post that is refused.
 */
#include "app/stall_watch.h"

#include "app/lifecycle.h"
#include "base/applog.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace hvn {

std::string stall_log_line(long long ms, bool focused) {
  return "[stall] main " + std::to_string(ms) + "ms focus=" + (focused ? "1" : "0");
}

namespace {
// A one-message channel; a send after the receiver gave up does nothing harmful.
struct Channel {
  std::mutex mu;
  std::condition_variable cv;
  bool sent = false;
};
}  // namespace

std::optional<long long> stall_probe(const std::function<bool(std::function<void()>)>& post,
                                     std::chrono::milliseconds wait_limit) {
  // Shared ownership lets the closure run after the wait has given up and this frame is gone.
  auto ch = std::make_shared<Channel>();
  const auto start = std::chrono::steady_clock::now();
  const bool posted = post([ch] {
    std::lock_guard lock(ch->mu);
    ch->sent = true;
    ch->cv.notify_all();
  });
  if (!posted) return std::nullopt;
  {
    std::unique_lock lock(ch->mu);
    ch->cv.wait_for(lock, wait_limit, [&] { return ch->sent; });
  }
  // A timed-out wait is not told apart: with the defaults it returns about 30000, passes the 200
  // ms threshold and is logged.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

void start_main_stall_watch(AppHandle& app, StallTiming timing) {
  std::thread([&app, timing] {
    for (;;) {
      std::this_thread::sleep_for(timing.pause);
      auto ms = stall_probe([&app](std::function<void()> fn) { return app.post_main(std::move(fn)); },
                            timing.wait_limit);
      if (!ms) return;
      if (*ms >= timing.threshold.count()) {
        applog(stall_log_line(*ms, MAIN_FOCUSED.load(std::memory_order_relaxed)));
      }
    }
  }).detach();
}

}  // namespace hvn
