// Read-only queries about the terminal behind a view: its modes (alternate screen, mouse
// tracking) and its tmux scrollback, one page at a time.
#pragma once

#include "base/json.h"
#include "terminal/context.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvn {

// A line with its escape sequences (CSI, OSC and two-character ones) removed.
std::string strip_ansi(std::string_view text);

// The page of history offsets [start, end) for a history of `total` lines.
struct HistoryPage {
  int64_t start = 0;
  int64_t end = 0;
};
HistoryPage history_page(int64_t total, std::optional<int64_t> before, std::optional<int64_t> limit);

// Lines of a capture: one trailing "\n" removed, then split at "\n" (empty text: no lines).
std::vector<std::string_view> capture_lines(std::string_view captured);

// One row object {ansi, offset, text, wrapped} from a captured line.
ordered_json history_row(std::string_view line, int64_t offset);

// {"altScreen","mouseTracking"} from tmux's "#{alternate_on},#{mouse_any_flag}" answer.
ordered_json modes_from(std::string_view answer);

// `pty_modes`: {} for a pane without a view.
ordered_json pty_modes(const TmuxCtx& ctx, PtyManager& mgr, std::string_view pane_id);
// `pty_history`: {end, hasMore, rows, start, total}.
ordered_json pty_history(const TmuxCtx& ctx, PtyManager& mgr, std::string_view pane_id,
                         std::optional<int64_t> before, std::optional<int64_t> limit);

}  // namespace hvn
