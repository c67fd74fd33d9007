// The client of the daemon's socket `~/.halvane/hvn.sock`: one request line and one reply line
// per fresh connection, and the pieces the local UI channel shares with it.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "base/unique_fd.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hvn {

using Fd = UniqueFd;

// The longest line accepted from the daemon, line feed included. Large frames (screens, diffs)
// are legitimate; a line past this ends the read as a failure instead of growing without end.
inline constexpr size_t kMaxDaemonLine = size_t{64} << 20;

// Every wait while writing to the daemon (and a connect into a full listen queue) ends after this.
inline constexpr int kDaemonWriteTimeoutSecs = 10;

// Connects to the socket and checks that the peer runs as our user. Error texts:
// "홈 디렉토리를 찾을 수 없습니다." and "hvn.sock 연결 실패(데몬 미기동?): {}".
Result<Fd> hvn_connect();

// One request on a fresh connection: the line {"args","cmd","id":1}, then one reply line read
// with `read_timeout_secs` bounding each wait. Answers the daemon's `result` (null when absent),
// or an error text. With `code_prefix`, a failure carrying a
// non-empty text `code` is reported as "<code>: <message>".
Result<json> hvn_request_timed(std::string_view cmd, json args, bool code_prefix,
                               int read_timeout_secs);

// The request line: compact JSON with keys in byte order at every depth, then a line feed.
std::string request_line(std::string_view cmd, json args);

// Writes all of `bytes` (MSG_NOSIGNAL, retrying interrupted writes). nullopt when everything
// went out, else the description of the failure; `*partial` tells whether some bytes went out.
// With `timeout_ms` >= 0 the whole write must end within that time; otherwise each wait is
// bounded by the socket's own send time-out.
std::optional<std::string> send_all(int fd, std::string_view bytes, bool* partial = nullptr,
                                    int timeout_ms = -1);

// Reads lines through an 8 KiB buffer; bytes after a line stay buffered for the next call.
class LineReader {
 public:
  enum class Status { Line, End, Failed };
  explicit LineReader(int fd) : fd_(fd) {}
  // Line: `line` holds the bytes up to and including the line feed, or the rest of the stream
  // when it ends without one. End: the stream ended with nothing left. Failed: `error` holds
  // the description (a read error or time-out, or a line longer than kMaxDaemonLine).
  Status next(std::string& line, std::string& error);

 private:
  int fd_;
  std::string pending_;
  bool eof_ = false;
};

}  // namespace hvn
