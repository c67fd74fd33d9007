// Installing a verified package over the running installation.
//
// "tar": the package is a .tar.gz of the install directory R (bin/halvane, lib/halvane/…). It is
// unpacked into a new sibling of R, confined to it, and swapped with R in one step.
// "deb": the package is a .deb, installed by dpkg with the desktop's administrator prompt.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hvn {

enum class PackageKind { Unknown, Tar, Deb };

// The kind written into the resource directory at build time (file `package-kind`).
PackageKind read_package_kind(const std::filesystem::path& resource_dir);
// "tar", "deb", or "" for an unknown kind.
std::string package_kind_name(PackageKind kind);

struct InstallRoot {
  std::filesystem::path dir;  // R: the folder holding bin/ and lib/halvane/
  PackageKind kind = PackageKind::Unknown;
};
// The installation that the resource directory R/lib/halvane belongs to.
InstallRoot install_root_of(const std::filesystem::path& resource_dir);

// Installs `package` by the installation's kind; empty on success, else the error text.
std::string install_package(std::string_view package, const InstallRoot& root);

// Unpacks the .tar.gz `package` beside `root` and swaps it in. Empty on success; on failure
// `root` is untouched.
std::string install_tar(std::string_view package, const std::filesystem::path& root);

// Writes the .deb to a temporary file and runs `pkexec dpkg -i` on it.
std::string install_deb(std::string_view package);

}  // namespace hvn
