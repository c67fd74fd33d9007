// The fake backend's WebSocket endpoints (RFC 6455, text frames). An upgrade request for a path
// registered with `endpoint` is taken over: the hub answers the handshake (or refuses it when
// told to), reports each text frame the client sends, and lets the test push frames to the open
// connections and drop them, cleanly or abruptly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace hvn::test {

struct WsEvent {
  enum class Kind { Open, Refused, Frame, Close };
  Kind kind;
  uint64_t conn = 0;   // 0 for a refused upgrade
  std::string target;  // request target of the upgrade (open and refused)
  std::string text;    // a frame's text
};

class FakeWsHub {
 public:
  void endpoint(std::string path);
  bool handles(const std::string& path) const;

  // The next `count` upgrades are answered 503 and closed.
  void refuse_next(int count);
  // A text frame to every open connection.
  void push(const std::string& text);
  // Ends every open connection: with a close frame (code 1001), or by shutting the socket down.
  void drop(bool abrupt);
  size_t open_count() const;

  // Called on connection threads with every event.
  void on_event(std::function<void(const WsEvent&)> observer);

  // Serves one upgrade request on `fd` until either side ends it. `key` is the request's
  // Sec-WebSocket-Key, `rest` the bytes read after the request head.
  void serve(int fd, const std::string& target, const std::string& key, std::string rest);

 private:
  struct Conn {
    int fd;
    std::mutex write_mu;
    bool ended = false;  // under write_mu: the descriptor may be closed from here on
  };
  void report(const WsEvent& ev);
  static bool write_frame(Conn& c, uint8_t opcode, std::string_view payload, bool then_shutdown = false);

  mutable std::mutex mu_;
  std::set<std::string> paths_;
  int refuse_ = 0;
  uint64_t next_conn_ = 1;
  std::map<uint64_t, std::shared_ptr<Conn>> conns_;
  std::function<void(const WsEvent&)> observer_;
};

// Writes all of `data` to a socket; false when it could not.
bool send_fully(int fd, std::string_view data);

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
std::string ws_accept_key(std::string_view key);

}  // namespace hvn::test
