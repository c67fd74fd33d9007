#include "app/run.h"

#include "app/app_menu.h"
#include "app/command_table.h"
#include "app/deep_link.h"
#include "app/dispatcher.h"
#include "app/lifecycle.h"
#include "app/plugins.h"
#include "app/power.h"
#include "app/stall_watch.h"
#include "app/tray.h"
#include "app/window_events.h"
#include "base/home.h"
#include "base/program_path.h"
#include "daemon/config.h"
#include "daemon/daemon.h"
#include "desktop/stt.h"
#include "frontend/assets.h"
#include "frontend/config.h"
#include "platform/app.h"
#include "platform/graphics.h"
#include "preview/previews.h"
#include "terminal/context.h"
#include "update/desktop_entry.h"
#include "update/install.h"
#include "update/install_state.h"

#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace hvn {

namespace {

// The application context: the embedded configuration and the asset table.
platform::Options build_context(bool automation) {
  platform::Options o;
  o.app_id = std::string(config::kIdentifier);
  o.product_name = std::string(config::kProductName);
  o.version = std::string(config::kVersion);
  o.scheme = std::string(config::kAssetScheme);
  o.main_window = {std::string(config::kMainWindow.label), std::string(config::kMainWindow.title),
                   std::string(config::kMainWindow.page), config::kMainWindow.width,
                   config::kMainWindow.height, config::kMainWindow.min_width,
                   config::kMainWindow.min_height, config::kMainWindow.centered};
  const AssetTable* table = &AssetTable::embedded();
  o.assets = [table](std::string_view path, std::string& bytes, std::string& mime, std::string& error) {
    auto r = table->resolve(path, &error);
    if (!r) return false;
    bytes = std::move(r->bytes);
    mime = std::move(r->mime);
    return true;
  };
  o.op_allowed = [](std::string_view label, std::string_view op) { return config::framework_op_allowed(label, op); };
  o.dictation = [] { return stt::helper_installed(platform::resource_dir_for(program_path_at_start())); };
  o.relay_hosts = {std::string(config::kToolsHost)};
  o.automation = automation;
  return o;
}

// Builds the context on a thread with an 8 MiB stack and joins it at once.
platform::Options build_context_on_big_stack(bool automation) {
  struct Job {
    bool automation;
    std::unique_ptr<platform::Options> out;
  } job{automation, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, +[](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    try {
      j->out = std::make_unique<platform::Options>(build_context(j->automation));
    } catch (...) {
      j->out.reset();
    }
    return nullptr;
  }, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.out) {
    std::fprintf(stderr, "failed to create the application context\n");
    std::exit(101);
  }
  return std::move(*job.out);
}

std::string setup_hook(platform::App& app, const std::vector<std::string>& launch_links) {
  reconcile_app_install(app.version());
  // What interrupted updates left beside the installation goes, and a tar installation names
  // its program where it is in its desktop entry; off the main thread (a leftover may be large).
  if (auto data_home = user_data_home()) {
    std::thread([res = app.resource_dir(), data = *data_home] { settle_installation(res, data); }).detach();
  }
  // A regular app with a window and a taskbar entry is what GTK gives by default.
  {
    auto ctx = std::make_shared<TmuxCtx>(resolve_ctx(app.resource_dir()));
    sweep_views(*ctx);
    app.states().manage(ctx);  // a refused registration is ignored
  }
  if (std::string err = setup_tray(app); !err.empty()) return err;
  if (std::string err = install_app_menu(app); !err.empty()) return err;
  install_punch_through(app);
  power::install(app);
  // Links arrive on the command line: this launch's now, later launches' through the
  // single-instance hook.
  if (!launch_links.empty()) deep_link_listener(app, to_text(json(launch_links)));
  if (is_paired()) {
    if (auto* daemon = app.states().try_get<Daemon>()) (void)start_run(app, *daemon);
  }
  start_main_stall_watch(app);
  std::thread([&app] { run_supervisor(app); }).detach();
  return {};
}

}  // namespace

int run(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }
  // Sockets use MSG_NOSIGNAL; children get SIGPIPE back at its default.
  signal(SIGPIPE, SIG_IGN);
  platform::tune_page_engine();

  // The app and the dispatcher live until the process ends: threads that never stop (the
  // supervisor, the stall watchdog, the UI channel, pool workers) keep using them after the loop.
  platform::App& app = *new platform::App(build_context_on_big_stack(automation));
  register_startup_states(app.states());

  const auto rows = command_rows();
  const auto bodies = command_bodies();
  // Async command bodies may block for minutes: a shared pool with no fixed cap.
  GThreadPool* pool = g_thread_pool_new(
      +[](gpointer data, gpointer) {
        std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
        (*job)();
      },
      nullptr, -1, FALSE, nullptr);
  Dispatcher& dispatcher = *new Dispatcher(rows, bodies, app, [pool](std::function<void()> job) {
    g_thread_pool_push(pool, new std::function<void()>(std::move(job)), nullptr);
  });
  app.on_invoke([&dispatcher](const std::string& window, const std::string& cmd, json args, bool bytes,
                              platform::PageResponder respond) {
    return dispatcher.dispatch(cmd, std::move(args),
                               [respond = std::move(respond)](Reply r) { respond({r.ok(), std::move(r).text()}); },
                               bytes, window);
  });
  const std::vector<std::string> launch_links = links_in_args(std::vector<std::string>(argv, argv + argc));
  if (!launch_links.empty()) set_current_deep_links(launch_links);
  install_plugins(app);
  app.on_remote_command_line([&app](const std::vector<std::string>& args) { on_second_launch(app, args); });
  app.on_setup([&app, &launch_links] { return setup_hook(app, launch_links); });
  app.on_window_event([&app](platform::WindowEvent& ev) { handle_window_event(app, ev); });
  app.on_run_event([&app](platform::RunEvent& ev) {
    switch (ev.kind) {
      case platform::RunEventKind::Reopen:
        app.show_main_window();
        break;
      case platform::RunEventKind::ExitRequested:
        ev.prevent_exit = hold_exit_request(app, ev.exit_code);
        break;
      case platform::RunEventKind::Exit:
        exit_cleanup(app, [] { start_exit_watchdog(); });
        break;
    }
  });
  return app.run(argc, argv);
}

}  // namespace hvn
