/*
 * Serves the server side of WebSocket connections for tests. The backend's worker thread calls
 * serve(), which answers the handshake, then reads frames and reports events until the connection
 * ends, while push() and drop() write to the same sockets from other threads. The hub's mu_ guards
 * the connection map and settings; each connection's write_mu keeps frames whole and guards its
 * ended flag.
 */
#include "fake_backend/fake_ws.h"

#include "base/base64.h"
#include "platform/gobj.h"

#include <sys/socket.h>

#include <cerrno>
#include <vector>

namespace hvn::test {

namespace {

constexpr std::string_view kWsGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

}  // namespace

bool send_fully(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // kill the test process.
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// The handshake proof: SHA-1 over the client's key followed by the fixed GUID, with the 20 raw
// digest bytes encoded, not their hex form.
std::string ws_accept_key(std::string_view key) {
  platform::GBox<GChecksum, g_checksum_free> sha(g_checksum_new(G_CHECKSUM_SHA1));
  const std::string input = std::string(key) + std::string(kWsGuid);
  g_checksum_update(sha.get(), reinterpret_cast<const guchar*>(input.data()), static_cast<gssize>(input.size()));
  guint8 digest[20];
  gsize len = sizeof digest;
  g_checksum_get_digest(sha.get(), digest, &len);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

void FakeWsHub::endpoint(std::string path) {
  std::lock_guard lock(mu_);
  paths_.insert(std::move(path));
}

bool FakeWsHub::handles(const std::string& path) const {
  std::lock_guard lock(mu_);
  return paths_.count(path) > 0;
}

void FakeWsHub::refuse_next(int count) {
  std::lock_guard lock(mu_);
  refuse_ = count;
}

size_t FakeWsHub::open_count() const {
  std::lock_guard lock(mu_);
  return conns_.size();
}

void FakeWsHub::on_event(std::function<void(const WsEvent&)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

void FakeWsHub::report(const WsEvent& ev) {
  std::function<void(const WsEvent&)> observer;
  {
    std::lock_guard lock(mu_);
    observer = observer_;
  }
  if (observer) observer(ev);
}

bool FakeWsHub::write_frame(Conn& c, uint8_t opcode, std::string_view payload, bool then_shutdown) {
  std::string out;
  out += static_cast<char>(0x80 | opcode);
  // The length takes the shortest of three forms, high byte first: 125 fits in one byte, 300
  // becomes 126, 0x01, 0x2C, and 70000 becomes 127 plus eight bytes. The mask bit stays clear, as
  // server frames require.
  if (payload.size() < 126) {
    out += static_cast<char>(payload.size());
  } else if (payload.size() <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>((payload.size() >> 8) & 0xFF);
    out += static_cast<char>(payload.size() & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((payload.size() >> shift) & 0xFF);
  }
  out += payload;
  std::lock_guard lock(c.write_mu);
  // serve() sets ended under this same lock before its caller closes the descriptor, so a late
  // push cannot write to a reused number. Shutting down within the lock keeps other frames from
  // following a close frame.
  if (c.ended) return false;
  const bool sent = send_fully(c.fd, out);
  if (then_shutdown) ::shutdown(c.fd, SHUT_RDWR);
  return sent;
}

void FakeWsHub::push(const std::string& text) {
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lock(mu_);
    // Shared pointers are copied out so that slow socket writes happen without mu_ and a
    // connection that ends meanwhile stays valid.
    for (auto& [id, c] : conns_) conns.push_back(c);
  }
  for (auto& c : conns) write_frame(*c, 0x1, text);
}

void FakeWsHub::drop(bool abrupt) {
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, c] : conns_) conns.push_back(c);
  }
  for (auto& c : conns) {
    if (!abrupt) {
      write_frame(*c, 0x8, std::string("\x03\xE9", 2), true);  // 1001: going away
    } else {
      std::lock_guard lock(c->write_mu);
      if (!c->ended) ::shutdown(c->fd, SHUT_RDWR);
    }
  }
}

void FakeWsHub::serve(int fd, const std::string& target, const std::string& key, std::string rest) {
  bool refuse = false;
  {
    std::lock_guard lock(mu_);
    if (refuse_ > 0) {
      --refuse_;
      refuse = true;
    }
  }
  // A request without a key is refused as well, and uses up one of the pending refusals if there
  // are any.
  if (refuse || key.empty()) {
    send_fully(fd, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    report({WsEvent::Kind::Refused, 0, target, {}});
    return;
  }
  auto conn = std::make_shared<Conn>();
  conn->fd = fd;
  const std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: " + ws_accept_key(key) + "\r\n\r\n";
  uint64_t id;
  {
    std::lock_guard lock(mu_);
    id = next_conn_++;
    conns_[id] = conn;
  }
  {
    std::lock_guard lock(conn->write_mu);
    send_fully(fd, head);
  }
  report({WsEvent::Kind::Open, id, target, {}});

  std::string data = std::move(rest);
  char buf[8192];
  // Reads until data holds at least n bytes; any surplus stays there for the next frame.
  auto need = [&](size_t n) {
    while (data.size() < n) {
      const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      data.append(buf, static_cast<size_t>(got));
    }
    return true;
  };
  std::string message;
  for (;;) {
    if (!need(2)) break;
    const auto b0 = static_cast<uint8_t>(data[0]);
    const auto b1 = static_cast<uint8_t>(data[1]);
    // For example, 0x81 0x85 is a final text frame, masked, with 5 payload bytes: the mask ends at
    // offset 6 and the whole frame takes 11 bytes.
    const uint8_t opcode = b0 & 0x0F;
    const bool fin = (b0 & 0x80) != 0;
    const bool masked = (b1 & 0x80) != 0;
    uint64_t len = b1 & 0x7F;
    size_t at = 2;
    if (len == 126 || len == 127) {
      const size_t width = len == 126 ? 2 : 8;
      if (!need(at + width)) break;
      len = 0;
      for (size_t i = 0; i < width; ++i) len = (len << 8) | static_cast<uint8_t>(data[at + i]);
      at += width;
    }
    uint8_t mask[4] = {0, 0, 0, 0};
    if (masked) {
      if (!need(at + 4)) break;
      for (int i = 0; i < 4; ++i) mask[i] = static_cast<uint8_t>(data[at + i]);
      at += 4;
    }
    // The 64 MiB limit is tested first, so an absurd length neither overflows at + len nor makes
    // the loop buffer without end.
    if (len > (64u << 20) || !need(at + len)) break;
    std::string payload = data.substr(at, len);
    data.erase(0, at + len);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    if (opcode == 0x8) {
      // Echoes just the two-byte status code without the reason text; an empty close gets an empty
      // reply.
      write_frame(*conn, 0x8, payload.substr(0, 2));
      break;
    }
    if (opcode == 0x9) {
      write_frame(*conn, 0xA, payload);
      continue;
    }
    if (opcode == 0x1 || opcode == 0x2 || opcode == 0x0) {
      // Fragments gather until the final one: "He" then "llo" is reported as a single "Hello". A
      // ping in between leaves the gathered text alone.
      message += payload;
      if (!fin) continue;
      report({WsEvent::Kind::Frame, id, {}, std::move(message)});
      message.clear();
    }
  }
  {
    std::lock_guard lock(conn->write_mu);
    conn->ended = true;
  }
  {
    std::lock_guard lock(mu_);
    conns_.erase(id);
  }
  // Reported last, so an observer that hears of the close no longer finds this connection in
  // open_count().
  report({WsEvent::Kind::Close, id, {}, {}});
}

}  // namespace hvn::test
