/*
 * Turns the login manager's sleep signal into a page event. The subscription carries the app
 * handle as its user data, and the callback maps the signal's boolean to a kind, logs it and emits
 * it. Nothing unsubscribes, so the handle must live as long as signals can arrive.
 */
#include "app/power.h"

#include "base/json.h"

#include <gio/gio.h>

#include <cstdio>

namespace hvn::power {

std::string_view kind_for(bool going_to_sleep) { return going_to_sleep ? "willSleep" : "didWake"; }

std::string payload(std::string_view kind) { return to_text(json{{"kind", kind}}); }

namespace {

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* params, gpointer data) {
  // g_variant_get requires a value that matches its format, so a signal of another shape is
  // dropped before it is read.
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(params, "(b)", &sleeping);
  const std::string_view kind = kind_for(sleeping);
  // A string_view need not end in NUL, so its length is passed along, as the int that %.* expects.
  std::fprintf(stderr, "[power] %.*s\n", static_cast<int>(kind.size()), kind.data());
  std::fflush(stderr);
  static_cast<AppHandle*>(data)->emit("hvn-power", payload(kind));
}

}  // namespace

void install(AppHandle& app) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (!bus) return;
  // The subscription and the connection stay for the life of the process.
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager",
                                     "PrepareForSleep", "/org/freedesktop/login1", nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, &app, nullptr);
}

}  // namespace hvn::power
