/*
 * Replays each matching request to a loopback port over a fresh TCP connection and turns the raw
 * HTTP answer back into a FakeResponse. forward_route builds the request text and picks the answer
 * apart, while exchange does the blocking socket work and reports failure only through an empty or
 * cut-short string.
 */
#include "fake_backend/forward.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace hvn::test {

namespace {

// One exchange with the peer: the raw answer, empty when it cannot be reached.
std::string exchange(uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    char buf[8192];
    // Reads until the peer closes, so the peer must end the connection after its answer, which
    // HTTP/1.0 without keep-alive asks for.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

void forward_route(FakeBackend& server, const std::string& method, const std::string& path, uint16_t port) {
  server.handle(method, path, [port](const RecordedRequest& r) {
    const std::string req = r.method + " " + r.target + " HTTP/1.0\r\nContent-Type: application/json\r\n" +
                            "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n" + r.body;
    const std::string raw = exchange(port, req);
    const size_t head_end = raw.find("\r\n\r\n");
    const size_t sp = raw.find(' ');
    if (head_end == std::string::npos || sp == std::string::npos) {
      return FakeResponse::json(502, R"({"message":"peer not reachable"})");
    }
    // The three characters after the first space: "HTTP/1.0 404 Not Found" gives 404.
    const int status = std::stoi(raw.substr(sp + 1, 3));
    // Only status and body go back; the peer's headers are dropped.
    return FakeResponse::json(status, raw.substr(head_end + 4));
  });
}

}  // namespace hvn::test
