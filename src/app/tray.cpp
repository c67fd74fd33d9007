#include "app/tray.h"

#include "app/shell_commands.h"
#include "base/applog.h"
#include "daemon/daemon.h"
#include "frontend/config.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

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
  for (const char* name : {"icons/tray.png", "icons/128x128.png"}) {
    const std::string path = (resources / name).string();
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr)) {
      g_object_unref(pixbuf);
      return path;
    }
  }
  return {};
}

// Logs when no tray host (status-notifier watcher) is on the session bus: the icon then has
// nowhere to show, which is normal on some desktops.
void log_when_no_tray_host() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    applog("[tray] 세션 버스 없음 — 트레이 없이 계속");
    return;
  }
  g_dbus_connection_call(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer) {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        gboolean has_owner = FALSE;
        if (reply) {
          g_variant_get(reply, "(b)", &has_owner);
          g_variant_unref(reply);
        }
        if (!has_owner) applog("[tray] 트레이 호스트 없음 — 트레이 없이 계속");
      },
      nullptr);
  g_object_unref(bus);
}

}  // namespace

std::string setup_tray(AppHandle& app) {
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return "트레이 메뉴를 만들 수 없습니다";
  for (const auto& item : kTrayItems) {
    if (item.id == "quit") gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    GtkWidget* entry = gtk_menu_item_new_with_label(std::string(item.label).c_str());
    if (!entry) return "트레이 메뉴 항목을 만들 수 없습니다";
    g_object_set_data(G_OBJECT(entry), "hvn-tray-id", const_cast<char*>(item.id.data()));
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
  log_when_no_tray_host();
  return {};
}

}  // namespace hvn
