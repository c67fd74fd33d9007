// The desktop layer: the application object on GTK and WebKitGTK, its windows by label, the
// page bridge, events, the asset scheme, exit and restart. It knows nothing of what the
// commands do; the shell installs its hooks and the dispatcher.
#pragma once

#include "base/json.h"
#include "platform/handle.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvn::platform {

struct WindowSpec {
  std::string label;
  std::string title;
  std::string page;  // a page of the asset table ("index.html")
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool centered = true;
  std::optional<AppHandle::Relay> relay{};  // see AppHandle::ExtraWindow
};

// What the asset scheme serves for a request path; false with `error` when nothing is found.
using AssetResolver =
    std::function<bool(std::string_view path, std::string& bytes, std::string& mime, std::string& error)>;

struct Options {
  std::string app_id;
  std::string product_name;
  std::string version;
  std::string scheme = "halvane";  // pages load from <scheme>://app/<page>
  // Other hosts of the scheme, each its own origin, for the pages of windows with only a relay
  // (AppHandle::Relay); the main window's pages may hold them in frames.
  std::vector<std::string> relay_hosts;
  WindowSpec main_window;
  AssetResolver assets;
  // Which desktop-layer operations a window's pages may use ("event.emit", "window.hide", ...).
  std::function<bool(std::string_view window_label, std::string_view op)> op_allowed;
  bool automation = false;  // let WebKitWebDriver drive the main view
  // Whether pages can dictate, asked as each window is made; the bridge tells its pages
  // (`dictation.available`). Unset: they cannot.
  std::function<bool()> dictation;
};

// A reply going back to a page: a JSON value's text, or an error text.
struct PageReply {
  bool ok;
  std::string text;
};
using PageResponder = std::function<void(PageReply)>;  // callable once, from any thread

// A page's call of an application command. Returns false when no command has the name (the
// page then gets "Command <name> not found").
using InvokeHandler = std::function<bool(const std::string& window_label, const std::string& cmd,
                                         json args, bool bytes_payload, PageResponder respond)>;
// A desktop-layer operation added by the shell (dialogs, opener, notifications, ...).
using OpHandler = std::function<void(const std::string& window_label, const json& args, PageResponder respond)>;

enum class RunEventKind { Reopen, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind;
  std::optional<int> exit_code;  // ExitRequested only
  bool prevent_exit = false;     // set by the handler to keep an ExitRequested from proceeding
};

enum class WindowEventKind {
  CloseRequested, Focused, Unfocused, Destroyed,
  // A drag carrying files over the window's main view: entered (with the paths), moved, left
  // without a drop, dropped (with the paths).
  DragEnter, DragOver, DragLeave, DragDrop,
};
struct WindowEvent {
  WindowEventKind kind;
  std::string label;
  bool prevent_close = false;  // CloseRequested: keep the window
  // Drag kinds: the files as local paths (raw bytes; enter and drop), and the pointer in physical
  // pixels from the top-left of the window's content (enter, over, drop).
  std::vector<std::string> paths{};
  double x = 0, y = 0;
};

class App final : public AppHandle {
 public:
  explicit App(Options options);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Hooks; install before run().
  void on_invoke(InvokeHandler handler);
  void on_op(std::string op, OpHandler handler);
  // Runs once on the main thread after the main window exists; a non-empty result is fatal.
  void on_setup(std::function<std::string()> hook);
  void on_run_event(std::function<void(RunEvent&)> handler);
  void on_window_event(std::function<void(WindowEvent&)> handler);
  // Arguments of a later launch, forwarded by the single-instance machinery (main thread).
  void on_remote_command_line(std::function<void(const std::vector<std::string>&)> handler);

  // Runs the event loop; returns the process exit code. Re-executes the program instead of
  // returning when a restart was requested.
  int run(int argc, char** argv);

  // AppHandle
  void emit(std::string_view event, std::string payload_json) override;
  void emit_waiting(std::string_view event, std::string payload_json) override;
  StateRegistry& states() override;
  std::filesystem::path resource_dir() const override;
  std::string version() const override;
  bool post_main(std::function<void()> fn) override;
  void request_exit(std::optional<int> code) override;
  void request_restart() override;
  void show_main_window() override;
  std::string open_window(const ExtraWindow& spec, std::function<void()> on_destroyed) override;
  bool focus_window(std::string_view label) override;
  bool close_window(std::string_view label) override;

  // Hides every visible window of the app, remembering them for unhide_app (the application
  // menu's Hide; a close of the main window). Main thread.
  void hide_app();
  // Shows again the windows that hide_app hid. Main thread.
  void unhide_app();
  // The system's quit: the Exit run event without an exit request, so nothing can hold it.
  // Callable from any thread.
  void quit_now();
  // The GtkApplication (GtkApplication*); valid once run() has started. Main thread.
  void* native_app() const;

  // Sends an event to one window only.
  void emit_to(std::string_view label, std::string_view event, std::string payload_json);
  // Native handles for widget-level code (GtkWindow*, WebKitWebView*, GtkOverlay*); main thread.
  void* native_window(std::string_view label) const;
  void* native_view(std::string_view label) const;
  void* native_overlay(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  // Paints the window's base layer, which shows wherever the views above it draw nothing, in an
  // opaque colour; false when no window has the label. Main thread.
  bool set_window_background(std::string_view label, double r, double g, double b);
  // Reports file drags over `widget` (GtkWidget*, a view placed inside the window `label`) as that
  // window's own drag events, with positions measured from the window's main view. Main thread.
  void add_file_drag_area(void* widget, std::string_view label);
  // Brings the page of `view` (a WebKitWebView* placed in one of the windows) back through
  // `reload` when its web process ends, at most three times a minute (a page that keeps ending
  // its process stays down); `what` names the page in the log. Main thread.
  void reload_when_web_process_ends(void* view, std::string what, std::function<void()> reload);
  // The scheme URL of a page ("halvane://app/index.html").
  std::string page_url(std::string_view page) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The resource directory for an executable at `exe`: `<exe dir>/../lib/halvane`.
std::filesystem::path resource_dir_for(const std::filesystem::path& exe);

}  // namespace hvn::platform
