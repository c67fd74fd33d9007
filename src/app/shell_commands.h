// The shell's own commands: the UI log from the page, the unsaved-editor flag, quit, version,
// and the saved UI state.
#pragma once

#include "app/command.h"

#include <atomic>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace hvn {

// Set while the front end's editor holds unsaved changes; holds back a user's quit.
struct IdeDirty {
  static constexpr std::string_view kStateName = "IdeDirty";
  std::atomic<bool> value{false};
};

std::span<const BodyEntry> shell_bodies();

// The UI state file's text form: two-blank indentation, keys in byte order, no final newline.
std::string ui_state_text(const json& state);
// Saves to <dir>/pc-ui.json; empty on success, else the error text.
std::string ui_state_save_to(const std::filesystem::path& per_user_dir, const json& state);
// Loads <dir>/pc-ui.json; null for anything unusable.
json ui_state_load_from(const std::filesystem::path& per_user_dir);

}  // namespace hvn
