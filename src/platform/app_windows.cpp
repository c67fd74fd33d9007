// The app's windows: the widget tree around each web view, its signals, the page's window
// operations, and links that leave the app's pages.
#include "base/applog.h"
#include "base/text.h"
#include "platform/app_impl.h"
#include "platform/dnd.h"
#include "platform/dialogs.h"
#include "platform/gobj.h"
#include "platform/graphics.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace hvn::platform {

// Builds each window as a GTK window around an overlay, a painted drawing area below and a
// transparent web view above, and connects the signals that drive the rest. Page operations reach
// window_op by label and are answered through the responder. Navigation is checked twice:
// on_decide_policy turns outside links over to the opener before they load, and the load-changed
// handler sends a view back to its own page after a commit. The destroy handler takes the window
// out of the windows map, which ends its Window, so pointers to one are good only until then.
extern const char* const kBridgeScript;  // bridge_js.cpp (generated from bridge.js)

namespace {

// Each draw keeps its low four bits, so one ending in hex b gives index 11 and the digit 'b'; 32
// digits make 128 bits. Hex digits need no escaping when the token is put into the bridge script,
// and on_message refuses messages that don't carry it.
std::string random_token() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) s += hex[rd() & 15];
  return s;
}

// A view whose web process ends is loaded again at most this often in this time.
constexpr size_t kWebProcessReloads = 3;
// The time slides: it is measured back from each new end, not from a fixed start.
constexpr auto kWebProcessWindow = std::chrono::seconds(60);

}  // namespace

namespace {

// A view's page that comes back when its web process ends, a bounded number of times.
struct ProcessWatch {
  // Not owned; it must outlive the view, since the handler reads its exiting flag.
  App::Impl* impl;
  std::string what;
  std::function<void()> reload;
  std::deque<std::chrono::steady_clock::time_point> ends;  // when the web process ended lately
};

}  // namespace

void App::Impl::reload_when_web_process_ends(WebKitWebView* view, std::string what, std::function<void()> reload) {
  auto* watch = new ProcessWatch{this, std::move(what), std::move(reload), {}};
  // The watch belongs to the view and is deleted with it. Give a view one watch at most: setting
  // this key again would delete the first while its signal handler still points at it.
  g_object_set_data_full(G_OBJECT(view), "hvn-process-watch", watch,
                         [](gpointer p) { delete static_cast<ProcessWatch*>(p); });
  g_signal_connect(view, "web-process-terminated", HVN_CB(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                              gpointer data) {
    auto* watch = static_cast<ProcessWatch*>(data);
    // While the app is exiting, the end of a web process is expected and must not start a new
    // load.
    if (watch->impl->exiting) return;
    const std::string why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                            : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded memory limit"
                                                                                 : "terminated";
    const auto now = std::chrono::steady_clock::now();
    // Ends that led to no reload count too. After ends at 0, 10, 20 and 30 s the fourth makes the
    // size 4 and is refused; if the next comes at 75 s, those at 0 and 10 drop out, the size is 3
    // and the page loads again.
    auto& ends = watch->ends;
    while (!ends.empty() && now - ends.front() >= kWebProcessWindow) ends.pop_front();
    ends.push_back(now);
    const bool reload = ends.size() <= kWebProcessReloads;
    const std::string line = "[web] 웹 프로세스 종료 (" + why + ") — " +
                             (reload ? watch->what + " 다시 불러옴"
                                     : "1분 안에 너무 잦아 " + watch->what + " 다시 불러오지 않음");
    applog(line);
    std::fprintf(stderr, "%s\n", line.c_str());
    if (reload) watch->reload();
  }), watch);
}

// The op arrives without its "window." prefix, which framework_op cuts off, and the label may name
// another window than the one asking. Each path answers exactly once, except that the monitor
// operations leave the answer to monitor_op.
void App::Impl::window_op(const std::string& label, const std::string& op, const PageResponder& respond) {
  Window* w = find(label);
  if (!w) {
    respond({false, "window not found"});
    return;
  }
  GtkWindow* gw = GTK_WINDOW(w->window);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // A window not yet realized has no GdkWindow; its state then counts as 0, so the minimized,
  // fullscreen and above questions answer false.
  const GdkWindowState st = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  // GTK measures in logical units while the page is given device pixels: a content area of 800 by
  // 600 at scale 2 is reported as 1600 by 1200.
  const int scale = gtk_widget_get_scale_factor(w->window);
  auto yes = [&](bool b) { respond({true, b ? "true" : "false"}); };
  if (op == "innerSize" || op == "size") {
    // The overlay fills the window's content, so its allocation is the area the page itself has.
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
    // GTK returns null for a window without a title, and a null pointer must not reach the JSON
    // string.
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
    // One GTK flag answers both questions, as GTK 3 keeps no separate one for maximizing.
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
    // Answered first, because closing can destroy the view that waits for the reply. The close
    // itself goes through the delete-event handler, which may still refuse it.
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

// The last branch takes whatever is neither "monitors" nor "currentMonitor", so a name added to
// window_op's list needs its own branch here or it will be answered with the pointer's position.
void App::Impl::monitor_op(Window& w, const std::string& op, const PageResponder& respond) {
  GdkDisplay* display = gtk_widget_get_display(w.window);
  // Geometry is scaled by the monitor's own factor, not the window's: a monitor of 1920 by 1080
  // logical units at scale 2 is reported as 3840 by 2160.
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
    // Without a GdkWindow there is no monitor to ask about, and the page gets null.
    GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    respond({true, m ? to_text(describe(m)) : "null"});
  } else {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    respond({true, to_text(json{{"x", x}, {"y", y}})});
  }
}

// Hands the move to the window manager as if button 1 had been pressed where the pointer is now.
// The position is read from the device because the page's request brings no coordinates.
void App::Impl::start_drag(Window& w) {
  GdkDisplay* display = gtk_widget_get_display(w.window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, gtk_get_current_event_time());
}

// Hands a navigation that leaves the asset scheme to the "opener.linkClick" operation, with
// the mouse button (1 = primary, 0 = none) and the held modifiers.
void App::Impl::link_click(WebKitWebView* view, WebKitNavigationAction* action, bool new_window) {
  auto it = ops.find("opener.linkClick");
  // With no operation registered the click is dropped; on_decide_policy has already stopped the
  // navigation by then.
  if (it == ops.end()) return;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const guint mods = webkit_navigation_action_get_modifiers(action);
  Window* w = window_of_view(view);
  // The raw modifier mask goes along with its decoded flags. Super counts as meta, as keyboards
  // may report either for that key.
  json args{{"url", uri ? uri : ""},
            {"button", webkit_navigation_action_get_mouse_button(action)},
            {"modifiers", mods},
            {"ctrl", (mods & GDK_CONTROL_MASK) != 0},
            {"shift", (mods & GDK_SHIFT_MASK) != 0},
            {"alt", (mods & GDK_MOD1_MASK) != 0},
            {"meta", (mods & (GDK_META_MASK | GDK_SUPER_MASK)) != 0},
            {"userGesture", static_cast<bool>(webkit_navigation_action_is_user_gesture(action))},
            {"newWindow", new_window}};
  // The responder discards its reply, since no page script is waiting for this call. A view that
  // is in no known window passes an empty label.
  it->second(w ? w->label : "", args, [](PageReply) {});
}

void App::Impl::toggle_inspector(Window& w) {
  // The inspector is off until a page asks for it: no "Inspect Element" for every user, and the
  // front end's own toggle still works.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w.view), TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view);
  // The inspector has a web view only while it exists, so a null one means it is closed and should
  // be shown.
  if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
  else webkit_web_inspector_show(inspector);
}

void App::Impl::hide_app() {
  for (auto& [label, w] : windows) {
    // Windows already hidden are left out, so unhide_app won't show one that was hidden for
    // another reason.
    if (!gtk_widget_get_visible(w->window)) continue;
    gtk_widget_hide(w->window);
    // A window can be hidden here, shown by other means and hidden here again; the search keeps
    // its label in the list once.
    if (std::find(app_hidden.begin(), app_hidden.end(), label) == app_hidden.end()) app_hidden.push_back(label);
  }
}

void App::Impl::unhide_app() {
  // The list is emptied before the first window is shown, so it starts afresh for the next
  // hide_app. It holds labels instead of pointers, and a window destroyed in the meantime is
  // simply not found.
  for (const auto& label : std::exchange(app_hidden, {})) {
    if (Window* w = find(label)) gtk_widget_show(w->window);
  }
}

// TRUE tells WebKit the decision has been made here; FALSE leaves it to the default handling.
// Navigations inside frames come through here as well, so an outside page can't load in a frame
// either.
gboolean App::Impl::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A missing URI becomes empty text, which is neither ours nor local, so that navigation is
    // refused.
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
    // No request for a new window is granted, even for the app's own pages: the URI isn't looked
    // at, and the opener is told through newWindow.
    webkit_policy_decision_ignore(decision);
    impl->link_click(view, action, true);
    return TRUE;
  }
  return FALSE;
}

gboolean App::Impl::draw_base(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* w = static_cast<Window*>(data);
  (void)widget;
  if (w->bg_set) {
    cairo_set_source_rgba(cr, w->bg.red, w->bg.green, w->bg.blue, w->bg.alpha);
    // SOURCE replaces the pixels instead of blending over them, so a colour with alpha 0.5 leaves
    // the window half transparent however often it is redrawn. Without a set colour nothing is
    // painted.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
  }
  return FALSE;
}

// The returned pointer is owned by the windows map. The label must not be in use there: emplace
// would keep the old entry and the new Window would be freed while its widgets still refer to it.
Window* App::Impl::create_window(const WindowSpec& spec, bool automation_view) {
  auto win = std::make_unique<Window>();
  Window* w = win.get();
  w->label = spec.label;
  w->page = spec.page;
  w->relay = spec.relay;
  w->token = random_token();
  w->window = gtk_application_window_new(gapp);
  // The application menu lives on the application; windows show no menu bar of their own.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(w->window), FALSE);
  gtk_window_set_title(GTK_WINDOW(w->window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), spec.width, spec.height);
  // Either minimum alone is enough to set the hint; the other then stays 0 and sets no limit of
  // its own.
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (spec.centered) gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
  // The visual has to be chosen before the window is realized, which showing it does below. Where
  // the screen offers no RGBA visual, the default one stays.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window)))
    gtk_widget_set_visual(w->window, rgba);
  // Keeps GTK from painting the theme's background, which would cover the transparency.
  gtk_widget_set_app_paintable(w->window, TRUE);

  w->overlay = gtk_overlay_new();
  w->base = gtk_drawing_area_new();
  g_signal_connect(w->base, "draw", G_CALLBACK(draw_base), w);
  gtk_container_add(GTK_CONTAINER(w->overlay), w->base);

  // Each window needs a manager of its own: on_message tells which window a message came from by
  // comparing managers.
  const GRef<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  const bool dictation = opt.dictation && opt.dictation();
  // The values are fixed when the window is made. Reloading its page runs the same script, so a
  // later change in GPU drawing or dictation doesn't reach it.
  const std::string script = replace_all(
      replace_all(
          replace_all(replace_all(kBridgeScript, "@TOKEN@", w->token), "@LABEL@", spec.label),
          "@GPU@", draws_with_gpu() ? "true" : "false"),
      "@DICTATION@", dictation ? "true" : "false");
  // Only the top frame gets the script, so a framed page isn't handed the token by it. It runs at
  // document start, before the page's own scripts, which can then count on the bridge.
  const GBox<WebKitUserScript, webkit_user_script_unref> us(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm.get(), us.get());
  // The name registered here must match the signal's detail below, or messages would not reach
  // on_message.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm.get(), "hvn", nullptr);
  g_signal_connect(ucm.get(), "script-message-with-reply-received::hvn", G_CALLBACK(on_message), this);

  // The manager and the automation flag can be set only at construction, hence g_object_new with
  // properties.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm.get(),
                                         "is-controlled-by-automation", automation_view ? TRUE : FALSE,
                                         nullptr));
  GdkRGBA transparent{0, 0, 0, 0};
  // Lets the colour painted by draw_base show wherever the page paints nothing.
  webkit_web_view_set_background_color(w->view, &transparent);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  fit_drawing_to_machine(settings);
  install_script_dialogs(w->view, GTK_WINDOW(w->window));
  // window_event is looked up at each event, so a handler set after the window was made is still
  // called.
  install_file_drag(GTK_WIDGET(w->view), w->label, [this](WindowEvent& ev) {
    if (window_event) window_event(ev);
  });
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(w->view, "load-changed", HVN_CB(+[](WebKitWebView* view, WebKitLoadEvent ev, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // At commit the view's URI is that of the page really arriving, redirects included. A
    // top-level about:blank passes on_decide_policy and is caught here; the page loaded in its
    // place is on the right host, so its own commit returns early and no loop starts.
    if (ev != WEBKIT_LOAD_COMMITTED) return;
    // Each window stays on the host of its own pages and goes back to its own page otherwise:
    // another window showing the main page would be a second copy of the whole front end, and
    // the main window showing a relay window's page would give that page the whole bridge.
    Window* win = impl->window_of_view(view);
    const std::string_view host = win ? win->host() : std::string_view("app");
    if (impl->uri_on_host(webkit_web_view_get_uri(view), host)) return;
    webkit_web_view_stop_loading(view);
    webkit_web_view_load_uri(view, impl->page_url(win ? win->page : impl->opt.main_window.page, host).c_str());
  }), this);
  // A crashed page of the main window comes back (a blank window is no way to go on).
  if (spec.label == opt.main_window.label) {
    // Capturing the bare view is fine because the watch holding this callback dies with it. Other
    // windows get no watch here.
    reload_when_web_process_ends(w->view, "앱 페이지", [this, view = w->view] {
      webkit_web_view_load_uri(view, page_url(opt.main_window.page).c_str());
    });
  }
  // A page (or a driving WebDriver session) closing itself destroys its window.
  g_signal_connect(w->view, "close", HVN_CB(+[](WebKitWebView*, gpointer window) {
    // Destroying directly skips delete-event, so no CloseRequested is sent and nothing can refuse
    // this close.
    gtk_widget_destroy(GTK_WIDGET(window));
  }), w->window);
  gtk_widget_set_hexpand(GTK_WIDGET(w->view), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(w->view), TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), GTK_WIDGET(w->view));
  gtk_container_add(GTK_CONTAINER(w->window), w->overlay);

  // The pointer is stored, not the text, so the label must not change while the window lives. The
  // handlers below read it to name their window.
  g_object_set_data(G_OBJECT(w->window), "hvn-label", const_cast<char*>(w->label.c_str()));
  g_signal_connect(w->window, "delete-event", HVN_CB(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
    auto* impl = static_cast<Impl*>(data);
    WindowEvent ev{.kind = WindowEventKind::CloseRequested,
                   .label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "hvn-label"))};
    if (impl->window_event) impl->window_event(ev);
    // TRUE keeps the window open; with FALSE GTK goes on to destroy it.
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
    // Copied, because the stored pointer leads into the Window that the erase below frees.
    std::string label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "hvn-label"));
    WindowEvent ev{.kind = WindowEventKind::Destroyed, .label = label};
    // Sent while the window is still in the map, so the handler can find it by label.
    if (impl->window_event) impl->window_event(ev);
    std::function<void()> destroyed;
    if (Window* w = impl->find(label)) {
      // Moved out before the erase destroys it along with the Window, and called last, when the
      // label is free again for a new window.
      destroyed = std::move(w->on_destroyed);
      impl->view_gone(w->view);  // a batch of events it never answered must not hold the queue
    }
    impl->windows.erase(label);
    if (destroyed) destroyed();
  }), this);

  webkit_web_view_load_uri(w->view, page_url(spec.page, w->host()).c_str());
  gtk_widget_show_all(w->window);
  // Moving the unique_ptr leaves the Window at its address, so the pointer given to the draw
  // handler stays good.
  windows.emplace(spec.label, std::move(win));
  return w;
}

}  // namespace hvn::platform
