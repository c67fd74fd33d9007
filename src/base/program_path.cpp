/*
 * Keeps the link target in a function-local static, initialised once even when several threads
 * call at the same time.
 */
#include "base/program_path.h"

namespace hvn {

const std::filesystem::path& program_path_at_start() {
  static const std::filesystem::path path = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("/proc/self/exe") : p;
  }();
  return path;
}

}  // namespace hvn
