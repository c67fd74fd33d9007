#include "desktop/fsio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace hvn {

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
      for (ssize_t off = 0; n > 0 && off < n;) {
        const ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
        if (w < 0) {
          if (errno == EINTR) continue;
          return false;
        }
        off += w;
      }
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
