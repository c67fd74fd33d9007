// A private tmux server per test: a temporary HOME and TMUX_TMPDIR, a resource directory whose
// tmux is the real one (or the fake), the shared state registered as the shell does, and a
// dispatcher over the real command rows. Teardown kills the server and checks that no child
// process is left behind.
#pragma once

#include "base/base64.h"
#include "base/json.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "terminal/commands.h"
#include "terminal/context.h"
#include "terminal/naming.h"
#include "terminal/tmux.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hvn::test {

// Sets (or unsets) an environment variable for the scope.
class EnvGuard {
 public:
  EnvGuard(const char* key, const char* value) : key_(key) {
    if (const char* old = std::getenv(key)) old_ = old;
    if (value) ::setenv(key, value, 1);
    else ::unsetenv(key);
  }
  ~EnvGuard() {
    if (old_) ::setenv(key_.c_str(), old_->c_str(), 1);
    else ::unsetenv(key_.c_str());
  }

 private:
  std::string key_;
  std::optional<std::string> old_;
};

// Pids of this process's children (zombies included).
inline std::vector<pid_t> child_pids() {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(d)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == self) {
      out.push_back(pid);
    }
  }
  ::closedir(d);
  return out;
}

// Polls `cond` every 20 ms until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class TerminalTest : public ::testing::Test {
 protected:
  // `tmux_program`: what the resource layout's tmux links to.
  explicit TerminalTest(std::filesystem::path tmux_program = "/usr/bin/tmux")
      : dispatcher_(make_dispatcher(app_, terminal_bodies())) {
    const auto tmux_dir = home_.root() / "res" / "daemon" / "tmux";
    std::filesystem::create_directories(tmux_dir / "bin");
    std::filesystem::create_symlink(tmux_program, tmux_dir / "bin" / "tmux");
    std::filesystem::create_symlink(std::filesystem::path(HVN_SOURCE_DIR) / "packaging/tmux/tmux.conf",
                                    tmux_dir / "tmux.conf");
    app_.set_resource_dir(home_.root() / "res");
    ctx_ = resolve_ctx(app_.resource_dir());
    app_.states().manage(std::make_shared<PtyManager>());
    app_.states().manage(std::make_shared<TmuxCtx>(ctx_));
  }

  void TearDown() override {
    tmux::run(ctx_, {"kill-server"});
    EXPECT_TRUE(mgr().threads->wait_idle(std::chrono::seconds(10))) << "view threads still running";
    EXPECT_TRUE(eventually([] { return child_pids().empty(); }, std::chrono::seconds(5)))
        << "child processes left behind";
  }

  PtyManager& mgr() { return *app_.states().try_get<PtyManager>(); }

  Reply call(const std::string& name, json args) { return dispatcher_.call(name, std::move(args)); }
  json value(const std::string& name, json args) {
    Reply r = call(name, std::move(args));
    EXPECT_TRUE(r.ok()) << name << ": " << r.text();
    return r.ok() ? json::parse(r.text()) : json();
  }

  // Runs tmux on the private server; the output, or "" when it failed.
  std::string tmux(std::vector<std::string> args) {
    auto r = tmux::run(ctx_, args);
    return r.ok() ? r.value() : std::string();
  }
  // The trimmed output of display-message for a session's window 0.
  std::string display(const std::string& session, const std::string& format) {
    std::string out = tmux({"display-message", "-p", "-t", window0_target(session), format});
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // A new terminal in the workspace folder `rel` (created first); its session name.
  std::string new_terminal(const std::string& rel, int64_t* tid = nullptr) {
    std::filesystem::create_directories(home_.home() / rel);
    json r = value("tmux_new_window", {{"localPath", rel}});
    if (tid) *tid = r.value("index", int64_t{0});
    return session_name(session_for(rel).ns, r.value("index", int64_t{0}));
  }
  // Types a command line into a session's shell.
  void type_line(const std::string& session, const std::string& line) {
    tmux({"send-keys", "-t", window0_target(session), "-l", line});
    tmux({"send-keys", "-t", window0_target(session), "Enter"});
  }

  // The decoded data chunks emitted for a pane, in order.
  std::vector<std::string> chunks(const std::string& pane) {
    std::vector<std::string> out;
    for (const auto& e : app_.events_named("pty://data")) {
      json p = json::parse(e.payload);
      if (p["paneId"] == pane) out.push_back(base64_decode(p["b64"].get<std::string>()).value_or("?"));
    }
    return out;
  }
  std::string stream(const std::string& pane) {
    std::string all;
    for (const auto& c : chunks(pane)) all += c;
    return all;
  }
  size_t exits(const std::string& pane) {
    size_t n = 0;
    for (const auto& e : app_.events_named("pty://exit")) n += json::parse(e.payload)["paneId"] == pane;
    return n;
  }

  TempHome home_;
  EnvGuard shell_{"SHELL", "/bin/bash"};  // the shells whose names the tests expect
  TestApp app_;
  Dispatcher dispatcher_;
  TmuxCtx ctx_;
};

}  // namespace hvn::test
