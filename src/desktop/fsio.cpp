#include "desktop/fsio.h"

#include "base/files.h"
#include "base/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace hvn {

namespace {

// Writes all of `bytes`; false with errno set on failure.
bool write_all(int fd, std::string_view bytes) {
  for (size_t off = 0; off < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

// Where a temporary file cannot stand in for the existing one.
constexpr int kNotReplaceable = -1;

// Replaces the file `path` (described by `old`) by a temporary file in its folder that has been
// given the same owner, group and mode. Returns 0, the errno, or kNotReplaceable when the folder
// takes no new file (read-only, immutable) or the new file would not match (a group the user is
// not in, a setgid folder, a mode the system will not give).
int replace_through_temp(const std::string& path, std::string_view bytes, const struct stat& old) {
  const size_t slash = path.find_last_of('/');
  std::string tmp = path.substr(0, slash == std::string::npos ? 0 : slash + 1) + ".hvn-save-XXXXXX";
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return errno == EACCES || errno == EPERM ? kNotReplaceable : errno;
  const mode_t mode = old.st_mode & 07777;
  struct stat st {};
  if (::fchmod(fd.get(), mode) != 0 || ::fstat(fd.get(), &st) != 0 || st.st_uid != old.st_uid ||
      st.st_gid != old.st_gid || (st.st_mode & 07777) != mode) {
    ::unlink(tmp.c_str());
    return kNotReplaceable;
  }
  int err = 0;
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) err = errno;
  if (::close(fd.release()) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(tmp.c_str());
  return err;
}

}  // namespace

bool for_each_entry(int fd, const std::function<void(const dirent&)>& fn) {
  // The stream gets its own descriptor: closing it leaves the caller's open.
  const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return false;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return false;
  }
  ::rewinddir(d);  // the duplicate shares the position of `fd`
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n(e->d_name);
    if (n != "." && n != "..") fn(*e);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  errno = err;
  return err == 0;
}

FileRead read_regular_fd(int fd, uint64_t limit, std::string& out) {
  out.clear();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {ReadStatus::ReadFailed, errno};
  if (!S_ISREG(st.st_mode)) return {ReadStatus::NotRegular, S_ISDIR(st.st_mode) ? EISDIR : EINVAL};
  if (static_cast<uint64_t>(st.st_size) > limit) return {ReadStatus::TooLarge, 0};
  // One byte beyond the expected size tells a file that grew meanwhile.
  size_t len = 0;
  out.resize(static_cast<size_t>(st.st_size) + 1);
  for (;;) {
    if (len == out.size()) {
      if (len > limit) return {ReadStatus::TooLarge, 0};
      out.resize(static_cast<size_t>(std::min<uint64_t>(limit + 1, len * 2 + 4096)));
    }
    const ssize_t n = ::read(fd, out.data() + len, out.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      out.clear();
      return {ReadStatus::ReadFailed, err};
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  out.resize(len);
  if (len > limit) return {ReadStatus::TooLarge, 0};
  return {};
}

FileRead read_regular(int dirfd, const char* path, uint64_t limit, std::string& out) {
  out.clear();
  UniqueFd fd(::openat(dirfd, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return {ReadStatus::OpenFailed, errno};
  return read_regular_fd(fd.get(), limit, out);
}

std::string save_file(const std::string& path, std::string_view bytes, unsigned new_mode) {
  // Opening the file for writing first: a file the user may not write stays as it is.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    struct stat st {};
    if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return os_error_text(ENOENT);  // a link that leads to no file: its target is never made
    }
    if (err != ENOENT) return os_error_text(err);
    return write_file_atomic(path, bytes, new_mode, /*apply_umask=*/true);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error_text(errno);
  if (S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid()) {
    const int err = replace_through_temp(path, bytes, st);
    if (err != kNotReplaceable) return err == 0 ? std::string() : os_error_text(err);
  }
  // In place: the file keeps its inode, its other names, its owner and group.
  if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0 ||
      (S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0) || !write_all(fd.get(), bytes)) {
    return os_error_text(errno);
  }
  if (::close(fd.release()) != 0) return os_error_text(errno);
  return {};
}

int remove_entry(int dirfd, const char* name) {
  UniqueFd dir(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    if (errno != ENOTDIR && errno != ELOOP) return errno;
    return ::unlinkat(dirfd, name, 0) == 0 ? 0 : errno;
  }
  // Names first, removal after: a folder is not changed while it is being read.
  std::vector<std::string> names;
  if (!for_each_entry(dir.get(), [&](const dirent& e) { names.emplace_back(e.d_name); })) {
    return errno != 0 ? errno : EIO;
  }
  for (const auto& n : names) {
    if (const int err = remove_entry(dir.get(), n.c_str()); err != 0) return err;
  }
  return ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

int remove_path(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return remove_entry(AT_FDCWD, path.c_str());
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return EINVAL;
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno;
  return remove_entry(dir.get(), name.c_str());
}

namespace {

// Copies to the end of `in`; false with errno on failure or beyond `limit` bytes.
bool copy_bytes(int in, int out, uint64_t limit) {
  uint64_t total = 0;
  bool ranged = true;
  char buf[1 << 16];
  for (;;) {
    ssize_t n;
    if (ranged) {
      n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 20, 0);
      if (n < 0 && total == 0 &&
          (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        ranged = false;
        continue;
      }
    } else {
      n = ::read(in, buf, sizeof buf);
      if (n > 0 && !write_all(out, std::string_view(buf, static_cast<size_t>(n)))) return false;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    total += static_cast<uint64_t>(n);
    if (total > limit) {
      errno = EFBIG;
      return false;
    }
  }
}

}  // namespace

int copy_regular(const std::string& src, const std::string& dest, uint64_t limit) {
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) return errno;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (static_cast<uint64_t>(st.st_size) > limit) return EFBIG;
  UniqueFd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) return errno;
  int err = 0;
  if (!copy_bytes(in.get(), out.get(), limit) || ::fchmod(out.get(), st.st_mode & 07777) != 0) {
    err = errno;
  }
  if (::close(out.release()) != 0 && err == 0) err = errno;
  if (err != 0) ::unlink(dest.c_str());
  return err;
}

}  // namespace hvn
