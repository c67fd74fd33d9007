/*
 * Adapts the terminal commands to the application's call interface. Each body takes its arguments
 * and the shared TmuxCtx and PtyManager from the Call, passes them to a function of the terminal
 * modules and turns the outcome into a Reply. A failed Result becomes an error reply; the bodies
 * over functions without a Result make no error reply themselves. The table at the end ties
 * command names to bodies and is all that leaves the file.
 */
#include "terminal/commands.h"

#include "terminal/history.h"
#include "terminal/lease.h"
#include "terminal/pool.h"
#include "terminal/views.h"

namespace hvn {

namespace {

// The bool of a successful result is dropped: success reads as null whichever value it held.
Reply null_or_error(const Result<bool>& r) { return r.ok() ? Reply::null() : Reply::error(r.error()); }

Reply list_windows_body(const Call& c) {
  auto r = tmux_list_windows(c.state<TmuxCtx>(), c.str("localPath"));
  return r.ok() ? Reply::value(to_json(r.value())) : Reply::error(r.error());
}

Reply new_window_body(const Call& c) {
  auto r = tmux_new_window(c.state<TmuxCtx>(), c.str("localPath"));
  return r.ok() ? Reply::value(to_json(r.value())) : Reply::error(r.error());
}

Reply kill_window_body(const Call& c) {
  return null_or_error(tmux_kill_window(c.state<TmuxCtx>(), c.str("localPath"), c.i64("index")));
}

Reply open_body(const Call& c) {
  auto r = pty_open(c.app(), c.state<TmuxCtx>(), c.state<PtyManager>(), c.str("paneId"), c.str("localPath"),
                    c.i64("winIndex"), static_cast<uint16_t>(c.u64("cols")),
                    static_cast<uint16_t>(c.u64("rows")), c.opt_flag("replace").value_or(false));
  return r.ok() ? Reply::value(json(r.value())) : Reply::error(r.error());
}

Reply write_body(const Call& c) {
  return null_or_error(pty_write(c.state<TmuxCtx>(), c.state<PtyManager>(), c.str("paneId"), c.str("data")));
}

Reply resize_body(const Call& c) {
  return null_or_error(pty_resize(c.state<TmuxCtx>(), c.state<PtyManager>(), c.str("paneId"),
                                  static_cast<uint16_t>(c.u64("cols")), static_cast<uint16_t>(c.u64("rows"))));
}

Reply close_body(const Call& c) {
  pty_close(c.state<PtyManager>(), c.str("paneId"));
  return Reply::null();
}

Reply alive_body(const Call& c) { return Reply::value(json(pty_alive(c.state<PtyManager>(), c.str("paneId")))); }

// Null does not mean that the size was taken: pty_claim ignores an unknown pane and leaves its
// tmux work to a background thread.
Reply claim_body(const Call& c) {
  pty_claim(c.app(), c.state<TmuxCtx>(), c.state<PtyManager>(), c.str("paneId"));
  return Reply::null();
}

Reply modes_body(const Call& c) {
  return Reply::value(pty_modes(c.state<TmuxCtx>(), c.state<PtyManager>(), c.str("paneId")));
}

// Absent options stay absent on the way down, so that history_page can choose the newest page and
// the default length.
Reply history_body(const Call& c) {
  return Reply::value(pty_history(c.state<TmuxCtx>(), c.state<PtyManager>(), c.str("paneId"),
                                  c.opt_i64("before"), c.opt_i64("limit")));
}

constexpr BodyEntry kBodies[] = {
    {"tmux_list_windows", list_windows_body},
    {"tmux_new_window", new_window_body},
    {"tmux_kill_window", kill_window_body},
    {"pty_open", open_body},
    {"pty_write", write_body},
    {"pty_resize", resize_body},
    {"pty_close", close_body},
    {"pty_alive", alive_body},
    {"pty_claim", claim_body},
    {"pty_modes", modes_body},
    {"pty_history", history_body},
};

}  // namespace

// The table has static storage, so the span stays valid for the life of the program.
std::span<const BodyEntry> terminal_bodies() { return kBodies; }

}  // namespace hvn
