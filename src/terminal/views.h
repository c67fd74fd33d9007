// Pseudo-terminal views: a tmux attach client per pane id on a pseudo-terminal of the front
// end's size, the scrollback replay, output streamed as `pty://data` events until
// `pty://exit`, input, resizing, and the sweep of stale view sessions.
#pragma once

#include "base/result.h"
#include "platform/handle.h"
#include "terminal/context.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hvn {

// "\x1b[3J\x1b[H\x1b[2J": erase the scrollback, cursor home, erase the screen.
inline constexpr std::string_view kReplayPrefix = "\x1b[3J\x1b[H\x1b[2J";

// The replay of a captured scrollback: runs of identical prompt lines shrink to their first
// line, lines end in CR LF, and the whole is preceded by kReplayPrefix.
std::string build_replay(std::string_view captured);
// A line with its CSI sequences removed, trimmed: what prompt lines are compared by.
std::string replay_key(std::string_view line);
// A key with a word containing "@" and a word beginning with "/" or "~".
bool is_prompt_key(std::string_view key);

// Finds ESC "[3J" in a stream of reads, also when a read boundary splits it.
class ClearScanner {
 public:
  // True when the sequence occurs in the carry plus `bytes`.
  bool feed(std::string_view bytes);

 private:
  std::string carry_;
};

// The payload of `pty://data`: {"paneId","b64"} in this order; b64 is standard padded base64.
struct DataEvent {
  std::string_view pane_id;
  std::string b64;
};
std::string payload(const DataEvent& e);

// The payload of `pty://exit`: {"paneId"}.
struct ExitEvent {
  std::string_view pane_id;
};
std::string payload(const ExitEvent& e);

// The attach client's environment, from the application's.
Env attach_env(Env app_env);

Result<int64_t> pty_open(AppHandle& app, const TmuxCtx& ctx, PtyManager& mgr, const std::string& pane_id,
                         std::string_view local_path, int64_t win_index, uint16_t cols, uint16_t rows,
                         bool replace);
// Errors are "write 실패: ..."; a pane without a view is not an error.
Result<bool> pty_write(const TmuxCtx& ctx, PtyManager& mgr, std::string_view pane_id, std::string_view data);
// Errors are "resize 실패: ..."; a pane without a view is not an error.
Result<bool> pty_resize(const TmuxCtx& ctx, PtyManager& mgr, std::string_view pane_id, uint16_t cols,
                        uint16_t rows);
void pty_close(PtyManager& mgr, std::string_view pane_id);
bool pty_alive(PtyManager& mgr, std::string_view pane_id);

// The session name of a pane's view, if it has one.
std::optional<std::string> view_session(PtyManager& mgr, std::string_view pane_id);

}  // namespace hvn
