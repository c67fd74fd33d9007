// The process runner against real programs: how a bare name is found, and a child that must die
// with the process that started it.
#include "base/process.h"
#include "support/temp_home.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace hvn {
namespace {

namespace fs = std::filesystem;

void write_script(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  ::chmod(p.c_str(), 0755);
}

// A process that exists and has not ended (a zombie has).
bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool eventually(const std::function<bool()>& cond) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The current folder of this process for one scope.
class InFolder {
 public:
  explicit InFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(Process, ABareNameIsNeverFoundInTheCurrentFolder) {
  test::TempHome home;
  const fs::path dir = home.root() / "work";
  // `tmux` here and in `bin/` below it: both would be found through "." or a relative entry.
  write_script(dir / "tmux", "echo cwd > \"" + (home.root() / "ran").string() + "\"");
  write_script(dir / "bin" / "tmux", "echo bin > \"" + (home.root() / "ran").string() + "\"");
  const InFolder in(dir);
  for (const std::string path : {"", ":", ":/nonexistent", "/nonexistent:", ".", "bin", "bin:/nonexistent",
                                 "/nonexistent"}) {
    SCOPED_TRACE("PATH=" + path);
    SpawnSpec spec;
    spec.program = "tmux";
    spec.cwd = dir;
    spec.env = Env();
    spec.env->set("PATH", path);
    const RunResult r = run_process(spec);
    EXPECT_EQ(r.spawn_error, ENOENT);
    EXPECT_FALSE(fs::exists(home.root() / "ran"));
    fs::remove(home.root() / "ran");
  }
  // An absolute entry is used.
  SpawnSpec spec;
  spec.program = "tmux";
  spec.env = Env();
  spec.env->set("PATH", "bin:" + (dir / "bin").string());
  EXPECT_TRUE(run_process(spec).ok());
  std::ifstream ran(home.root() / "ran");
  std::string line;
  std::getline(ran, line);
  EXPECT_EQ(line, "bin");
}

// With HVN_PROCESS_CHILD set this binary is the parent process of the test below, before any
// test runs: it starts `sleep` from a thread that ends at once, prints "<pid> <running>", and
// waits to be killed.
[[maybe_unused]] const bool kAsChild = [] {
  if (!std::getenv("HVN_PROCESS_CHILD")) return false;
  pid_t sleeper = -1;
  std::thread([&] {
    SpawnSpec spec;
    spec.program = "/bin/sleep";
    spec.args = {"60"};
    spec.out = spec.err = Stdio::Inherit;
    spec.die_with_parent = true;
    sleeper = spawn_process(spec).pid;
  }).join();
  // The starting thread has ended; the sleeper must still run.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("%d %d\n", static_cast<int>(sleeper), running(sleeper) ? 1 : 0);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(60));
  std::_Exit(0);
}();

TEST(Process, AChildMarkedToDieWithItsParentOutlivesTheThreadButNotTheProcess) {
  test::TempHome home;
  SpawnSpec spec;
  spec.program = "/proc/self/exe";
  spec.env = Env::current();
  spec.env->set("HVN_PROCESS_CHILD", "1");
  spec.out = Stdio::Pipe;
  spec.err = Stdio::Inherit;
  Spawned parent = spawn_process(spec);
  ASSERT_GT(parent.pid, 0);
  std::string out;
  char buf[256];
  for (ssize_t n; out.find('\n') == std::string::npos && (n = ::read(parent.out.get(), buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<size_t>(n));
  }
  pid_t sleeper = -1;
  int alive = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "%d %d", &sleeper, &alive), 2) << out;
  EXPECT_EQ(alive, 1) << "the sleeper died with the thread that started it";
  ::kill(parent.pid, SIGKILL);
  wait_pid(parent.pid);
  EXPECT_TRUE(eventually([&] { return !running(sleeper); })) << "the sleeper outlived its parent";
  ::kill(sleeper, SIGKILL);
}

TEST(Process, AVariableKeptFromChildrenStaysWithThisProcessAlone) {
  ::setenv("HVN_TEST_KEPT", "1", 1);
  ::setenv("HVN_TEST_SHARED", "2", 1);
  Env::keep_from_children("HVN_TEST_KEPT");
  Env::keep_from_children("HVN_TEST_KEPT");
  EXPECT_STREQ(std::getenv("HVN_TEST_KEPT"), "1");
  const Env env = Env::current();
  EXPECT_EQ(env.get("HVN_TEST_KEPT"), std::nullopt);
  EXPECT_EQ(env.get("HVN_TEST_SHARED"), "2");
  EXPECT_EQ(Env::kept_from_children(), std::vector<std::string>{"HVN_TEST_KEPT"});
  // A child started with this process's environment has the one and not the other.
  SpawnSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "echo \"[${HVN_TEST_KEPT-}|${HVN_TEST_SHARED-}]\""};
  spec.out = Stdio::Pipe;
  Spawned child = spawn_process(spec);
  ASSERT_GT(child.pid, 0);
  std::string out;
  char buf[64];
  for (ssize_t n; (n = ::read(child.out.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  wait_pid(child.pid);
  EXPECT_EQ(out, "[|2]\n");
}

}  // namespace
}  // namespace hvn
