// Small file helpers shared by the subsystems.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hvn {

// Replaces `target` with `bytes` through a temporary file in the same directory and a rename,
// so the target is never left half-written. The new file gets `mode` (before the umask only
// when `apply_umask`). Returns an empty string on success, else the os error text.
std::string write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                              unsigned mode = 0600, bool apply_umask = false);

// Makes `dir` a folder only its user can enter: creates it with mode 0700, or takes an existing
// folder of the user's down to 0700. False when that cannot be done (a link, another user's
// folder, not a folder, or creation failed); a link is never followed.
bool ensure_private_dir(const std::filesystem::path& dir);

// Makes `file` readable by its user alone: takes an existing file of the user's down to 0600,
// or, with `create`, creates it empty with that mode. False when that cannot be done; a link is
// never followed.
bool ensure_private_file(const std::filesystem::path& file, bool create);

// Reads a whole file; nullopt when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace hvn
