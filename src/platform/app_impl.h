// Private to the desktop layer: the application's state shared by app.cpp (lifecycle),
// app_windows.cpp, app_bridge.cpp, app_events.cpp and app_scheme.cpp.
#pragma once

#include "platform/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

// A lambda as a signal handler (commas inside it would split G_CALLBACK's argument).
#define HVN_CB(...) reinterpret_cast<GCallback>(__VA_ARGS__)

namespace hvn::platform {

struct Window {
  std::string label;
  std::string page;  // the app page the window shows, and returns to when it leaves the scheme
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  GtkWidget* base = nullptr;
  WebKitWebView* view = nullptr;
  std::string token;
  GdkRGBA bg{0, 0, 0, 0};
  bool bg_set = false;
  std::function<void()> on_destroyed;  // an extra window's owner learns of its end
  std::optional<AppHandle::Relay> relay;  // set: the page has only this relay, on the relay's host

  // The host of the app's scheme the window's page is served from.
  std::string_view host() const { return relay ? std::string_view(relay->host) : std::string_view("app"); }
};

struct QueuedEvent {
  std::string target;  // empty: every app window
  std::string name;
  std::string payload;
};

struct App::Impl {
  App* self = nullptr;
  Options opt;
  StateRegistry registry;
  GtkApplication* gapp = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::vector<std::string> app_hidden;  // windows hidden by hide_app, shown again by unhide_app
  std::thread::id main_thread;

  InvokeHandler invoke;
  std::map<std::string, OpHandler, std::less<>> ops;
  std::function<std::string()> setup;
  std::function<void(RunEvent&)> run_event;
  std::function<void(WindowEvent&)> window_event;
  std::function<void(const std::vector<std::string>&)> remote_cmdline;

  std::atomic<bool> accepting{true};
  bool started = false;
  bool exiting = false;
  std::atomic<bool> restart{false};
  int exit_code = 0;

  // events
  std::mutex ev_mu;
  std::condition_variable ev_cv;
  std::deque<QueuedEvent> queue;
  size_t queued_bytes = 0;
  bool flush_pending = false;  // a flush is scheduled or a batch is with the pages
  // The batch with the pages: what each view still owes (main thread). A view destroyed before it
  // answered owes nothing more, so the queue never waits for it.
  struct Batch;
  struct BatchCall;
  std::map<WebKitWebView*, std::shared_ptr<BatchCall>> batch_calls;

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  Window* find(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  Window* window_of_view(WebKitWebView* view) const {
    for (auto& [_, w] : windows)
      if (w->view == view) return w.get();
    return nullptr;
  }

  std::string page_url(std::string_view page, std::string_view host = "app") const {
    return opt.scheme + "://" + std::string(host) + "/" + std::string(page);
  }

  // Whether the URI is on the host of the app's scheme.
  bool uri_on_host(const char* uri, std::string_view host) const {
    if (!uri) return false;
    const std::string prefix = opt.scheme + "://" + std::string(host) + "/";
    return std::string_view(uri).substr(0, prefix.size()) == prefix;
  }
  // Whether the URI is on the app's scheme: the app's pages, or the pages of a relay window
  // (which the main window may also hold in a frame).
  bool uri_is_ours(const char* uri) const {
    if (uri_on_host(uri, "app")) return true;
    for (const auto& host : opt.relay_hosts)
      if (uri_on_host(uri, host)) return true;
    return false;
  }

  void post(std::function<void()> fn);

  // events (app_events.cpp)
  void enqueue(std::string target, std::string_view name, std::string payload, bool wait);
  void flush();
  void batch_done(size_t bytes);
  void settle(const std::shared_ptr<BatchCall>& call);
  void view_gone(WebKitWebView* view);

  // bridge (app_bridge.cpp)
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  void framework_op(Window& win, const std::string& op, const json& args, const PageResponder& respond);

  // windows (app_windows.cpp)
  Window* create_window(const WindowSpec& spec, bool automation_view);
  void window_op(const std::string& label, const std::string& op, const PageResponder& respond);
  void monitor_op(Window& w, const std::string& op, const PageResponder& respond);
  void start_drag(Window& w);
  void link_click(WebKitWebView* view, WebKitNavigationAction* action, bool new_window);
  void hide_app();
  void unhide_app();
  // Shows the view's web inspector, or closes it when it is shown.
  void toggle_inspector(Window& w);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static gboolean draw_base(GtkWidget* widget, cairo_t* cr, gpointer data);
  // See App::reload_when_web_process_ends.
  void reload_when_web_process_ends(WebKitWebView* view, std::string what, std::function<void()> reload);

  // asset scheme (app_scheme.cpp)
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);

  // lifecycle (app.cpp)
  void start_primary();
  void exit_requested(std::optional<int> code);
  void do_exit();
  // Losing the display (the X server or compositor went away) runs the Exit path, then ends
  // the process; it does not return.
  void watch_display();
  [[noreturn]] void display_lost();
};

}  // namespace hvn::platform
