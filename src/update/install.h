// Installing a verified package over the running installation.
//
// "tar": the package is a .tar.gz whose entries sit in one folder of their own
// (halvane-<version>/bin/halvane, …/lib/halvane/…). Its contents are unpacked into a new sibling
// of the installation R, confined to it, and swapped with R in one step. Only a folder that
// holds Halvane alone is replaced: R's entries must all be named in its list `package-files`.
// "deb": the package is a .deb, installed by dpkg through a helper of the installation run with
// the desktop's administrator prompt.
// An installation without a package kind (the build tree, a plain `cmake --install`) never
// updates itself.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hvn {

enum class PackageKind { Unknown, Tar, Deb };

// The kind a release writes into the resource directory (file `package-kind`).
PackageKind read_package_kind(const std::filesystem::path& resource_dir);
// "tar", "deb", or "" for an unknown kind.
std::string package_kind_name(PackageKind kind);

struct InstallRoot {
  std::filesystem::path dir;  // R: the folder holding bin/ and lib/halvane/
  PackageKind kind = PackageKind::Unknown;
};
// The installation that the resource directory R/lib/halvane belongs to.
InstallRoot install_root_of(const std::filesystem::path& resource_dir);

// The list of a tar installation's own entries, relative to R, one a line (itself included).
inline constexpr std::string_view kPackageFiles = "lib/halvane/package-files";
// The helper that installs a .deb as root, in the resource directory.
inline constexpr std::string_view kDebHelper = "deb-install";
inline constexpr std::string_view kPkexec = "/usr/bin/pkexec";

// Why this installation cannot install an update, checked before anything is downloaded; empty
// when it can.
std::string cannot_update(const InstallRoot& root);

// Installs `package` (verified against `signature`, the release `version`) by the installation's
// kind; empty on success, else the error text.
std::string install_package(std::string_view package, std::string_view signature,
                            std::string_view version, const InstallRoot& root);

// Unpacks the .tar.gz `package` beside `root` and swaps it in. Empty on success; on failure
// `root` is untouched.
std::string install_tar(std::string_view package, const std::filesystem::path& root);

// Puts back what an interrupted install left: when `root` is missing, the old tree a kill left
// aside between the two renames of the swap takes its place again; then this user's leftover
// siblings that no running install holds are removed.
void recover_install(const std::filesystem::path& root);

// Runs the helper through the administrator prompt, handing it the signature and the package
// on its standard input.
std::string install_deb(std::string_view package, std::string_view signature, std::string_view version,
                        const std::filesystem::path& helper, const std::filesystem::path& pkexec = kPkexec);

// At start-up: tidies what interrupted installs left beside a tar installation and writes its
// desktop entry into `data_home`/applications.
void settle_installation(const std::filesystem::path& resource_dir, const std::filesystem::path& data_home);

}  // namespace hvn
