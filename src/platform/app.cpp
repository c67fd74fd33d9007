#include "platform/app.h"

#include "base/applog.h"
#include "base/process.h"
#include "platform/downloads.h"
#include "base/program_path.h"
#include "platform/app_impl.h"
#include "platform/dnd.h"
#include "platform/gobj.h"
#include "platform/system_theme.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <utility>

namespace hvn::platform {

namespace {

App::Impl* g_display_owner = nullptr;  // the app whose display loss runs its Exit path

// Xlib's I/O error handler: the connection to the X server is gone. The toolkit's own handler
// ends the process at once; ours runs the Exit path first. It must not return to Xlib (that
// would exit the process), so it ends the process itself; errors raised by the clean-up's own
// calls on the dead connection come back here and return through the exit handler below.
int on_display_io_error(Display*) {
  static std::atomic<bool> seen{false};
  if (seen.exchange(true) || !g_display_owner) return 0;
  std::fprintf(stderr, "lost the connection to the display\n");
  g_display_owner->display_lost();
  return 0;
}

// Called by Xlib after the I/O error handler returned: let the caller go on (its calls on the
// dead connection do nothing) instead of exiting.
void on_display_io_exit(Display*, void*) {}

}  // namespace

void App::Impl::watch_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  g_display_owner = this;
  g_signal_connect(display, "closed", HVN_CB(+[](GdkDisplay*, gboolean, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!impl->exiting) impl->display_lost();
  }), this);
  if (GDK_IS_X11_DISPLAY(display)) {
    XSetIOErrorHandler(on_display_io_error);
    XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), on_display_io_exit, nullptr);
  }
}

void App::Impl::display_lost() {
  if (on_main()) {
    do_exit();
    std::fflush(nullptr);
    _exit(exit_code);
  }
  // Raised on another thread: the main thread runs the Exit path; this one waits for its end.
  post([this] {
    do_exit();
    std::fflush(nullptr);
    _exit(exit_code);
  });
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void App::Impl::post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void App::Impl::start_primary() {
  if (started) return;
  started = true;
  WebKitWebContext* ctx = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(ctx, opt.scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, opt.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, opt.scheme.c_str());
  // The app's own pages never save a file: a download they start (a link with a download name, a
  // response the engine cannot show) is cancelled before a destination is chosen, so nothing is
  // written to the download folder (or where a link there points).
  refuse_downloads(ctx, "[web] 앱 페이지의 다운로드를 취소함");
  if (opt.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", HVN_CB(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
      auto* impl = static_cast<Impl*>(data);
      GBox<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
      webkit_application_info_set_name(info.get(), impl->opt.product_name.c_str());
      webkit_automation_session_set_application_info(session, info.get());
      g_signal_connect(session, "create-web-view", HVN_CB(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
        auto* im = static_cast<Impl*>(d);
        Window* w = im->find(im->opt.main_window.label);
        return w ? w->view : nullptr;
      }), impl);
    }), this);
  }
  follow_system_color_scheme();
  create_window(opt.main_window, opt.automation);
  watch_display();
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

void App::Impl::exit_requested(std::optional<int> code) {
  if (exiting) return;
  RunEvent ev{RunEventKind::ExitRequested, code, false};
  if (run_event) run_event(ev);
  if (ev.prevent_exit) return;
  exit_code = code.value_or(0);
  do_exit();
}

void App::Impl::do_exit() {
  if (exiting) return;
  exiting = true;
  RunEvent ev{RunEventKind::Exit, std::nullopt, false};
  if (run_event) run_event(ev);
  g_application_release(G_APPLICATION(gapp));
  g_application_quit(G_APPLICATION(gapp));
}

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
    const GStrv args(g_application_command_line_get_arguments(cl, &n));
    std::vector<std::string> list;
    for (int i = 0; i < n; ++i) list.emplace_back(args.get()[i]);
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
    // The new program gets the environment a child would: what this one set for itself alone, it
    // sets again.
    const Env env = Env::current();
    std::vector<char*> envp;
    for (const auto& e : env.entries()) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(program_path_at_start().c_str(), args.data(), envp.data());
    std::perror("restart failed");
  }
  if (!im.started) return status;  // a second instance handed its arguments on
  return im.exit_code;
}


StateRegistry& App::states() { return impl_->registry; }

std::filesystem::path resource_dir_for(const std::filesystem::path& exe) {
  return exe.parent_path().parent_path() / "lib" / "halvane";
}

std::filesystem::path App::resource_dir() const {
  return resource_dir_for(program_path_at_start());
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

std::string App::open_window(const ExtraWindow& spec, std::function<void()> on_destroyed) {
  if (!impl_->on_main()) return "windows are made on the main thread";
  if (!impl_->started || impl_->exiting) return "the app has no windows";
  if (impl_->find(spec.label)) return "a window labelled '" + spec.label + "' already exists";
  WindowSpec ws{.label = spec.label, .title = spec.title, .page = spec.page,
                .width = spec.width, .height = spec.height, .centered = false, .relay = spec.relay};
  // Under automation the extra windows are driven as the main one is (a test reaches their pages).
  Window* w = impl_->create_window(ws, impl_->opt.automation);
  w->on_destroyed = std::move(on_destroyed);
  return {};
}

bool App::focus_window(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return false;
  gtk_widget_show(w->window);
  gtk_window_present(GTK_WINDOW(w->window));
  return true;
}

bool App::close_window(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return false;
  gtk_window_close(GTK_WINDOW(w->window));
  return true;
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
bool App::set_window_background(std::string_view label, double r, double g, double b) {
  Window* w = impl_->find(label);
  if (!w) return false;
  w->bg = GdkRGBA{r, g, b, 1.0};
  w->bg_set = true;
  gtk_widget_queue_draw(w->base);
  return true;
}

void App::add_file_drag_area(void* widget, std::string_view label) {
  auto* area = static_cast<GtkWidget*>(widget);
  install_file_drag(area, std::string(label), [this, area](WindowEvent& ev) {
    Window* w = impl_->find(ev.label);
    if (!w || !w->view) return;
    if (ev.kind != WindowEventKind::DragLeave) {
      const int scale = gtk_widget_get_scale_factor(area);
      int x = 0, y = 0;
      gtk_widget_translate_coordinates(area, GTK_WIDGET(w->view), static_cast<int>(ev.x) / scale,
                                       static_cast<int>(ev.y) / scale, &x, &y);
      ev.x = static_cast<double>(x) * scale;
      ev.y = static_cast<double>(y) * scale;
    }
    if (impl_->window_event) impl_->window_event(ev);
  });
}

void App::reload_when_web_process_ends(void* view, std::string what, std::function<void()> reload) {
  impl_->reload_when_web_process_ends(static_cast<WebKitWebView*>(view), std::move(what), std::move(reload));
}

std::string App::page_url(std::string_view page) const { return impl_->page_url(page); }

}  // namespace hvn::platform
