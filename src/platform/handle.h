// The narrow face of the desktop layer that the subsystems use: events, shared state, the
// resource directory, main-thread posting and exit. No GTK or WebKit types here.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace hvn {

// One value per type, registered in order; lookups never create anything.
// A state type names itself with `static constexpr std::string_view kStateName`.
class StateRegistry {
 public:
  // Registers `value` for T; false (and nothing changes) when T is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mu_);
    for (const auto& e : entries_) {
      if (e.type == std::type_index(typeid(T))) return false;
    }
    entries_.push_back({std::type_index(typeid(T)), std::string(T::kStateName), std::move(value)});
    return true;
  }

  // The registered value, or nullptr when T is not registered.
  template <class T>
  T* try_get() const {
    std::shared_lock lock(mu_);
    for (const auto& e : entries_) {
      if (e.type == std::type_index(typeid(T))) return static_cast<T*>(e.value.get());
    }
    return nullptr;
  }

  bool has(std::string_view name) const {
    std::shared_lock lock(mu_);
    for (const auto& e : entries_) {
      if (e.name == name) return true;
    }
    return false;
  }

  // Names in registration order.
  std::vector<std::string> names() const {
    std::shared_lock lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.name);
    return out;
  }

 private:
  struct Entry {
    std::type_index type;
    std::string name;
    std::shared_ptr<void> value;
  };
  mutable std::shared_mutex mu_;
  std::vector<Entry> entries_;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event with a JSON text payload to every app window (`main`, `dt-*`). Callable from
  // any thread; events arrive in the order they were emitted. Never fails its caller.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // The same, but a producer that can wait (a reader thread) waits here while the event queue
  // is full instead of growing it without limit.
  virtual void emit_waiting(std::string_view event, std::string payload_json) {
    emit(event, std::move(payload_json));
  }

  virtual StateRegistry& states() = 0;

  // The resource directory (`lib/halvane` beside `bin/`).
  virtual std::filesystem::path resource_dir() const = 0;
  // The application's version text ("0.1.422").
  virtual std::string version() const = 0;

  // Runs `fn` on the main thread; false when the event loop no longer accepts work.
  virtual bool post_main(std::function<void()> fn) = 0;

  // Asks the event loop to end: without a code as when the last window went away, with a code as
  // the program's own exit. May be called from any thread.
  virtual void request_exit(std::optional<int> code) = 0;
  // Exit, and start the program again after the exit clean-up.
  virtual void request_restart() = 0;

  // Shows, unminimises and focuses the main window (or only unhides the app without one).
  // Callable from any thread.
  virtual void show_main_window() = 0;

  // Extra windows of the app beside the main one, each on a page of the asset table and given the
  // page bridge as the main window's page is, or only a relay. Main thread only. A handle without
  // windows (a test's) has none of them.
  // A relay instead of the whole bridge: the window's page is served from another host of the
  // app's scheme (an origin apart from the app's pages), calls no command, emits only the event
  // `emits` and hears only the event `hears`.
  struct Relay {
    std::string host;
    std::string emits;
    std::string hears;
  };
  struct ExtraWindow {
    std::string label;
    std::string title;
    std::string page;  // a page of the asset table, with its query ("tools.html?x=1")
    int width = 800, height = 600;  // inner size in logical pixels
    std::optional<Relay> relay{};
  };
  // Creates the window; `on_destroyed` runs on the main thread once it is gone, however it went.
  // Answers an empty text, or why the window could not be created.
  virtual std::string open_window(const ExtraWindow& spec, std::function<void()> on_destroyed) {
    (void)spec;
    (void)on_destroyed;
    return "windows are not available";
  }
  // Brings the window to the front with keyboard focus; false when no window has the label.
  virtual bool focus_window(std::string_view label) {
    (void)label;
    return false;
  }
  // Asks the window to close as its close button does; false when no window has the label.
  virtual bool close_window(std::string_view label) {
    (void)label;
    return false;
  }
};

}  // namespace hvn
