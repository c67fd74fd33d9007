/*
 * Copies regular files that lie in temporary folders into a per-user folder under home and returns
 * the list with their paths replaced. Each run with paths and a known home first purges old
 * copies, then takes the paths in turn. A path that fails a check or a step stays as it came, so
 * the list keeps its length and order.
 */
#include "desktop/stage.h"

#include "desktop/dropstage.h"
#include "desktop/fsapi.h"
#include "desktop/fsio.h"

#include "base/home.h"
#include "base/text.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace hvn {

namespace dropstage {

namespace {

// Component-wise prefix of two absolute paths; the root alone is no temporary folder.
bool starts_with(std::string_view path, std::string_view prefix) {
  if (path.empty() || path[0] != '/' || prefix.empty() || prefix[0] != '/') return false;
  return !fsapi::path_components(prefix).empty() && fsapi::within(path, prefix);
}

std::chrono::system_clock::time_point mtime_of(const struct stat& st) {
  // The explicit cast is needed where the system clock ticks more coarsely than nanoseconds.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

bool is_temporary(std::string_view path, std::string_view tmpdir) {
  for (std::string_view prefix : {"/var/folders", "/private/var/folders", "/tmp", "/var/tmp"}) {
    if (starts_with(path, prefix)) return true;
  }
  return starts_with(path, tmpdir);
}

void purge(const std::filesystem::path& drops, std::chrono::system_clock::time_point now) {
  const UniqueFd dir(::open(drops.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  // Names are collected first and removed after the walk, so the folder does not change while it
  // is being read.
  std::vector<std::string> old;
  for_each_entry(dir.get(), [&](const dirent& e) {
    struct stat st {};
    // A link is judged by its own type and age, not its target's.
    if (::fstatat(dir.get(), e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    // Only staged folders (and links) go; a plain file here is not ours and stays.
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return;
    const auto modified = mtime_of(st);
    // An entry dated in the future is kept, and so is one aged exactly kKeep.
    if (modified <= now && now - modified > kKeep) old.emplace_back(e.d_name);
  });
  for (const auto& name : old) remove_entry(dir.get(), name.c_str());  // failures are ignored
}

std::vector<std::string> stage_at(std::vector<std::string> paths,
                                  std::chrono::system_clock::time_point now) {
  if (paths.empty()) return paths;
  const auto home = home_dir();
  if (!home) return paths;
  const auto drops = *home / ".halvane" / "drops";
  purge(drops, now);

  const auto since_epoch = now.time_since_epoch();
  const long long stamp =
      since_epoch.count() < 0
          ? 0
          : std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  const char* tmpdir_env = std::getenv("TMPDIR");
  const std::string tmpdir = tmpdir_env ? tmpdir_env : "";
  bool drops_ready = false;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    if (fsapi::has_nul(path)) continue;  // names no file: the system would stop at the NUL
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxBytes) continue;
    if (!is_temporary(path, tmpdir)) continue;
    const auto comps = fsapi::path_components(path);
    // The last component names the copy inside its new folder, where ".." would lead back to
    // `drops`.
    if (comps.empty() || comps.back() == "..") continue;
    // The staging folders live in the per-user directory: owner only.
    if (!drops_ready) {
      // Done only once a path qualifies, and tried again for the next one after a failure. The
      // parent comes first because mkdir makes a single level.
      if (!ensure_per_user_dir()) continue;
      if (::mkdir(drops.c_str(), 0700) != 0 && errno != EEXIST) continue;
      drops_ready = true;
    }
    // At 1.5 s after the epoch, index 2 gives "1500-2"; the index keeps files of the same name
    // apart within a call.
    const auto folder = drops / (std::to_string(stamp) + "-" + std::to_string(i));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) continue;
    const auto copy = folder / std::string(comps.back());
    // The size limit is passed again because the file may have grown since the stat. After a
    // failed copy the new folder stays until a purge finds it old enough.
    if (copy_regular(path, copy.string(), kMaxBytes) != 0) continue;
    paths[i] = to_valid_utf8(copy.string());
  }
  return paths;
}

}  // namespace dropstage

std::vector<std::string> stage(std::vector<std::string> paths) {
  // One clock reading serves both the age test in the purge and the folder names.
  return dropstage::stage_at(std::move(paths), std::chrono::system_clock::now());
}

}  // namespace hvn
