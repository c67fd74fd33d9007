/*
 * Launches a dbus-daemon on a configuration written to the given directory, reads the address it
 * prints and exports that to the process environment. The destructor puts the environment back
 * before it stops and reaps the daemon. The variable is process-wide, so overlapping instances
 * must be destroyed in reverse order of creation.
 */
#include "fake_notifications/private_bus.h"

#include "base/process.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace hvn::test {

PrivateBus::PrivateBus(const std::filesystem::path& dir) {
  const auto conf = dir / "bus.conf";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type>"
                         "<listen>unix:dir=" << dir.string() << "</listen>"
                         "<auth>EXTERNAL</auth>"
                         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  SpawnSpec spec;
  spec.program = "dbus-daemon";
  // Without forking, the spawned pid stays the daemon's own, which the later kill and wait rely
  // on.
  spec.args = {"--config-file=" + conf.string(), "--nofork", "--nopidfile", "--print-address=1"};
  spec.out = Stdio::Pipe;
  spec.err = Stdio::Null;  // it complains harmlessly about fd limits it may not raise
  Spawned child = spawn_process(spec);
  if (child.pid < 0) throw std::runtime_error("cannot start dbus-daemon");
  pid_ = child.pid;
  // The address comes as the first line on standard output.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    // The 200 ms wait lets the loop recheck its ten-second deadline while the daemon is silent.
    pollfd p{child.out.get(), POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(child.out.get(), buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  child.out.reset();
  // A throwing constructor skips the destructor, so the child is killed and reaped here.
  if (line.find('\n') == std::string::npos) {
    ::kill(pid_, SIGKILL);
    wait_pid(pid_);
    throw std::runtime_error("dbus-daemon gave no address");
  }
  address_ = line.substr(0, line.find('\n'));
  // Left empty when the variable was unset, so the destructor can tell unsetting from restoring an
  // empty value.
  if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_address_ = old;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateBus::~PrivateBus() {
  if (old_address_) ::setenv("DBUS_SESSION_BUS_ADDRESS", old_address_->c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::kill(pid_, SIGTERM);
  wait_pid(pid_);
}

}  // namespace hvn::test
