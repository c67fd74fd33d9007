// The front-end command bodies of this subsystem, and the update commands' working with the
// self-update component and the installer handed in (the bodies hand in the embedded ones).
#pragma once

#include "app/command.h"
#include "platform/handle.h"
#include "update/install_state.h"
#include "update/updater.h"

#include <functional>
#include <span>

namespace hvn {

std::span<const BodyEntry> update_bodies();

// The component configured from the embedded configuration for this installation.
Result<Updater> embedded_updater(const AppHandle& app);

using MakeUpdater = std::function<Result<Updater>()>;
// Installs a verified package; empty on success, else the error text.
using InstallPackage = std::function<std::string(const StagedUpdate&)>;

Reply update_check_with(const MakeUpdater& make);
Reply update_download_with(AppHandle& app, const MakeUpdater& make);
Reply update_staged_in(AppHandle& app);
// On success stops the daemon without waiting and asks for a restart.
Reply update_install_with(AppHandle& app, const MakeUpdater& make, const InstallPackage& install);

inline constexpr std::string_view kAlreadyLatest = "이미 최신 버전입니다.";

}  // namespace hvn
