/*
 * Appends timestamped lines to a size-limited log: applog picks the file and time, applog_to drops
 * an oversized file and writes, and applog_line builds the text. Failures end the attempt
 * silently, so a caller gets no result to check.
 */
#include "base/applog.h"

#include "base/home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace hvn {

std::string applog_line(std::string_view msg, int64_t unix_secs) {
  if (unix_secs < 0) unix_secs = 0;
  // 32400 seconds shift the hour to UTC+9; minutes and seconds need no shift because it is whole
  // hours. For 54000 (15:00 UTC) the sum is 86400, and 24 % 24 gives 00.
  const int64_t h = ((unix_secs + 32400) / 3600) % 24;
  const int64_t m = (unix_secs / 60) % 60;
  const int64_t s = unix_secs % 60;
  char clock[32];
  std::snprintf(clock, sizeof clock, " %02lld:%02lld:%02lld ", static_cast<long long>(h),
                static_cast<long long>(m), static_cast<long long>(s));
  std::string line = std::to_string(unix_secs);
  line += clock;
  line += msg;
  line += '\n';
  return line;
}

void applog_to(const std::filesystem::path& file, std::string_view msg, int64_t unix_secs) {
  struct stat st {};
  // The check runs before the write, so a file exactly at the limit still takes one more line.
  if (::stat(file.c_str(), &st) == 0 && static_cast<uintmax_t>(st.st_size) > kApplogMaxBytes) {
    ::unlink(file.c_str());
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const std::string line = applog_line(msg, unix_secs);
  size_t off = 0;
  while (off < line.size()) {
    const ssize_t n = ::write(fd, line.data() + off, line.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::close(fd);
}

void applog(std::string_view msg) {
  auto dir = per_user_dir();
  if (!dir) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  applog_to(*dir / "pc-ui.log", msg, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace hvn
