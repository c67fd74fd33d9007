// The updater's shared state and the install-state reconciliation run at set-up.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace hvn {

struct PendingUpdate {
  static constexpr std::string_view kStateName = "PendingUpdate";
  std::mutex mu;
};

void reconcile_app_install(const std::string& version);

}  // namespace hvn
