/*
 * Mirrors the portal's colour scheme into GTK's prefer-dark setting. Dark is set first; then the
 * session bus is fetched, and on_bus subscribes to changes before it watches for the portal, so no
 * change falls between a read and the subscription. Read replies and change signals both end in
 * apply and set_dark. A failed step leaves the last setting standing.
 */
#include "platform/system_theme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/gobj.h"

namespace hvn::platform {

namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettings[] = "org.freedesktop.portal.Settings";
constexpr char kNamespace[] = "org.freedesktop.appearance";
constexpr char kKey[] = "color-scheme";
constexpr guint32 kPreferLight = 2;

void set_dark(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  // There are no default settings without a default display.
  if (!settings) return;
  gboolean now = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
  if (static_cast<bool>(now) != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

// A color-scheme value as the portal gives it: wrapped in one variant (ReadOne, SettingChanged)
// or two (Read, the older method).
void apply(GVariant* value) {
  // Opens one layer per call: a doubly wrapped 2 recurses twice and ends as light. A value of
  // another type changes nothing.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVar inner(g_variant_get_variant(value));
    apply(inner.get());
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    // 0, 1 and unknown numbers all mean dark; 2 alone means light.
    set_dark(g_variant_get_uint32(value) != kPreferLight);
  }
}

void on_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer) {
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  // `&s` borrows the strings from `params`, while `v` hands over a new reference that `owned`
  // releases.
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  GVar owned(value);
  // The subscription filters by namespace only, so signals for its other keys arrive here too.
  if (g_strcmp0(ns, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) apply(value);
}

// A non-null `older` marks the reply to Read, so the fallback is tried at most once.
void on_read(GObject* source, GAsyncResult* res, gpointer older) {
  GError* raw = nullptr;
  GVar reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &raw));
  GBox<GError, g_error_free> err(raw);
  if (reply) {
    GVar value(g_variant_get_child_value(reply.get(), 0));
    apply(value.get());
    return;
  }
  // Portals before version 2 have only Read.
  if (!older && g_error_matches(err.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
    g_dbus_connection_call(G_DBUS_CONNECTION(source), kPortal, kPath, kSettings, "Read",
                           g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                           2000, nullptr, on_read, GINT_TO_POINTER(1));
  }
}

void on_bus(GObject*, GAsyncResult* res, gpointer) {
  // Kept for the app's life, and with it the subscription.
  static GRef<GDBusConnection> bus;
  bus = GRef<GDBusConnection>(g_bus_get_finish(res, nullptr));
  if (!bus) return;
  g_dbus_connection_signal_subscribe(bus.get(), kPortal, kSettings, "SettingChanged", kPath, kNamespace,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_changed, nullptr, nullptr);
  // Read whenever a portal is there: at once, or when one starts later.
  g_bus_watch_name_on_connection(bus.get(), kPortal, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
                                 +[](GDBusConnection* conn, const char*, const char*, gpointer) {
                                   // Runs each time the portal's name gains an owner, so a
                                   // restarted portal is read again.
                                   g_dbus_connection_call(conn, kPortal, kPath, kSettings, "ReadOne",
                                                          g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                                                          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_read, nullptr);
                                 },
                                 nullptr, nullptr, nullptr);
}

}  // namespace

void follow_system_color_scheme() {
  set_dark(true);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

}  // namespace hvn::platform
