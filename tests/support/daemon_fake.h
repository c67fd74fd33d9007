// Test helpers around the fake daemon (tests/support/fake_daemon/index.js): a resource directory
// whose daemon is the fake, its script and log, its control socket, and a `run` process started
// directly by a test.
#pragma once

#include "base/base64.h"
#include "base/json.h"
#include "base/process.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef HVN_SOURCE_DIR
#error "HVN_SOURCE_DIR must name the source tree"
#endif

namespace hvn::test {

namespace fs = std::filesystem;

inline fs::path fake_daemon_script() {
  return fs::path(HVN_SOURCE_DIR) / "tests/support/fake_daemon/index.js";
}

inline fs::path system_node() {
  for (const char* p : {"/usr/bin/node", "/usr/local/bin/node", "/usr/bin/nodejs"}) {
    if (fs::exists(p)) return p;
  }
  return "/usr/bin/node";
}

inline constexpr std::string_view kEntryScript = "app/node_modules/@halvane/daemon/index.js";

// What to lay out under <resources>/<candidate>/.
struct FakeLayout {
  std::string candidate = "daemon";
  bool node = true, script = true;
  bool tmux = false, lume = false, h264pipe = false;
};

// Lays out the daemon files under `resources` (created when missing); returns the daemon dir.
inline fs::path lay_out_daemon(const fs::path& resources, const FakeLayout& l = {}) {
  const fs::path d = resources / l.candidate;
  fs::create_directories(d);
  if (l.node) fs::create_symlink(system_node(), d / "node");
  if (l.script) {
    fs::create_directories((d / kEntryScript).parent_path());
    fs::create_symlink(fake_daemon_script(), d / kEntryScript);
  }
  auto touch = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "";
  };
  if (l.tmux) touch(d / "tmux/bin/tmux");
  if (l.lume) touch(d / "lume/lume");
  if (l.h264pipe) touch(d / "h264pipe");
  return d;
}

inline void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls `pred` every 20 ms until it holds or `timeout` passed.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline bool pid_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// One line to a unix socket and the one line back ("" when nothing came).
inline std::string unix_exchange(const fs::path& path, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// The fake's control directory, script and log under one HOME.
class FakeDaemon {
 public:
  explicit FakeDaemon(const fs::path& home) : home_(home), dir_(home / ".fake-daemon") {
    fs::create_directories(dir_);
  }
  ~FakeDaemon() { stop_run(); }
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  const fs::path& dir() const { return dir_; }
  fs::path socket_path() const { return home_ / ".halvane/hvn.sock"; }
  fs::path config_path() const { return home_ / ".halvane/daemon.json"; }

  void script(const json& s) const { write_text(dir_ / "script.json", to_text(s)); }
  void config(std::string_view text) const { write_text(config_path(), text); }

  // The log's entries, optionally only those of one kind.
  std::vector<json> log(std::string_view ev = {}) const {
    std::vector<json> out;
    std::istringstream in(read_text(dir_ / "log.jsonl"));
    for (std::string line; std::getline(in, line);) {
      auto v = json::parse(line, nullptr, false);
      if (v.is_discarded()) continue;
      if (ev.empty() || v.value("ev", "") == ev) out.push_back(std::move(v));
    }
    return out;
  }
  // The raw bytes of a logged request, attach or frame.
  static std::string raw(const json& entry) {
    return base64_decode(entry.at("raw").get<std::string>()).value_or("");
  }
  std::vector<std::string> raws(std::string_view ev) const {
    std::vector<std::string> out;
    for (const auto& e : log(ev)) out.push_back(raw(e));
    return out;
  }
  void clear_log() const { fs::remove(dir_ / "log.jsonl"); }

  // Sends one control message to the serving fake.
  json control(const json& msg) const {
    auto v = json::parse(unix_exchange(dir_ / "control.sock", to_text(msg) + "\n"), nullptr, false);
    return v.is_discarded() ? json() : v;
  }
  json push(std::string_view bytes) const {
    return control({{"op", "push"}, {"b64", base64_encode(bytes)}});
  }
  // The ids of the attached UI connections.
  std::vector<int> ui_conns() const {
    auto s = control({{"op", "status"}});
    return s.is_object() ? s.value("ui", std::vector<int>{}) : std::vector<int>{};
  }

  // Starts `run` as the test's own child (not through the app) and, with `wait`, waits until it
  // serves (a fake that cannot write its log never says so).
  void start_run(bool wait = true, std::optional<Env> env = std::nullopt) {
    SpawnSpec spec;
    spec.program = system_node().string();
    spec.args = {fake_daemon_script().string(), "run"};
    spec.env = std::move(env);
    spec.in = Stdio::Null;
    spec.out = spec.err = Stdio::Inherit;
    const size_t before = log("listening").size();
    run_pid_ = spawn_process(spec).pid;
    if (wait) eventually([&] { return log("listening").size() > before; });
  }
  pid_t run_pid() const { return run_pid_; }
  void stop_run() {
    if (run_pid_ > 0) {
      ::kill(run_pid_, SIGKILL);
      wait_pid(run_pid_);
      run_pid_ = -1;
    }
  }

 private:
  fs::path home_, dir_;
  pid_t run_pid_ = -1;
};

}  // namespace hvn::test
