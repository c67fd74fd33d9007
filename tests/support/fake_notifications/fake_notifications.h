// A fake `org.freedesktop.Notifications` service on a given bus: records every Notify call and
// answers it with a fresh id; GetCapabilities (the capabilities it was given) and
// GetServerInformation answer too.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hvn::test {

struct ReceivedNotification {
  std::string app_name, summary, body;
  std::map<std::string, std::string> hints;  // name → the value in GVariant text form
};

class FakeNotifications {
 public:
  // Connects to `bus_address` and owns the service name before returning.
  explicit FakeNotifications(const std::string& bus_address,
                             std::vector<std::string> capabilities = {"body", "sound"});
  ~FakeNotifications();
  FakeNotifications(const FakeNotifications&) = delete;
  FakeNotifications& operator=(const FakeNotifications&) = delete;

  std::vector<ReceivedNotification> received() const;
  const std::vector<std::string>& capabilities() const { return capabilities_; }

  // Internal: records one call (from the service thread).
  void record(ReceivedNotification n);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  mutable std::mutex mu_;
  std::vector<ReceivedNotification> received_;
  const std::vector<std::string> capabilities_;
};

}  // namespace hvn::test
