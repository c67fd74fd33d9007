// The tmux context and the terminal views' shared state, as the shell sees them.
#pragma once

#include "terminal/clock.h"
#include "terminal/pty.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace hvn {

// The resolved tmux program and its optional configuration file.
struct TmuxCtx {
  static constexpr std::string_view kStateName = "TmuxCtx";
  std::filesystem::path tmux;  // absolute, or the bare name "tmux" (looked up in PATH)
  std::optional<std::filesystem::path> conf;
};

// One open pseudo-terminal view: an attach client of a terminal's session on a pseudo-terminal.
struct PtyHandle {
  pty::Fd master;                     // resized through this
  pty::Fd writer;                     // input goes here
  std::shared_ptr<pty::Child> child;  // the attach client; its reader thread reaps it
  std::string session;
  uint64_t epoch = 0;
  Millis last_claim_ms = 0;  // last lease claim made by input or resize
  Millis last_input_ms = 0;  // last input
  uint16_t cols = 0;
  uint16_t rows = 0;
};

// Counts the background threads of the views (readers and size claims), so that a test can
// wait until none of them touches the application any more.
class ViewThreads : public std::enable_shared_from_this<ViewThreads> {
 public:
  // Runs `body` on a new detached thread; a thread that cannot be started is a fatal error.
  void spawn(std::function<void()> body);
  // True when none is running (waits up to `timeout`).
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  void finished();
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

// Open pseudo-terminal views by pane id.
struct PtyManager {
  static constexpr std::string_view kStateName = "PtyManager";
  std::mutex mu;
  std::map<std::string, PtyHandle, std::less<>> views;
  std::shared_ptr<ViewThreads> threads = std::make_shared<ViewThreads>();
};

TmuxCtx resolve_ctx(const std::filesystem::path& resource_dir);
// Kills stale view sessions on the private server.
void sweep_views(const TmuxCtx& ctx);

// A pool terminal's session name: "halvane--t-<id>" or "hvn-<namespace>--t-<id>".
bool is_pool_terminal(std::string_view session);

}  // namespace hvn
