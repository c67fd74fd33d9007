// A workspace's pool of terminals: one detached tmux session per terminal, the shells'
// environment, the automatic window names, and the move from the one-session-per-workspace
// layout of earlier versions.
#pragma once

#include "base/process.h"
#include "base/result.h"
#include "terminal/context.h"
#include "terminal/naming.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hvn {

// The variables a terminal's shells get, in the order they are passed to tmux.
std::vector<std::pair<std::string, std::string>> pool_env(const TmuxCtx& ctx,
                                                          const std::filesystem::path& cwd);
// The same from explicit inputs: the home directory and the application's environment.
std::vector<std::pair<std::string, std::string>> pool_env(const TmuxCtx& ctx,
                                                          const std::filesystem::path& cwd,
                                                          const std::filesystem::path& home,
                                                          const Env& app_env);

// The working directory as tmux's "-c" takes it: tmux expands formats there, so every "#" is
// doubled and a folder name like "#(cmd)" cannot run a command in the server.
std::string literal_start_dir(const std::filesystem::path& cwd);

// `tmux new-session -d -s <session> -c <cwd> [-n <name>] -e ...` (the name taken literally, not as a
// format); the error is tmux's text.
Result<bool> new_detached_session(const TmuxCtx& ctx, std::string_view session,
                                  const std::filesystem::path& cwd,
                                  std::string_view name = {});
// Sets the shells' variables in the session environment again (failures ignored).
void inject_pool_env(const TmuxCtx& ctx, std::string_view session, const std::filesystem::path& cwd);
// The global automatic-rename settings and the renaming of numbered "터미널 N" windows, once per
// session name in this process.
void ensure_auto_rename_once(const TmuxCtx& ctx, std::string_view session);
// Moves the windows of a legacy session named exactly `ns` into sessions of their own.
void migrate_legacy_pool(const TmuxCtx& ctx, std::string_view ns, const std::filesystem::path& cwd);

// The window-naming format for shells, commands and titles.
extern const std::string_view kAutoRenameFormat;

struct NewWindowInfo {
  int64_t index = 0;
  std::string name;
};
ordered_json to_json(const NewWindowInfo& w);

Result<std::vector<WindowInfo>> tmux_list_windows(const TmuxCtx& ctx, std::string_view local_path);
Result<NewWindowInfo> tmux_new_window(const TmuxCtx& ctx, std::string_view local_path);
Result<bool> tmux_kill_window(const TmuxCtx& ctx, std::string_view local_path, int64_t index);

}  // namespace hvn
