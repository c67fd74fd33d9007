// The pseudo-terminal layer on its own: size, controlling terminal, input, resize, end and reap.
#include "fixture.h"
#include "terminal/pty.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace hvn {
namespace {

// Reads until `want` shows up in what was read (or the stream ends).
std::string read_until(int fd, const std::string& want, std::string& seen) {
  char buf[4096];
  while (seen.find(want) == std::string::npos) {
    const ssize_t n = pty::read_some(fd, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  return seen;
}

TEST(Pty, ChildOnTheSlaveSide) {
  auto pair = pty::open_pair(24, 80);
  ASSERT_TRUE(pair.ok()) << pair.error();
  pty::Command cmd;
  cmd.program = "sh";
  // The session id equals the pid (a new session) and the stat's tty is set (controlling terminal).
  cmd.args = {"-c",
              "stty size; read -r s < /proc/$$/stat; set -- ${s##*) }; echo \"sid=$4 tty=$5 pid=$$\"; "
              "read -r line; stty size; echo \"got:$line\"; exit 3"};
  cmd.cwd = "/";
  cmd.env = Env::current();
  auto child = pty::spawn(pair.value(), cmd);
  ASSERT_TRUE(child.ok()) << child.error();
  pair.value().slave.reset();
  const int fd = pair.value().master.get();

  std::string seen;
  read_until(fd, "pid=", seen);
  read_until(fd, "\n", seen);
  EXPECT_NE(seen.find("24 80"), std::string::npos) << seen;
  const std::string pid = std::to_string(child.value()->pid());
  EXPECT_NE(seen.find("sid=" + pid + " "), std::string::npos) << seen;
  EXPECT_EQ(seen.find("tty=0 "), std::string::npos) << seen;

  ASSERT_EQ(pty::resize(fd, 30, 100), "");
  ASSERT_EQ(pty::write_all(fd, "hi 한글\n"), "");
  read_until(fd, "got:hi 한글", seen);
  EXPECT_NE(seen.find("30 100"), std::string::npos) << seen;

  std::string rest;
  read_until(fd, "\x01never", rest);  // to the end of the stream
  const int status = child.value()->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
  EXPECT_TRUE(child.value()->reaped());
  EXPECT_FALSE(child.value()->kill(SIGKILL));  // a reaped pid is never signalled
  EXPECT_TRUE(test::child_pids().empty());
}

TEST(Pty, SpawnFailures) {
  auto pair = pty::open_pair(24, 80);
  ASSERT_TRUE(pair.ok());
  pty::Command cmd;
  cmd.program = "/nonexistent/prog";
  cmd.env = Env::current();
  auto missing = pty::spawn(pair.value(), cmd);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  cmd.program = "sh";
  cmd.cwd = "/nonexistent/dir";
  EXPECT_FALSE(pty::spawn(pair.value(), cmd).ok());
  EXPECT_TRUE(test::child_pids().empty());
}

}  // namespace
}  // namespace hvn
