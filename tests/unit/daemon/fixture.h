// A test's world for the daemon link: its own HOME, a resource directory, the registered
// `Daemon`, the fake daemon's control files and a dispatcher over the real command rows.
#pragma once

#include "daemon/commands.h"
#include "daemon/daemon.h"
#include "daemon/ui_channel.h"
#include "support/daemon_fake.h"
#include "support/temp_home.h"
#include "support/test_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace hvn::test {

inline constexpr std::string_view kUnpairedStatus =
    R"({"paired":false,"running":false,"device_name":null,"server":null,"deviceId":null})";

// Sets (or with nullopt removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* key, std::optional<std::string> value) : key_(key) {
    if (const char* old = std::getenv(key)) old_ = old;
    if (value) ::setenv(key, value->c_str(), 1);
    else ::unsetenv(key);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(key_, old_->c_str(), 1);
    else ::unsetenv(key_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* key_;
  std::optional<std::string> old_;
};

// A process that exists and is not a zombie.
inline bool running_process(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class DaemonTest : public ::testing::Test {
 protected:
  DaemonTest() : fake_(home_.home()), dispatcher_(make_dispatcher(app_, daemon_bodies())) {
    resources_ = home_.root() / "res";
    fs::create_directories(resources_);
    app_.set_resource_dir(resources_);
    app_.states().manage(daemon_);
  }

  void TearDown() override {
    stop_and_wait(*daemon_);
    fake_.stop_run();
    // Every daemon process of this test is gone and reaped: no zombie, no orphan.
    for (const auto& e : fake_.log("invoke")) {
      const pid_t pid = e.at("pid").get<pid_t>();
      if (!fs::exists("/proc/" + std::to_string(pid))) continue;
      ADD_FAILURE() << "daemon process " << pid << " (" << e.at("sub") << ") was left behind";
      ::kill(pid, SIGKILL);  // so a failure does not leave it holding our output open
      wait_pid(pid);
    }
  }

  void paired(std::string_view extra = "") {
    fake_.config(std::string(R"({"deviceToken":"tok")") + std::string(extra) + "}");
  }

  Reply call(const std::string& name, json args = json::object()) {
    return dispatcher_.call(name, std::move(args));
  }

  // The fake's invocations of one sub-command.
  std::vector<json> invocations(std::string_view sub) const {
    std::vector<json> out;
    for (auto& e : fake_.log("invoke")) {
      if (e.at("sub") == sub) out.push_back(e);
    }
    return out;
  }

  size_t changed_events() const { return app_.events_named(kDaemonChanged).size(); }

  std::optional<pid_t> child() {
    std::lock_guard lock(daemon_->child_mu);
    return daemon_->child;
  }

  TempHome home_;
  TestApp app_;
  std::shared_ptr<Daemon> daemon_ = std::make_shared<Daemon>();
  FakeDaemon fake_;
  fs::path resources_;
  Dispatcher dispatcher_;
};

}  // namespace hvn::test
