// The tmux context and the terminal views' shared state, as the shell sees them.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace hvn {

// The resolved tmux program and its optional configuration file.
struct TmuxCtx {
  static constexpr std::string_view kStateName = "TmuxCtx";
  std::filesystem::path tmux;
  std::optional<std::filesystem::path> conf;
};

// Open pseudo-terminal views by pane id.
struct PtyManager {
  static constexpr std::string_view kStateName = "PtyManager";
  std::mutex mu;
};

TmuxCtx resolve_ctx(const std::filesystem::path& resource_dir);
// Kills stale view sessions on the private server.
void sweep_views(const TmuxCtx& ctx);

}  // namespace hvn
