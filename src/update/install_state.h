// The updater's shared state, and the install-state file `pc-install.json` that tells an update
// this application installed apart from an installation replaced from outside.
#pragma once

#include "update/updater.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace hvn {

// A downloaded and verified update waiting to be installed.
struct StagedUpdate {
  UpdateInfo update;
  std::string version;
  std::string bytes;  // the whole package, verified
};

// At most one staged update. The lock is held only to read, replace or take the slot.
struct PendingUpdate {
  static constexpr std::string_view kStateName = "PendingUpdate";
  std::mutex mu;
  std::optional<StagedUpdate> staged;
};

// <home>/.halvane/pc-install.json; nullopt without a home directory.
std::optional<std::filesystem::path> install_state_path();

// "dev:ino:size:mtime" of the file `exe` names (links followed); nullopt when unreadable.
std::optional<std::string> install_fingerprint(const std::filesystem::path& exe);
// The same for the running program (/proc/self/exe).
std::optional<std::string> current_install_fingerprint();

// Writes {"authorizedVersion","fingerprint","version"} through pc-install.json.tmp and a
// rename. Never fails visibly.
void write_install_state(const std::string& fingerprint, const std::string& version,
                         const std::optional<std::string>& authorized);

// Records that this application is about to install `version` itself.
void authorize_app_update(const std::string& version);
void authorize_app_update_for(const std::filesystem::path& exe, const std::string& version);

// Start-up: logs a replacement that no authorisation explains, then records the running
// executable and version with no authorisation.
void reconcile_app_install(const std::string& version);
void reconcile_app_install_for(const std::filesystem::path& exe, const std::string& version);

// Removes <home>/.halvane/reset-onboarding: true when it existed and is now gone.
bool consume_install_onboarding_reset();

inline constexpr std::string_view kReplacedMessage =
    "앱 번들 교체 감지 — 로컬 계정 및 암호화 키 유지";

}  // namespace hvn
