/*
 * Talks to the daemon over a unix-domain stream socket, one JSON line each way. hvn_request_timed
 * drives the whole exchange: hvn_connect yields a connected descriptor whose peer has been
 * checked, request_line builds the text, send_all writes it, and a LineReader collects the reply.
 * The reply is then checked as UTF-8, parsed and turned into a result or an error text. send_all
 * and LineReader work on a borrowed descriptor, which the caller must keep open while they use it.
 */
#include "daemon/hvnsock.h"

#include "base/home.h"
#include "base/os_error.h"
#include "base/text.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace hvn {

namespace {

constexpr std::string_view kConnectFailed = "hvn.sock 연결 실패(데몬 미기동?): ";
constexpr size_t kReadChunk = 8192;

// The limit applies to each blocking call on the socket, not to their sum; `secs` 0 would mean no
// limit.
void set_timeout(int fd, int option, int secs) {
  timeval tv{};
  tv.tv_sec = secs;
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);  // a failure leaves the wait unbounded
}

// connect() that survives an interrupting signal. A unix-domain connect that a signal
// interrupts (while it waits for room in a full listen queue) leaves the socket unconnected, so
// it is simply made again.
int connect_unix(int fd, const sockaddr_un& addr) {
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

Result<Fd> hvn_connect() {
  auto failed = [](std::string cause) {
    return Result<Fd>::fail(std::string(kConnectFailed) + cause);
  };
  auto dir = per_user_dir();
  if (!dir) return Result<Fd>::fail("홈 디렉토리를 찾을 수 없습니다.");
  const std::string path = (*dir / "hvn.sock").string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The `>=` keeps one byte for the terminating NUL: with Linux's 108-byte sun_path the longest
  // path is 107 bytes. The copy below brings no NUL; the zeroed `addr` supplies it.
  if (path.size() >= sizeof addr.sun_path) return failed(os_error_text(ENAMETOOLONG));
  std::memcpy(addr.sun_path, path.data(), path.size());

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return failed(os_error_text(errno));
  // A daemon that stops accepting leaves its listen queue full; connect() would then wait for
  // as long as the send time-out allows.
  set_timeout(fd.get(), SO_SNDTIMEO, kDaemonWriteTimeoutSecs);
  if (const int err = connect_unix(fd.get(), addr); err != 0) return failed(os_error_text(err));
  // Only a daemon of our own user is trusted with requests and UI commands.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
    return failed(os_error_text(errno));
  }
  if (peer.uid != ::geteuid()) {
    return failed("socket peer runs as uid " + std::to_string(peer.uid) + ", not as uid " +
                  std::to_string(::geteuid()));
  }
  return Result<Fd>::ok(std::move(fd));
}

std::string request_line(std::string_view cmd, json args) {
  json req = json::object();
  req["args"] = std::move(args);
  req["cmd"] = std::string(cmd);
  // The id is the same for every request, so it cannot tell two replies apart. For "status" with
  // an empty object as args the line is {"args":{},"cmd":"status","id":1}.
  req["id"] = 1;
  std::string line = to_text(req);
  line += '\n';
  return line;
}

std::optional<std::string> send_all(int fd, std::string_view bytes, bool* partial,
                                    int timeout_ms) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE. With a time
  // limit, MSG_DONTWAIT makes a full socket buffer return at once, so that waiting happens in
  // poll() below, against the one deadline. A negative `timeout_ms` leaves `deadline` unused.
  const int flags = MSG_NOSIGNAL | (timeout_ms >= 0 ? MSG_DONTWAIT : 0);
  size_t off = 0;
  if (partial) *partial = false;
  while (off < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (timeout_ms >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        pollfd p{fd, POLLOUT, 0};
        // The remaining time is worked out anew on each pass, so neither signals nor partial
        // writes extend the deadline. A limit of 0 sends what fits and fails at the first full
        // buffer. A wake-up caused by a socket error also goes back to send(), which reports the
        // real cause.
        const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
        if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
        return os_error_text(EAGAIN);
      }
      return os_error_text(errno);
    }
    if (n == 0) return std::string("failed to write whole buffer");
    off += static_cast<size_t>(n);
    // Stays true only if a later send fails: when 40 of 100 bytes went out, the peer holds a
    // broken line, and anything sent next on this connection would be joined to it.
    if (partial) *partial = true;
  }
  if (partial) *partial = false;
  return std::nullopt;
}

// Works on `pending_`, which outlives the call. After a read error or time-out the bytes received
// so far stay there, so another call goes on with the same line; after an overlong line the buffer
// is left as it is, and each further call fails again.
LineReader::Status LineReader::next(std::string& line, std::string& error) {
  line.clear();
  size_t scanned = 0;
  for (;;) {
    if (auto nl = pending_.find('\n', scanned); nl != std::string::npos) {
      if (nl + 1 > kMaxDaemonLine) break;
      line.assign(pending_, 0, nl + 1);
      pending_.erase(0, nl + 1);
      return Status::Line;
    }
    // The next search starts after the bytes already searched, so a long line arriving in many
    // chunks is not scanned from its start each time.
    scanned = pending_.size();
    if (pending_.size() > kMaxDaemonLine) break;
    // A last line without a line feed is handed out once; the buffer is then empty, and the next
    // call returns End without reading again.
    if (eof_) {
      if (pending_.empty()) return Status::End;
      line.swap(pending_);
      pending_.clear();
      return Status::Line;
    }
    char buf[kReadChunk];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = os_error_text(errno);
      return Status::Failed;
    }
    if (n == 0) {
      eof_ = true;
      continue;
    }
    pending_.append(buf, static_cast<size_t>(n));
  }
  error = "line longer than " + std::to_string(kMaxDaemonLine) + " bytes";
  return Status::Failed;
}

Result<json> hvn_request_timed(std::string_view cmd, json args, bool code_prefix,
                               int read_timeout_secs) {
  using R = Result<json>;
  Result<Fd> conn = hvn_connect();
  if (!conn.ok()) return R::fail(conn.error());
  // `conn` keeps ownership and must outlive every use of this plain descriptor.
  const int fd = conn.value().get();
  set_timeout(fd, SO_RCVTIMEO, read_timeout_secs);
  set_timeout(fd, SO_SNDTIMEO, kDaemonWriteTimeoutSecs);

  const std::string line = request_line(cmd, std::move(args));
  if (auto err = send_all(fd, line)) return R::fail("요청 전송 실패: " + *err);

  std::string reply, read_error;
  LineReader reader(fd);
  // End is let through: a daemon that closes without answering leaves `reply` empty, which then
  // fails as a parse error.
  if (reader.next(reply, read_error) == LineReader::Status::Failed) {
    return R::fail("응답 수신 실패: " + read_error);
  }
  if (!is_valid_utf8(reply)) return R::fail("응답 수신 실패: stream did not contain valid UTF-8");
  std::string parse_error;
  auto value = parse_exact(trim_unicode(reply), &parse_error);
  if (!value) return R::fail("응답 파싱 실패: " + parse_error);

  if (value->is_object()) {
    auto ok = value->find("ok");
    // Only the boolean true counts as success; a missing `ok`, 1 or "true" goes on to the failure
    // path.
    if (ok != value->end() && ok->is_boolean() && ok->get<bool>()) {
      auto result = value->find("result");
      return R::ok(result == value->end() ? json() : *result);
    }
  }
  std::string message = "hvn 명령 실패";
  if (value->is_object()) {
    if (auto e = value->find("error"); e != value->end() && e->is_string()) {
      message = e->get<std::string>();
    }
    // The code goes before whichever message was chosen: code "busy" without an `error` text gives
    // "busy: hvn 명령 실패".
    if (auto code = value->find("code");
        code_prefix && code != value->end() && code->is_string() &&
        !code->get_ref<const std::string&>().empty()) {
      message = code->get<std::string>() + ": " + message;
    }
  }
  return R::fail(std::move(message));
}

}  // namespace hvn
