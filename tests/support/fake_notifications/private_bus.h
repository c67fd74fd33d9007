// A private D-Bus session bus for one test: its own dbus-daemon (no activatable services), with
// DBUS_SESSION_BUS_ADDRESS pointing at it while the object lives. The daemon is killed and
// reaped on destruction.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace hvn::test {

class PrivateBus {
 public:
  // `dir`: an existing scratch directory for the bus's configuration and socket.
  explicit PrivateBus(const std::filesystem::path& dir);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
  std::optional<std::string> old_address_;
};

}  // namespace hvn::test
