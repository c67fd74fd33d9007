/*
 * Registers the shared states at start-up and sees the process through its end: an exit request is
 * held or let through, and the clean-up later runs against a watchdog thread. The functions meet
 * only in the state registry, where the exit steps look up what they need by type and skip what
 * was not registered.
 */
#include "app/lifecycle.h"

#include "app/shell_commands.h"
#include "base/applog.h"
#include "daemon/daemon.h"
#include "preview/previews.h"
#include "terminal/context.h"
#include "update/install_state.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

namespace hvn {

std::atomic<bool> MAIN_FOCUSED{false};

void register_startup_states(StateRegistry& states) {
  states.manage(std::make_shared<Daemon>());
  states.manage(std::make_shared<PendingUpdate>());
  states.manage(std::make_shared<IdeDirty>());
  states.manage(std::make_shared<PtyManager>());
  states.manage(std::make_shared<PreviewManager>());
}

std::string exit_request_log_line(std::optional<int> code) {
  return "[quit] 종료 요청 code=" + (code ? "Some(" + std::to_string(*code) + ")" : std::string("None"));
}

bool hold_exit_request(AppHandle& app, std::optional<int> code) {
  auto* dirty = app.states().try_get<IdeDirty>();
  // Only a request without a code can be held: nullopt with the flag set returns true, while code
  // 0 with the flag set is logged and let through.
  if (!code && dirty && dirty->value.load(std::memory_order_relaxed)) {
    applog("[quit] 종료 요청 보류 — 미저장 IDE 변경(확인 창)");
    app.show_main_window();
    app.emit("hvn-quit-guard", "\"exit-request\"");
    return true;
  }
  applog(exit_request_log_line(code));
  return false;
}

void exit_cleanup(AppHandle& app, const std::function<void()>& arm_watchdog) {
  applog("[quit] 정리 시작");
  // Armed ahead of the steps below, because a step that hangs before the watchdog runs would keep
  // the process alive.
  arm_watchdog();
  if (auto* previews = app.states().try_get<PreviewManager>()) close_all(*previews);
  if (auto* daemon = app.states().try_get<Daemon>()) stop_for_exit(*daemon);
  if (auto* tmux = app.states().try_get<TmuxCtx>()) sweep_views(*tmux);
  applog("[quit] 정리 끝");
}

void start_exit_watchdog(std::chrono::milliseconds delay) {
  std::thread([delay] {
    std::this_thread::sleep_for(delay);
    applog("[quit] 정리가 3초를 넘김 — 강제 종료");
    // _exit writes out no stdio buffers and runs no static destructors, so the buffers are flushed
    // by hand first.
    std::fflush(nullptr);
    _exit(0);
  }).detach();
}

}  // namespace hvn
