// A fake desktop settings portal for tests: owns org.freedesktop.portal.Desktop on the session
// bus (DBUS_SESSION_BUS_ADDRESS) and serves org.freedesktop.portal.Settings (version 2: Read,
// ReadOne, ReadAll, SettingChanged) with one setting, org.freedesktop.appearance color-scheme
// (0 no preference, 1 dark, 2 light), whose first value is the program's argument (default 0).
// A line "color-scheme N" on standard input changes it and emits SettingChanged. Prints "ready"
// once it owns the name and "color-scheme N" after each change.
#include <cstdlib>
#include <string>

#include "bus_peer.h"

namespace {

constexpr const char* kXml =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='ReadAll'><arg type='as' direction='in'/><arg type='a{sa{sv}}' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "<property name='version' type='u' access='read'/>"
    "</interface></node>";

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kIface = "org.freedesktop.portal.Settings";
constexpr const char* kNs = "org.freedesktop.appearance";

struct State {
  GDBusConnection* bus = nullptr;
  guint32 scheme = 0;
};

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* st = static_cast<State*>(data);
  const std::string m = method;
  if (m == "ReadAll") {
    GVariantBuilder inner;
    g_variant_builder_init(&inner, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&inner, "{sv}", "color-scheme", g_variant_new_uint32(st->scheme));
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
    g_variant_builder_add(&all, "{sa{sv}}", kNs, &inner);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &all));
    return;
  }
  const char* ns = nullptr;
  const char* key = nullptr;
  g_variant_get(params, "(&s&s)", &ns, &key);
  if (std::string(ns) != kNs || std::string(key) != "color-scheme") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "Requested setting not found");
    return;
  }
  GVariant* value = g_variant_new_uint32(st->scheme);
  // Read, the older method, wraps the value once more.
  if (m == "Read") value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer) {
  return g_variant_new_uint32(2);
}

// One line of standard input: "color-scheme N".
void on_line(State* st, const std::string& line) {
  if (line.rfind("color-scheme ", 0) != 0) return;
  st->scheme = static_cast<guint32>(std::strtoul(line.c_str() + 13, nullptr, 10));
  g_dbus_connection_emit_signal(st->bus, nullptr, kPath, kIface, "SettingChanged",
                                g_variant_new("(ssv)", kNs, "color-scheme", g_variant_new_uint32(st->scheme)),
                                nullptr);
  g_dbus_connection_flush_sync(st->bus, nullptr, nullptr);
  hvn::test::bus_peer_say(line);
}

}  // namespace

int main(int argc, char** argv) {
  State st;
  if (argc > 1) st.scheme = static_cast<guint32>(std::strtoul(argv[1], nullptr, 10));
  static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
  return hvn::test::run_bus_peer("fake_portal", {"org.freedesktop.portal.Desktop", kPath, kXml, &vtable, &st,
                                                 [&](GDBusConnection* bus) { st.bus = bus; },
                                                 [&](const std::string& line) { on_line(&st, line); }});
}
