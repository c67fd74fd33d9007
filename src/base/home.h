// The user's home directory and the per-user directory `.halvane` inside it.
#pragma once

#include <filesystem>
#include <optional>

namespace hvn {

// HOME when set and not empty, else the home directory of the real user's passwd entry when
// that is not empty; nullopt when neither gives one.
std::optional<std::filesystem::path> home_dir();

// `<home>/.halvane`, or nullopt without a home directory. Nothing is created.
std::optional<std::filesystem::path> per_user_dir();

// Creates `<home>/.halvane` (and missing ancestors) when it does not exist: the per-user
// directory itself gets mode 0700; an existing directory is left as it is.
// Returns the path, or nullopt without a home directory or when creation failed.
std::optional<std::filesystem::path> ensure_per_user_dir();

}  // namespace hvn
