// The desktop entry of a tar installation. A release's .tar.gz ships none (it cannot know where
// it will be unpacked); the installation writes its own at start, naming its program where it
// is, into the user's applications folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace hvn {

// The entry for the installation at `root` (an absolute path): the release's desktop entry with
// this installation's program and icon; nullopt when the path cannot be written in an entry.
std::optional<std::string> desktop_entry_text(const std::filesystem::path& root);

// Writes it to `data_home`/applications/<app id>.desktop unless that already holds it. Empty on
// success, else why not.
std::string write_desktop_entry(const std::filesystem::path& root, const std::filesystem::path& data_home);

// XDG_DATA_HOME when it is an absolute path, else <home>/.local/share; nullopt without a home.
std::optional<std::filesystem::path> user_data_home();

}  // namespace hvn
