/*
 * Replaces files atomically, reads them whole and narrows permissions to the owner. A write goes
 * to a temporary sibling that is renamed over the target only once complete, and a failure after
 * its creation removes it. The two ensure functions open the object first and let restrict_mode
 * check and change it through that descriptor, so both steps act on the same object even if the
 * path changes meanwhile.
 */
#include "base/files.h"

#include "base/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace hvn {

namespace {
std::string random_suffix() {
  // One generator per thread, so concurrent writers need no lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string s;
  uint64_t v = rng();
  for (int i = 0; i < 12; ++i, v >>= 4) s += hex[v & 15];
  return s;
}
}  // namespace

std::string write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                              unsigned mode, bool apply_umask) {
  // A bare file name has an empty parent. The temporary file must share the target's directory,
  // since rename cannot cross file systems.
  const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::filesystem::path tmp;
  int fd = -1;
  // With `apply_umask` the kernel applies the mask at creation: reading it through umask()
  // would briefly clear it for every other thread of the process.
  const mode_t create_mode = apply_umask ? static_cast<mode_t>(mode & 07777) : 0600;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    // A short name of its own, so a target name near the 255-byte limit still has room.
    tmp = dir / (".hvn-tmp-" + random_suffix());
    // O_EXCL refuses a name that already exists, so another writer's temporary file is never
    // reused; only that clash is worth a new suffix.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (fd < 0 && errno != EEXIST) return os_error_text(errno);
  }
  if (fd < 0) return os_error_text(EEXIST);
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return os_error_text(err);
  };
  // Created as 0600, the file gets its exact mode here, because fchmod ignores the umask.
  if (!apply_umask && ::fchmod(fd, mode & 07777) != 0) return fail(errno);
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    off += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that a crash cannot leave the new name pointing at data not yet
  // on disk.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    // Saved first, because unlink may overwrite errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    return os_error_text(err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return os_error_text(err);
  }
  return {};
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

// Takes the object at `fd` down to `mode` when it is the user's and allows more than that.
bool restrict_mode(int fd, mode_t mode, mode_t type) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_mode & S_IFMT) != type || st.st_uid != ::geteuid()) return false;
  // Only surplus bits trigger a change: 0755 against 0700 leaves 055, so fchmod runs, while 0500
  // leaves 0 and stays as it is.
  return (st.st_mode & 07777 & ~mode) == 0 || ::fchmod(fd, mode) == 0;
}

}  // namespace

bool ensure_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = restrict_mode(fd, 0700, S_IFDIR);
  ::close(fd);
  return ok;
}

bool ensure_private_file(const std::filesystem::path& file, bool create) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which restrict_mode then refuses as not a
  // regular file.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return false;
  const bool ok = restrict_mode(fd, 0600, S_IFREG);
  ::close(fd);
  return ok;
}

}  // namespace hvn
