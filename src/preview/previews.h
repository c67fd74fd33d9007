// Preview panes' shared state: the registry of panes by id, as the shell and the commands see it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace hvn {

class AppHandle;

namespace preview {
struct Pane;
}

struct PreviewManager {
  static constexpr std::string_view kStateName = "PreviewManager";
  PreviewManager();
  ~PreviewManager();
  std::mutex mu;  // taken before any other lock of the panes
  std::map<std::string, std::unique_ptr<preview::Pane>, std::less<>> panes;
};

// Closes every pane's web view and empties the registry (main thread, at exit).
void close_all(PreviewManager& previews);
// Installs click-through and focus handling for the panes on the main thread.
void install_punch_through(AppHandle& app);

}  // namespace hvn
