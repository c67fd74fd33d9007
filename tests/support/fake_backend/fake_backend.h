// A scriptable HTTP/1.1 server on 127.0.0.1 standing in for the service's backend in tests.
// It records every request as received (method, raw target, the headers the tests look at, raw
// body) and answers scripted responses: any status, headers and raw body (empty and non-JSON
// included), after an optional delay. One request per connection.
#pragma once

#include "fake_backend/fake_ws.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hvn::test {

struct FakeResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  // Sent with a Content-Length header; without one the body ends when the connection closes.
  bool content_length = true;
  // Sends this many bytes of the body, then nothing more until the server stops.
  std::optional<size_t> stall_after;
  // After `body`, sends the pieces this answers, each as it comes, until it answers nullopt, the
  // client goes away or the server stops (an endless or a trickling body).
  std::function<std::optional<std::string>()> stream;

  // A body sent without a content type.
  static FakeResponse raw(int status, std::string body);
  // A body sent with Content-Type: application/json.
  static FakeResponse json(int status, std::string body);
  // A redirect to `location` (absolute or relative).
  static FakeResponse redirect(int status, std::string location);
};

struct RecordedRequest {
  std::string method;
  std::string target;  // raw path and query, as on the request line
  std::optional<std::string> authorization, content_type, expect, content_length, accept, user_agent;
  std::optional<std::string> upgrade, ws_key;  // Upgrade and Sec-WebSocket-Key
  std::string body;

  std::string path() const { return target.substr(0, target.find('?')); }
  std::string query() const {
    auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
  }
};

class FakeBackend {
 public:
  FakeBackend();  // listens on 127.0.0.1 with a port of the system's choice
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  uint16_t port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"

  // Answers requests for `path` (the target before "?") with `method` ("*": any method).
  // A later route for the same method and path replaces the earlier one. Unrouted requests get
  // 404 {"message":"no route"}.
  void route(std::string method, std::string path, FakeResponse response);

  // Answers requests for `path` with `method` by calling `handler` (on a connection thread) with
  // the recorded request; for peers whose answers depend on earlier requests. Replaces a route
  // or handler for the same method and path.
  using Handler = std::function<FakeResponse(const RecordedRequest&)>;
  void handle(std::string method, std::string path, Handler handler);

  // Called (on a connection thread) with each request as it is recorded.
  void on_request(std::function<void(const RecordedRequest&)> observer);

  // WebSocket endpoints: an upgrade request for one of its paths is recorded like any request
  // and then served by the hub instead of a route.
  FakeWsHub& websockets() { return ws_; }

  // Upgrade requests whose path begins with `prefix` are recorded like any request and then
  // carried byte for byte, request head included, to the server on 127.0.0.1:`port` and back
  // until either side ends the connection (a relay to a peer that speaks WebSocket itself). A
  // peer that cannot be reached answers 502.
  void tunnel(std::string prefix, uint16_t port);

  std::vector<RecordedRequest> requests() const;
  size_t count() const;
  void clear_requests();

 private:
  struct Route {
    std::string method, path;
    FakeResponse response;
    Handler handler;  // when set, answers in place of `response`
  };
  void accept_loop();
  void serve(int fd);
  std::optional<uint16_t> tunnel_for(const std::string& path) const;
  void carry(int fd, uint16_t port, const std::string& head);
  void record(const RecordedRequest& req);
  FakeResponse answer_for(const RecordedRequest& req) const;
  bool sleep_unless_stopping(std::chrono::milliseconds d);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::vector<Route> routes_;
  std::vector<std::pair<std::string, uint16_t>> tunnels_;  // path prefix, peer port
  FakeWsHub ws_;
  std::vector<RecordedRequest> requests_;
  std::function<void(const RecordedRequest&)> observer_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace hvn::test
