// Which tmux session belongs to which workspace: namespaces, terminal ids, session and target
// names, and the listings of a namespace's terminals and of one session's windows.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "terminal/context.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hvn {

// The namespace of a workspace path and its shells' working directory.
struct Workspace {
  std::string ns;
  std::filesystem::path cwd;
};

// `local_path` is relative to the home directory; surrounding white space and slashes are
// ignored. The empty path is the home pool "halvane".
Workspace session_for(std::string_view local_path);
// The same with the home directory given ("/" stands in when there is none).
Workspace session_for(std::string_view local_path, const std::filesystem::path& home);

// A fresh terminal id in [1,000,000, 2,146,483,646], from the clock's sub-second nanoseconds
// and the process id; clashes are detected by tmux.
int64_t new_tid();
int64_t new_tid_from(uint64_t subsec_nanos, uint64_t pid);

inline constexpr int64_t kTidFloor = 1'000'000;
inline constexpr int64_t kTidSpan = 2'145'483'647;

// "<ns>--t-<id>"
std::string session_name(std::string_view ns, int64_t tid);
// "=<session>", "=<session>:0", "=<session>:<index>"
std::string session_target(std::string_view session);
std::string window0_target(std::string_view session);
std::string window_target(std::string_view session, int64_t index);

// One terminal (index = terminal id, id = session name) or one window of a session.
struct WindowInfo {
  int64_t index = 0;
  bool active = false;
  std::string name;
  std::string command;
  std::string id;
  bool operator==(const WindowInfo&) const = default;
};
ordered_json to_json(const WindowInfo& w);
ordered_json to_json(const std::vector<WindowInfo>& list);

// The non-blank lines of tmux output ("\n" ends a line, a "\r" before it is dropped).
std::vector<std::string_view> output_lines(std::string_view out);
// Splits at tabs into at most `max` fields; the last keeps any further tabs.
std::vector<std::string_view> split_fields(std::string_view line, size_t max);

// The terminals of `ns` in the output of the all-windows listing, oldest first.
std::vector<WindowInfo> parse_terminals(std::string_view output, std::string_view ns);
// The windows in the output of a one-session listing, in tmux's order.
std::vector<WindowInfo> parse_windows(std::string_view output);

// All terminals of a namespace, oldest first; a server that is not running is an empty pool.
Result<std::vector<WindowInfo>> list_terminals(const TmuxCtx& ctx, std::string_view ns);
// The windows of one session; any failure is an empty list.
std::vector<WindowInfo> list_windows(const TmuxCtx& ctx, std::string_view session);
// The terminal a view attaches to: `wanted` when its session exists, else the oldest one.
Result<int64_t> resolve_tid(const TmuxCtx& ctx, std::string_view ns, int64_t wanted);

}  // namespace hvn
