/*
 * Plays an HTTP server on a loopback port from answers a test scripts. One thread accepts
 * connections and starts a worker for each; the worker reads one request, then relays it through a
 * tunnel, hands it to the WebSocket hub or answers it from the routes, in that order of
 * preference. The mutex mu_ guards routes, recorded requests, open descriptors and the stop flag,
 * while handlers and observers run without it. The destructor wakes blocked threads before joining
 * them.
 */
#include "fake_backend/fake_backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace hvn::test {

namespace {

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}

}  // namespace

FakeResponse FakeResponse::raw(int status, std::string body) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

FakeResponse FakeResponse::json(int status, std::string body) {
  FakeResponse r = raw(status, std::move(body));
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

FakeResponse FakeResponse::redirect(int status, std::string location) {
  FakeResponse r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

FakeBackend::FakeBackend() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname then writes the choice back into addr,
  // where port_ is read from.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("fake backend: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeBackend::~FakeBackend() {
  {
    // Set under mu_, so a socket about to be listed is either in open_fds_ already and shut down
    // here, or its thread sees stopping_ and gives up. The shutdown makes blocked socket calls
    // return but leaves closing to the owning worker.
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_cv_.notify_all();
  (void)!::write(wake_[1], "x", 1);
  // The acceptor is the thread that appends to workers_, so only after this join can the vector be
  // walked without the lock.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& t : workers_) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string FakeBackend::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeBackend::route(std::string method, std::string path, FakeResponse response) {
  std::lock_guard lock(mu_);
  // Removes only an entry with the same method text, so a "*" entry and a "GET" entry for one path
  // coexist and answer_for picks between them.
  std::erase_if(routes_, [&](const Route& r) { return r.method == method && r.path == path; });
  routes_.push_back({std::move(method), std::move(path), std::move(response), nullptr});
}

void FakeBackend::handle(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mu_);
  std::erase_if(routes_, [&](const Route& r) { return r.method == method && r.path == path; });
  routes_.push_back({std::move(method), std::move(path), FakeResponse{}, std::move(handler)});
}

void FakeBackend::tunnel(std::string prefix, uint16_t port) {
  std::lock_guard lock(mu_);
  std::erase_if(tunnels_, [&](const auto& t) { return t.first == prefix; });
  tunnels_.emplace_back(std::move(prefix), port);
}

std::optional<uint16_t> FakeBackend::tunnel_for(const std::string& path) const {
  std::lock_guard lock(mu_);
  for (const auto& [prefix, port] : tunnels_) {
    // A plain text prefix: "/ws" matches "/ws/1" and also "/wsx". Among several matches the one
    // earliest in the list wins.
    if (path.compare(0, prefix.size(), prefix) == 0) return port;
  }
  return std::nullopt;
}

void FakeBackend::carry(int fd, uint16_t port, const std::string& head) {
  const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (peer < 0 || ::connect(peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !send_fully(peer, head)) {
    if (peer >= 0) ::close(peer);
    send_fully(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(peer);
      return;
    }
    open_fds_.push_back(peer);
  }
  char buf[16384];
  for (bool open = true; open;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {peer, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2 && open; ++i) {
      if (!fds[i].revents) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      // Testing n > 0 first keeps a negative count out of the cast. End of stream, a read error or
      // a failed send on either side ends both directions; 1 - i is the opposite side.
      open = n > 0 && send_fully(fds[1 - i].fd, std::string_view(buf, static_cast<size_t>(n)));
    }
  }
  std::lock_guard lock(mu_);
  // Unlisted and closed under one lock, or the destructor could shut down a descriptor number that
  // has been reused.
  std::erase(open_fds_, peer);
  ::shutdown(fd, SHUT_RDWR);
  ::close(peer);
}

void FakeBackend::on_request(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

size_t FakeBackend::count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

void FakeBackend::clear_requests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

FakeResponse FakeBackend::answer_for(const RecordedRequest& req) const {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    const std::string path = req.path();
    // Searched from the newest entry back, so the later match wins: with "GET" set first and "*"
    // second for one path, a GET receives the "*" answer.
    auto it = std::find_if(routes_.rbegin(), routes_.rend(), [&](const Route& r) {
      return r.path == path && (r.method == "*" || r.method == req.method);
    });
    if (it == routes_.rend()) return FakeResponse::json(404, R"({"message":"no route"})");
    if (!it->handler) return it->response;
    handler = it->handler;
  }
  // Outside the lock: a handler keeps its own state and may take its time.
  return handler(req);
}

bool FakeBackend::sleep_unless_stopping(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // True once the full delay has passed, false as soon as the server stops. A zero delay just
  // reads the flag, which the streaming loop relies on.
  return !stop_cv_.wait_for(lock, d, [this] { return stopping_; });
}

void FakeBackend::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

// Stores the request before telling the observer, and calls a copy of it outside the lock, so the
// observer may use requests() or route() without deadlocking.
void FakeBackend::record(const RecordedRequest& req) {
  std::function<void(const RecordedRequest&)> observer;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    observer = observer_;
  }
  if (observer) observer(req);
}

void FakeBackend::serve(int fd) {
  auto finish = [&] {
    std::lock_guard lock(mu_);
    std::erase(open_fds_, fd);
    ::close(fd);
  };
  std::string data;
  char buf[8192];
  auto fill = [&]() {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
    return true;
  };
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return finish();
  }
  RecordedRequest req;
  const std::string head = data.substr(0, head_end);
  data.erase(0, head_end + 4);
  size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  // The first and last spaces frame the target: in "GET /a?b=1 HTTP/1.1" they sit at 3 and 10,
  // leaving the six characters "/a?b=1". With fewer than two spaces the connection closes
  // unanswered.
  const auto sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return finish();
  req.method = request_line.substr(0, sp1);
  req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  // The head was cut before its closing blank line, so the last header finds no CRLF, runs to the
  // end of the text and stops the loop. A repeated header keeps its last value.
  while (line_end != std::string::npos) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = lower(line.substr(0, colon));
    const std::string value = trim(line.substr(colon + 1));
    if (name == "authorization") req.authorization = value;
    else if (name == "content-type") req.content_type = value;
    else if (name == "expect") req.expect = value;
    else if (name == "content-length") req.content_length = value;
    else if (name == "accept") req.accept = value;
    else if (name == "user-agent") req.user_agent = value;
    else if (name == "upgrade") req.upgrade = value;
    else if (name == "sec-websocket-key") req.ws_key = value;
  }
  // A client that sends this header may hold back its body until the interim answer arrives, so it
  // has to precede the wait for the body.
  if (req.expect && lower(*req.expect) == "100-continue") send_fully(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  const size_t length = req.content_length ? std::strtoull(req.content_length->c_str(), nullptr, 10) : 0;
  while (data.size() < length) {
    if (!fill()) return finish();
  }
  req.body = data.substr(0, length);

  if (req.upgrade && lower(*req.upgrade) == "websocket") {
    if (const auto port = tunnel_for(req.path())) {
      record(req);
      // The peer gets the blank line back after the head, then whatever was already read past it,
      // which can include early frames.
      carry(fd, *port, head + "\r\n\r\n" + data);
      return finish();
    }
  }
  if (req.upgrade && lower(*req.upgrade) == "websocket" && ws_.handles(req.path())) {
    record(req);
    ws_.serve(fd, req.target, req.ws_key.value_or(""), data.substr(length));
    return finish();
  }
  // Answered before it is recorded: a handler does not find its own request in requests(), and
  // once a request shows up there its handler has returned. The delay follows the recording, so a
  // test can see a request still waiting.
  const FakeResponse resp = answer_for(req);
  record(req);
  if (resp.delay.count() > 0 && !sleep_unless_stopping(resp.delay)) return finish();
  std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason(resp.status) + "\r\n";
  for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
  if (resp.content_length) out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (resp.stall_after) {
    // With content_length on, the header has announced the full size: for a body of 10 and
    // stall_after 4, the client is promised 10 bytes, gets 4 and keeps waiting.
    out.append(resp.body, 0, std::min(*resp.stall_after, resp.body.size()));
    send_fully(fd, out);
    sleep_unless_stopping(std::chrono::hours(1));
    return finish();
  }
  out += resp.body;
  bool sending = send_fully(fd, out);
  while (sending && resp.stream) {
    auto piece = resp.stream();
    // Checking for a stop between pieces lets the destructor end a stream that has no end of its
    // own.
    sending = piece && sleep_unless_stopping(std::chrono::milliseconds(0)) && send_fully(fd, *piece);
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read the answer to its end before the socket goes away.
  while (fill()) {
  }
  finish();
}

}  // namespace hvn::test
