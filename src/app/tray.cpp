/*
 * Builds the tray menu and indicator, runs the chosen entries and tracks whether a host on the
 * session bus displays tray icons. setup_tray creates the GTK objects and then starts the bus
 * watch, whose callbacks feed one atomic flag that tray_host_present reads. A missing tray host
 * changes only the flag and the log, so setup still succeeds.
 */
#include "app/tray.h"

#include "app/shell_commands.h"
#include "base/applog.h"
#include "daemon/daemon.h"
#include "frontend/config.h"
#include "platform/gobj.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <filesystem>

namespace hvn {

void tray_menu_action(AppHandle& app, std::string_view id) {
  if (id == "open") {
    app.show_main_window();
  } else if (id == "settings") {
    app.show_main_window();
    app.emit("hvn-open-settings", "null");
  } else if (id == "check_update") {
    app.show_main_window();
    app.emit("hvn-check-update", "null");
  } else if (id == "quit") {
    // An unregistered dirty state counts as no unsaved changes, so the quit goes on.
    auto* dirty = app.states().try_get<IdeDirty>();
    if (dirty && dirty->value.load(std::memory_order_relaxed)) {
      app.show_main_window();
      app.emit("hvn-quit-guard", "\"tray\"");
      return;
    }
    if (auto* daemon = app.states().try_get<Daemon>()) stop_no_wait(*daemon);
    app.request_exit(0);
  }
}

namespace {

// The tray image, or the app's window icon when it cannot be decoded, or none.
std::string tray_icon_path(const std::filesystem::path& resources) {
  // Decoding is the test, so a damaged first image falls through to the second just as an absent
  // one does.
  for (const char* name : {"icons/tray.png", "icons/128x128.png"}) {
    const std::string path = (resources / name).string();
    if (platform::GRef<GdkPixbuf>(gdk_pixbuf_new_from_file(path.c_str(), nullptr))) return path;
  }
  return {};
}

// Whether a tray host shows status-notifier items: the watcher owns its bus name and reports a
// registered host. Followed for the whole run; each change is logged.
std::atomic<bool> g_tray_host{false};
// Tells the initial false of g_tray_host from a reported absence.
std::atomic<bool> g_tray_host_known{false};

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The first report is logged whatever it says, later ones only on a change: false, false, true
// gives a line for the first and the third.
void set_tray_host(bool present) {
  const bool was = g_tray_host.exchange(present);
  if (g_tray_host_known.exchange(true) && was == present) return;
  applog(present ? "[tray] 트레이 호스트 있음" : "[tray] 트레이 호스트 없음 — 트레이 없이 계속");
}

// Asks the watcher whether a host is registered.
void query_tray_host(GDBusConnection* bus) {
  // Asynchronous, so the main loop keeps running while the watcher answers; a failure or the 2000
  // ms limit gives a null reply, which counts as no host.
  g_dbus_connection_call(
      bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer) {
        const platform::GVar reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr));
        bool host = false;
        if (reply) {
          // The reply is a tuple holding one variant, so two layers come off before the value. Its
          // type is checked because g_variant_get_boolean accepts nothing but a boolean.
          const platform::GVar value(g_variant_get_child_value(reply.get(), 0));
          const platform::GVar inner(g_variant_get_variant(value.get()));
          host = g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner.get());
        }
        set_tray_host(host);
      },
      nullptr);
}

void watch_tray_host() {
  static guint host_signals = 0;
  g_bus_watch_name(
      G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection* bus, const char*, const char* owner, gpointer) {
        // The old subscription names the previous owner of the bus name, so it is dropped before
        // one for the new owner is made.
        if (host_signals) g_dbus_connection_signal_unsubscribe(bus, host_signals);
        // StatusNotifierHostRegistered / ...Unregistered: ask again.
        host_signals = g_dbus_connection_signal_subscribe(
            bus, owner, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection* c, const char*, const char*, const char*, const char* signal, GVariant*, gpointer) {
              const std::string_view name = signal;
              if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") query_tray_host(c);
            },
            nullptr, nullptr);
        // The signals tell only of changes, so the present state has to be asked for. Asking after
        // subscribing means a host that registers in between is still noticed.
        query_tray_host(bus);
      },
      +[](GDBusConnection* bus, const char*, gpointer) {
        if (!bus) {  // no session bus at all
          // Set directly instead of through set_tray_host, so that the line below is logged in
          // place of the usual one for an absent host.
          g_tray_host_known = true;
          applog("[tray] 세션 버스 없음 — 트레이 없이 계속");
          return;
        }
        if (host_signals) g_dbus_connection_signal_unsubscribe(bus, host_signals);
        // Zero means no subscription, which keeps the next appearance from unsubscribing an id
        // that is already gone.
        host_signals = 0;
        set_tray_host(false);
      },
      nullptr, nullptr);
}

}  // namespace

bool tray_host_present() { return g_tray_host.load(); }

std::string setup_tray(AppHandle& app) {
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return "트레이 메뉴를 만들 수 없습니다";
  for (const auto& item : kTrayItems) {
    if (item.id == "quit") gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    GtkWidget* entry = gtk_menu_item_new_with_label(std::string(item.label).c_str());
    if (!entry) return "트레이 메뉴 항목을 만들 수 없습니다";
    // Only the pointer is stored. That works because the ids view string literals, which last for
    // the whole run and end in the NUL the handler relies on.
    g_object_set_data(G_OBJECT(entry), "hvn-tray-id", const_cast<char*>(item.id.data()));
    // The handler receives app as a raw pointer, so app must outlive the menu.
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
      const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "hvn-tray-id"));
      tray_menu_action(*static_cast<AppHandle*>(data), id ? id : "");
    }), &app);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);

  const std::string icon = tray_icon_path(app.resource_dir());
  AppIndicator* indicator = app_indicator_new("main", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return "트레이 아이콘을 만들 수 없습니다";
  app_indicator_set_title(indicator, std::string(config::kProductName).c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The indicator lives as long as the process.
  watch_tray_host();
  return {};
}

}  // namespace hvn
