#include "platform/app.h"

#include "base/program_path.h"
#include "base/text.h"
#include "platform/dialogs.h"
#include "platform/dnd.h"
#include "platform/gobj.h"

#include <glib-unix.h>
#include <linux/close_range.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

// A lambda as a signal handler (commas inside it would split G_CALLBACK's argument).
#define HVN_CB(...) reinterpret_cast<GCallback>(__VA_ARGS__)

namespace hvn::platform {

extern const char* const kBridgeScript;  // bridge_js.cpp (generated from bridge.js)

namespace {

constexpr size_t kEventQueueLimit = 8u << 20;  // bytes queued before waiting producers wait
constexpr size_t kEventBatchBytes = 1u << 20;  // bytes handed to the pages in one call

std::string random_token() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) s += hex[rd() & 15];
  return s;
}

std::string envelope(const PageReply& r) {
  if (r.ok) return "{\"ok\":true,\"value\":" + r.text + "}";
  return "{\"ok\":false,\"error\":" + to_text(json(r.text)) + "}";
}

}  // namespace

struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  GtkWidget* base = nullptr;
  WebKitWebView* view = nullptr;
  std::string token;
  GdkRGBA bg{0, 0, 0, 0};
  bool bg_set = false;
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

  std::string page_url(std::string_view page) const {
    return opt.scheme + "://app/" + std::string(page);
  }

  bool uri_is_ours(const char* uri) const {
    if (!uri) return false;
    const std::string prefix = opt.scheme + "://app/";
    return std::string_view(uri).substr(0, prefix.size()) == prefix;
  }

  void post(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // ---- events ---------------------------------------------------------------------------------
  void enqueue(std::string target, std::string_view name, std::string payload, bool wait) {
    if (!is_valid_utf8(payload)) payload = to_valid_utf8(payload);
    std::unique_lock lock(ev_mu);
    if (wait && !on_main()) {
      ev_cv.wait(lock, [&] { return queued_bytes < kEventQueueLimit || !accepting.load(); });
    }
    if (!accepting.load()) return;
    queued_bytes += payload.size() + name.size();
    queue.push_back({std::move(target), std::string(name), std::move(payload)});
    if (!flush_pending) {
      flush_pending = true;
      lock.unlock();
      post([this] { flush(); });
    }
  }

  void flush() {
    std::vector<QueuedEvent> batch;
    size_t batch_bytes = 0;
    {
      std::lock_guard lock(ev_mu);
      while (!queue.empty() && (batch.empty() || batch_bytes < kEventBatchBytes)) {
        batch_bytes += queue.front().payload.size() + queue.front().name.size();
        batch.push_back(std::move(queue.front()));
        queue.pop_front();
      }
      if (batch.empty()) {
        flush_pending = false;
        return;
      }
    }
    struct Pending {
      Impl* impl;
      int outstanding;
      size_t bytes;
    };
    auto* pending = new Pending{this, 0, batch_bytes};
    for (auto& [label, w] : windows) {
      if (!w->view) continue;
      // [[name, payload], ...] as one JSON text; the payloads are JSON texts already.
      std::string text = "[";
      for (const auto& e : batch) {
        if (!e.target.empty() && e.target != label) continue;
        if (text.size() > 1) text += ',';
        text += '[';
        text += to_text(json(e.name));
        text += ',';
        text += e.payload.empty() ? "null" : e.payload;
        text += ']';
      }
      if (text.size() == 1) continue;
      text += ']';
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&b, "{sv}", "batch", g_variant_new_string(text.c_str()));
      ++pending->outstanding;
      webkit_web_view_call_async_javascript_function(
          w->view, "if (window.__HALVANE_DELIVER__) window.__HALVANE_DELIVER__(JSON.parse(batch));", -1,
          g_variant_builder_end(&b), nullptr, nullptr, nullptr,
          [](GObject* obj, GAsyncResult* res, gpointer data) {
            GErr err;
            if (auto* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(obj), res, err.out()))
              g_object_unref(v);
            auto* p = static_cast<Pending*>(data);
            if (--p->outstanding == 0) {
              p->impl->batch_done(p->bytes);
              delete p;
            }
          },
          pending);
    }
    if (pending->outstanding == 0) {
      batch_done(pending->bytes);
      delete pending;
    }
  }

  void batch_done(size_t bytes) {
    bool more;
    {
      std::lock_guard lock(ev_mu);
      queued_bytes -= std::min(queued_bytes, bytes);
      more = !queue.empty();
      if (!more) flush_pending = false;
    }
    ev_cv.notify_all();
    if (more) post([this] { flush(); });
  }

  // ---- bridge ---------------------------------------------------------------------------------
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    Window* win = nullptr;
    for (auto& [_, w] : impl->windows) {
      if (w->view && webkit_web_view_get_user_content_manager(w->view) == manager) win = w.get();
    }
    auto answer_now = [&](const PageReply& r) {
      GRef<JSCValue> v(jsc_value_new_string(jsc_value_get_context(value), envelope(r).c_str()));
      webkit_script_message_reply_return_value(reply, v.get());
    };
    if (!win || !impl->uri_is_ours(webkit_web_view_get_uri(win->view)) || !jsc_value_is_string(value)) {
      answer_now({false, "not allowed"});
      return TRUE;
    }
    GStr text(jsc_value_to_string(value));
    json msg = parse_exact(text.c_str(), nullptr, {.replace_lone_surrogates = true}).value_or(json());
    if (!msg.is_object() || !msg.contains("t") || msg["t"] != win->token || !msg.contains("k") ||
        !msg["k"].is_string() || !msg.contains("n") || !msg["n"].is_string()) {
      answer_now({false, "not allowed"});
      return TRUE;
    }
    const std::string kind = msg["k"];
    const std::string name = msg["n"];
    json args = msg.contains("a") ? msg["a"] : json::object();
    const bool bytes = msg.value("b", false);

    // Keep the reply and its context until the answer comes, from whatever thread.
    webkit_script_message_reply_ref(reply);
    JSCContext* ctx = jsc_value_get_context(value);
    g_object_ref(ctx);
    auto once = std::make_shared<std::atomic<bool>>(false);
    PageResponder respond = [impl, reply, ctx, once](PageReply r) {
      if (once->exchange(true)) return;
      auto deliver = [reply, ctx, r = std::move(r)] {
        GRef<JSCValue> v(jsc_value_new_string(ctx, envelope(r).c_str()));
        webkit_script_message_reply_return_value(reply, v.get());
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      };
      if (impl->on_main()) deliver();
      else impl->post(std::move(deliver));
    };

    if (kind == "cmd") {
      if (!impl->invoke || !impl->invoke(win->label, name, std::move(args), bytes, respond)) {
        respond({false, "Command " + name + " not found"});
      }
    } else if (kind == "fw") {
      impl->framework_op(*win, name, args, respond);
    } else {
      respond({false, "not allowed"});
    }
    return TRUE;
  }

  void framework_op(Window& win, const std::string& op, const json& args, const PageResponder& respond) {
    if (!opt.op_allowed || !opt.op_allowed(win.label, op)) {
      respond({false, op + " not allowed on window '" + win.label + "'"});
      return;
    }
    auto str_arg = [&](const char* key) {
      return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
    };
    if (op == "event.emit") {
      enqueue({}, str_arg("event"), str_arg("payload"), false);
      respond({true, "null"});
    } else if (op == "event.emitTo") {
      enqueue(str_arg("target"), str_arg("event"), str_arg("payload"), false);
      respond({true, "null"});
    } else if (op == "app.name") {
      respond({true, to_text(json(opt.product_name))});
    } else if (op == "app.version") {
      respond({true, to_text(json(opt.version))});
    } else if (op == "app.identifier") {
      respond({true, to_text(json(opt.app_id))});
    } else if (op == "webview.list") {
      json list = json::array();
      for (auto& [label, w] : windows) list.push_back({{"label", label}, {"windowLabel", label}});
      respond({true, to_text(list)});
    } else if (op.rfind("window.", 0) == 0) {
      window_op(str_arg("label").empty() ? win.label : str_arg("label"), op.substr(7), respond);
    } else if (dialog_op(GTK_WINDOW(win.window), op, args, opt.product_name, respond)) {
      // answered when the user has chosen
    } else if (auto it = ops.find(op); it != ops.end()) {
      it->second(win.label, args, respond);
    } else {
      respond({false, op + " is not available"});
    }
  }

  void window_op(const std::string& label, const std::string& op, const PageResponder& respond) {
    Window* w = find(label);
    if (!w) {
      respond({false, "window not found"});
      return;
    }
    GtkWindow* gw = GTK_WINDOW(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    const GdkWindowState st = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    const int scale = gtk_widget_get_scale_factor(w->window);
    auto yes = [&](bool b) { respond({true, b ? "true" : "false"}); };
    if (op == "innerSize" || op == "size") {
      int width = gtk_widget_get_allocated_width(w->overlay), height = gtk_widget_get_allocated_height(w->overlay);
      respond({true, to_text(json{{"width", width * scale}, {"height", height * scale}})});
    } else if (op == "outerSize") {
      int width = 0, height = 0;
      gtk_window_get_size(gw, &width, &height);
      respond({true, to_text(json{{"width", width * scale}, {"height", height * scale}})});
    } else if (op == "position") {
      int x = 0, y = 0;
      gtk_window_get_position(gw, &x, &y);
      respond({true, to_text(json{{"x", x * scale}, {"y", y * scale}})});
    } else if (op == "scaleFactor") {
      respond({true, to_text(json(scale))});
    } else if (op == "title") {
      respond({true, to_text(json(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : ""))});
    } else if (op == "theme") {
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      respond({true, dark ? "\"dark\"" : "\"light\""});
    } else if (op == "isFocused") {
      yes(gtk_window_is_active(gw));
    } else if (op == "isVisible") {
      yes(gtk_widget_get_visible(w->window));
    } else if (op == "isMaximized") {
      yes(gtk_window_is_maximized(gw));
    } else if (op == "isMinimized") {
      yes(st & GDK_WINDOW_STATE_ICONIFIED);
    } else if (op == "isFullscreen") {
      yes(st & GDK_WINDOW_STATE_FULLSCREEN);
    } else if (op == "isDecorated") {
      yes(gtk_window_get_decorated(gw));
    } else if (op == "isResizable" || op == "isMaximizable") {
      yes(gtk_window_get_resizable(gw));
    } else if (op == "isMinimizable" || op == "isClosable" || op == "isEnabled") {
      yes(true);
    } else if (op == "isAlwaysOnTop") {
      yes(st & GDK_WINDOW_STATE_ABOVE);
    } else if (op == "show") {
      gtk_widget_show(w->window);
      respond({true, "null"});
    } else if (op == "hide") {
      gtk_widget_hide(w->window);
      respond({true, "null"});
    } else if (op == "setFocus") {
      gtk_window_present(gw);
      respond({true, "null"});
    } else if (op == "close") {
      respond({true, "null"});
      gtk_window_close(gw);
    } else if (op == "toggleMaximize") {
      if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
      else gtk_window_maximize(gw);
      respond({true, "null"});
    } else if (op == "startDragging") {
      start_drag(*w);
      respond({true, "null"});
    } else if (op == "monitors" || op == "currentMonitor" || op == "cursorPosition") {
      monitor_op(*w, op, respond);
    } else {
      respond({false, "window." + op + " is not available"});
    }
  }

  void monitor_op(Window& w, const std::string& op, const PageResponder& respond) {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    auto describe = [](GdkMonitor* m) {
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      const int s = gdk_monitor_get_scale_factor(m);
      const char* model = gdk_monitor_get_model(m);
      return json{{"name", model ? model : ""},
                  {"position", {{"x", r.x * s}, {"y", r.y * s}}},
                  {"size", {{"width", r.width * s}, {"height", r.height * s}}},
                  {"scaleFactor", s}};
    };
    if (op == "monitors") {
      json list = json::array();
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        list.push_back(describe(gdk_display_get_monitor(display, i)));
      respond({true, to_text(list)});
    } else if (op == "currentMonitor") {
      GdkWindow* gdk = gtk_widget_get_window(w.window);
      GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
      respond({true, m ? to_text(describe(m)) : "null"});
    } else {
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      respond({true, to_text(json{{"x", x}, {"y", y}})});
    }
  }

  void start_drag(Window& w) {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, gtk_get_current_event_time());
  }

  // ---- windows ------------------------------------------------------------------------------------
  // Hands a navigation that leaves the asset scheme to the "opener.linkClick" operation, with
  // the mouse button (1 = primary, 0 = none) and the held modifiers.
  void link_click(WebKitWebView* view, WebKitNavigationAction* action, bool new_window) {
    auto it = ops.find("opener.linkClick");
    if (it == ops.end()) return;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const guint mods = webkit_navigation_action_get_modifiers(action);
    Window* w = window_of_view(view);
    json args{{"url", uri ? uri : ""},
              {"button", webkit_navigation_action_get_mouse_button(action)},
              {"modifiers", mods},
              {"ctrl", (mods & GDK_CONTROL_MASK) != 0},
              {"shift", (mods & GDK_SHIFT_MASK) != 0},
              {"alt", (mods & GDK_MOD1_MASK) != 0},
              {"meta", (mods & (GDK_META_MASK | GDK_SUPER_MASK)) != 0},
              {"userGesture", static_cast<bool>(webkit_navigation_action_is_user_gesture(action))},
              {"newWindow", new_window}};
    it->second(w ? w->label : "", args, [](PageReply) {});
  }

  void hide_app() {
    for (auto& [label, w] : windows) {
      if (!gtk_widget_get_visible(w->window)) continue;
      gtk_widget_hide(w->window);
      if (std::find(app_hidden.begin(), app_hidden.end(), label) == app_hidden.end()) app_hidden.push_back(label);
    }
  }

  void unhide_app() {
    for (const auto& label : std::exchange(app_hidden, {})) {
      if (Window* w = find(label)) gtk_widget_show(w->window);
    }
  }

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string_view u = uri ? uri : "";
      // Frames may hold local documents (about:, data:, blob:); a top-level load of one is
      // turned back in load-changed.
      const bool local_doc = u.substr(0, 6) == "about:" || u.substr(0, 5) == "data:" || u.substr(0, 5) == "blob:";
      if (!impl->uri_is_ours(uri) && !local_doc) {
        // The app's own views never leave the asset scheme; outside links belong to the opener.
        webkit_policy_decision_ignore(decision);
        impl->link_click(view, action, false);
        return TRUE;
      }
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      webkit_policy_decision_ignore(decision);
      impl->link_click(view, action, true);
      return TRUE;
    }
    return FALSE;
  }

  static gboolean draw_base(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* w = static_cast<Window*>(data);
    (void)widget;
    if (w->bg_set) {
      cairo_set_source_rgba(cr, w->bg.red, w->bg.green, w->bg.blue, w->bg.alpha);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr);
    }
    return FALSE;
  }

  Window* create_window(const WindowSpec& spec, bool automation_view) {
    auto win = std::make_unique<Window>();
    Window* w = win.get();
    w->label = spec.label;
    w->token = random_token();
    w->window = gtk_application_window_new(gapp);
    // The application menu lives on the application; windows show no menu bar of their own.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(w->window), FALSE);
    gtk_window_set_title(GTK_WINDOW(w->window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), spec.width, spec.height);
    if (spec.min_width > 0 || spec.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = spec.min_width;
      hints.min_height = spec.min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (spec.centered) gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window)))
      gtk_widget_set_visual(w->window, rgba);
    gtk_widget_set_app_paintable(w->window, TRUE);

    w->overlay = gtk_overlay_new();
    w->base = gtk_drawing_area_new();
    g_signal_connect(w->base, "draw", G_CALLBACK(draw_base), w);
    gtk_container_add(GTK_CONTAINER(w->overlay), w->base);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const std::string script = replace_all(
        replace_all(kBridgeScript, "@TOKEN@", w->token), "@LABEL@", spec.label);
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "hvn", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::hvn", G_CALLBACK(on_message), this);

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm,
                                           "is-controlled-by-automation", automation_view ? TRUE : FALSE,
                                           nullptr));
    g_object_unref(ucm);
    GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &transparent);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    install_script_dialogs(w->view, GTK_WINDOW(w->window));
    install_file_drag(GTK_WIDGET(w->view), w->label, [this](WindowEvent& ev) {
      if (window_event) window_event(ev);
    });
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(w->view, "load-changed", HVN_CB(+[](WebKitWebView* view, WebKitLoadEvent ev, gpointer data) {
      auto* impl = static_cast<Impl*>(data);
      if (ev != WEBKIT_LOAD_COMMITTED || impl->uri_is_ours(webkit_web_view_get_uri(view))) return;
      Window* win = impl->window_of_view(view);
      webkit_web_view_stop_loading(view);
      webkit_web_view_load_uri(view, impl->page_url(win && win->label == impl->opt.main_window.label
                                                        ? impl->opt.main_window.page : "index.html").c_str());
    }), this);
    // A page (or a driving WebDriver session) closing itself destroys its window.
    g_signal_connect(w->view, "close", HVN_CB(+[](WebKitWebView*, gpointer window) {
      gtk_widget_destroy(GTK_WIDGET(window));
    }), w->window);
    gtk_widget_set_hexpand(GTK_WIDGET(w->view), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(w->view), TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), GTK_WIDGET(w->view));
    gtk_container_add(GTK_CONTAINER(w->window), w->overlay);

    g_object_set_data(G_OBJECT(w->window), "hvn-label", const_cast<char*>(w->label.c_str()));
    g_signal_connect(w->window, "delete-event", HVN_CB(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
      auto* impl = static_cast<Impl*>(data);
      WindowEvent ev{.kind = WindowEventKind::CloseRequested,
                     .label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "hvn-label"))};
      if (impl->window_event) impl->window_event(ev);
      return ev.prevent_close ? TRUE : FALSE;
    }), this);
    g_signal_connect(w->window, "notify::is-active", HVN_CB(+[](GObject* obj, GParamSpec*, gpointer data) {
      auto* impl = static_cast<Impl*>(data);
      WindowEvent ev{
          .kind = gtk_window_is_active(GTK_WINDOW(obj)) ? WindowEventKind::Focused : WindowEventKind::Unfocused,
          .label = static_cast<const char*>(g_object_get_data(G_OBJECT(obj), "hvn-label"))};
      if (impl->window_event) impl->window_event(ev);
    }), this);
    g_signal_connect(w->window, "destroy", HVN_CB(+[](GtkWidget* widget, gpointer data) {
      auto* impl = static_cast<Impl*>(data);
      std::string label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "hvn-label"));
      WindowEvent ev{.kind = WindowEventKind::Destroyed, .label = label};
      if (impl->window_event) impl->window_event(ev);
      impl->windows.erase(label);
    }), this);

    webkit_web_view_load_uri(w->view, page_url(spec.page).c_str());
    gtk_widget_show_all(w->window);
    windows.emplace(spec.label, std::move(win));
    return w;
  }

  // ---- asset scheme -------------------------------------------------------------------------------
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string bytes, mime, error;
    if (!impl->opt.assets || !impl->opt.assets(path ? path : "", bytes, mime, error)) {
      GError* err = g_error_new_literal(g_quark_from_static_string("hvn-asset"), 404,
                                        error.empty() ? "asset not found" : error.c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    const gsize size = bytes.size();
    auto* copy = new std::string(std::move(bytes));
    GBytes* gb = g_bytes_new_with_free_func(copy->data(), size,
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
    GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(gb));
    g_bytes_unref(gb);
    GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // ---- lifecycle ----------------------------------------------------------------------------------
  void start_primary() {
    if (started) return;
    started = true;
    WebKitWebContext* ctx = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(ctx, opt.scheme.c_str(), on_scheme_request, this, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, opt.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, opt.scheme.c_str());
    if (opt.automation) {
      webkit_web_context_set_automation_allowed(ctx, TRUE);
      g_signal_connect(ctx, "automation-started", HVN_CB(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, impl->opt.product_name.c_str());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", HVN_CB(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
          auto* im = static_cast<Impl*>(d);
          Window* w = im->find(im->opt.main_window.label);
          return w ? w->view : nullptr;
        }), impl);
      }), this);
    }
    create_window(opt.main_window, opt.automation);
    post([this] {
      if (setup) {
        const std::string err = setup();
        if (!err.empty()) {
          std::fprintf(stderr, "error while running the setup hook: %s\n", err.c_str());
          std::fflush(stderr);
          _exit(1);
        }
      }
    });
  }

  void exit_requested(std::optional<int> code) {
    if (exiting) return;
    RunEvent ev{RunEventKind::ExitRequested, code, false};
    if (run_event) run_event(ev);
    if (ev.prevent_exit) return;
    exit_code = code.value_or(0);
    do_exit();
  }

  void do_exit() {
    if (exiting) return;
    exiting = true;
    RunEvent ev{RunEventKind::Exit, std::nullopt, false};
    if (run_event) run_event(ev);
    g_application_release(G_APPLICATION(gapp));
    g_application_quit(G_APPLICATION(gapp));
  }
};

App::App(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->opt = std::move(options);
  impl_->main_thread = std::this_thread::get_id();
}

App::~App() = default;

void App::on_invoke(InvokeHandler h) { impl_->invoke = std::move(h); }
void App::on_op(std::string op, OpHandler h) { impl_->ops[std::move(op)] = std::move(h); }
void App::on_setup(std::function<std::string()> hook) { impl_->setup = std::move(hook); }
void App::on_run_event(std::function<void(RunEvent&)> h) { impl_->run_event = std::move(h); }
void App::on_window_event(std::function<void(WindowEvent&)> h) { impl_->window_event = std::move(h); }
void App::on_remote_command_line(std::function<void(const std::vector<std::string>&)> h) {
  impl_->remote_cmdline = std::move(h);
}

int App::run(int argc, char** argv) {
  Impl& im = *impl_;
  im.main_thread = std::this_thread::get_id();
  (void)program_path_at_start();  // a restart runs the program found here now, not /proc/self/exe later
  im.gapp = gtk_application_new(im.opt.app_id.empty() ? nullptr : im.opt.app_id.c_str(),
                                G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(im.gapp, "command-line", HVN_CB(+[](GApplication* app, GApplicationCommandLine* cl, gpointer data) -> int {
    auto* impl = static_cast<Impl*>(data);
    if (!g_application_command_line_get_is_remote(cl)) {
      if (!impl->started) {
        g_application_hold(app);
        impl->start_primary();
      }
      return 0;
    }
    int n = 0;
    gchar** args = g_application_command_line_get_arguments(cl, &n);
    std::vector<std::string> list;
    for (int i = 0; i < n; ++i) list.emplace_back(args[i]);
    g_strfreev(args);
    if (impl->remote_cmdline) impl->remote_cmdline(list);
    else impl->self->show_main_window();
    return 0;
  }), &im);
  g_signal_connect(im.gapp, "activate", HVN_CB(+[](GApplication*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    RunEvent ev{RunEventKind::Reopen, std::nullopt, false};
    if (impl->started && impl->run_event) impl->run_event(ev);
  }), &im);
  g_signal_connect(im.gapp, "window-removed", HVN_CB(+[](GtkApplication* app, GtkWindow*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!gtk_application_get_windows(app) && !impl->exiting) impl->exit_requested(std::nullopt);
  }), &im);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(sig, +[](gpointer data) -> gboolean {
      static_cast<Impl*>(data)->do_exit();
      return G_SOURCE_CONTINUE;
    }, &im);
  }
  const int status = g_application_run(G_APPLICATION(im.gapp), argc, argv);
  im.accepting.store(false);
  im.ev_cv.notify_all();
  if (im.restart) {
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    // Libraries may hold descriptors without close-on-exec; the new program starts clean.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execv(program_path_at_start().c_str(), args.data());
    std::perror("restart failed");
  }
  if (!im.started) return status;  // a second instance handed its arguments on
  return im.exit_code;
}

void App::emit(std::string_view event, std::string payload_json) {
  impl_->enqueue({}, event, std::move(payload_json), false);
}
void App::emit_waiting(std::string_view event, std::string payload_json) {
  impl_->enqueue({}, event, std::move(payload_json), true);
}
void App::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  impl_->enqueue(std::string(label), event, std::move(payload_json), false);
}

StateRegistry& App::states() { return impl_->registry; }

std::filesystem::path resource_dir_for(const std::filesystem::path& exe) {
  return exe.parent_path().parent_path() / "lib" / "halvane";
}

std::filesystem::path App::resource_dir() const {
  std::error_code ec;
  return resource_dir_for(std::filesystem::read_symlink("/proc/self/exe", ec));
}

std::string App::version() const { return impl_->opt.version; }

bool App::post_main(std::function<void()> fn) {
  if (!impl_->accepting.load()) return false;
  impl_->post(std::move(fn));
  return true;
}

void App::request_exit(std::optional<int> code) {
  if (impl_->on_main()) {
    impl_->exit_requested(code);
  } else {
    impl_->post([this, code] { impl_->exit_requested(code); });
  }
}

void App::request_restart() {
  impl_->restart.store(true);
  request_exit(INT_MAX);
}

void App::show_main_window() {
  auto show = [this] {
    impl_->unhide_app();
    if (Window* w = impl_->find(impl_->opt.main_window.label)) {
      gtk_widget_show(w->window);
      gtk_window_deiconify(GTK_WINDOW(w->window));
      gtk_window_present(GTK_WINDOW(w->window));
    }
  };
  if (impl_->on_main()) show();
  else impl_->post(show);
}

void App::hide_app() { impl_->hide_app(); }
void App::unhide_app() { impl_->unhide_app(); }

void App::quit_now() {
  if (impl_->on_main()) impl_->do_exit();
  else impl_->post([this] { impl_->do_exit(); });
}

void* App::native_app() const { return impl_->gapp; }

void* App::native_window(std::string_view label) const {
  Window* w = impl_->find(label);
  return w ? w->window : nullptr;
}
void* App::native_view(std::string_view label) const {
  Window* w = impl_->find(label);
  return w ? w->view : nullptr;
}
void* App::native_overlay(std::string_view label) const {
  Window* w = impl_->find(label);
  return w ? w->overlay : nullptr;
}
std::vector<std::string> App::window_labels() const {
  std::vector<std::string> out;
  for (auto& [label, _] : impl_->windows) out.push_back(label);
  return out;
}
std::string App::page_url(std::string_view page) const { return impl_->page_url(page); }

}  // namespace hvn::platform
