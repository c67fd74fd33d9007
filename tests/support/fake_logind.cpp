// A fake login manager for tests: owns org.freedesktop.login1 on the bus given by --address and
// sends Manager.PrepareForSleep for each line on standard input ("sleep" → true, "wake" →
// false). Prints "ready" once it owns the name and "sent <line>" after each signal.
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  std::string address;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--address") address = argv[i + 1];
  }
  if (address.empty()) {
    std::fprintf(stderr, "usage: fake_logind --address <bus address>\n");
    return 2;
  }
  GError* err = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!bus) {
    std::fprintf(stderr, "fake_logind: %s\n", err->message);
    return 1;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.login1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  guint32 result = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  if (result != 1) {
    std::fprintf(stderr, "fake_logind: cannot own org.freedesktop.login1\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line != "sleep" && line != "wake") continue;
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", line == "sleep"), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    std::printf("sent %s\n", line.c_str());
    std::fflush(stdout);
  }
  g_object_unref(bus);
  return 0;
}
