// Preview panes' shared state, as the shell sees it.
#pragma once

#include <mutex>
#include <string_view>

namespace hvn {

class AppHandle;

struct PreviewManager {
  static constexpr std::string_view kStateName = "PreviewManager";
  std::mutex mu;
};

// Closes every pane's web view and empties the registry.
void close_all(PreviewManager& previews);
// Installs click-through and focus handling for the panes on the main thread.
void install_punch_through(AppHandle& app);

}  // namespace hvn
