/*
 * Finds the program's real location through /proc, so the answer does not depend on the working
 * directory.
 */
#include "desktop/bundle.h"

#include <filesystem>
#include <system_error>

namespace hvn {

bool running_in_app_bundle() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return false;
  return std::filesystem::is_directory(exe.parent_path() / ".." / "lib" / "halvane", ec);
}

}  // namespace hvn
