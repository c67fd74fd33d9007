// Start-up state, the run events (reopen, exit requests, exit) and the exit clean-up.
#pragma once

#include "platform/handle.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace hvn {

// Whether the main window has the focus; kept by the window-event hook, read by the stall
// watchdog.
extern std::atomic<bool> MAIN_FOCUSED;

// Registers the five start-up states in their order: Daemon, PendingUpdate, IdeDirty,
// PtyManager, PreviewManager.
void register_startup_states(StateRegistry& states);

// "[quit] 종료 요청 code=None" / "code=Some(0)".
std::string exit_request_log_line(std::optional<int> code);

// An exit request: returns true when it must be held (no code while the editor is dirty); then
// the window is shown and "hvn-quit-guard" "exit-request" is sent. Logs either way.
bool hold_exit_request(AppHandle& app, std::optional<int> code);

// The exit clean-up: log, arm the exit watchdog, close the panes, stop the daemon with waiting,
// sweep the terminal views, log. `arm_watchdog` starts the watchdog (it ends the process).
void exit_cleanup(AppHandle& app, const std::function<void()>& arm_watchdog);

// Starts the exit watchdog thread: after `delay` it logs and ends the process with code 0.
void start_exit_watchdog(std::chrono::milliseconds delay = std::chrono::seconds(3));

}  // namespace hvn
