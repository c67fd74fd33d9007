// The privileged side of a .deb update, run as root through the administrator prompt. It takes
// the signature and the package on a descriptor, so it never opens a path the user names; it
// copies the package into a new folder that only root can reach, checks the signature of that
// copy against the release key as the offered version, and has dpkg install that copy. The
// user cannot exchange the file between the check and the install.
#pragma once

#include "update/minisign.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace hvn {

struct DebInstallSetup {
  std::filesystem::path work_parent = "/tmp";  // where the root-only folder is made
  std::filesystem::path dpkg = "/usr/bin/dpkg";
  uint64_t package_max = kReleasePackageMax;
};

// Reads "<signature length>\n<signature file><package>" from `in`, then copies, checks and
// installs as above; the copy is removed afterwards. Empty on success, else why not.
std::string install_deb_privileged(int in, std::string_view version, const MinisignKey& key,
                                   const DebInstallSetup& setup = {});

}  // namespace hvn
