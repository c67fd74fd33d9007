/*
 * Finds the home directory from the environment or the passwd database, and derives the per-user
 * directory from it, creating that only on request.
 */
#include "base/home.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace hvn {

std::optional<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit, hence the fallback size.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* out = nullptr;
  // A missing entry also returns 0, but with `out` null.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir &&
      *out->pw_dir) {
    return std::filesystem::path(out->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> per_user_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".halvane";
}

std::optional<std::filesystem::path> ensure_per_user_dir() {
  auto dir = per_user_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(dir->parent_path(), ec);
  // The last level is made separately to get mode 0700. An error ignored above surfaces here, as
  // mkdir fails without a parent.
  if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  if (::stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return dir;
}

}  // namespace hvn
