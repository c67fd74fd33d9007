// A fake tray host for tests: owns org.kde.StatusNotifierWatcher on the session bus
// (DBUS_SESSION_BUS_ADDRESS) with a host registered, and accepts status-notifier items. Lines
// on standard input switch the registered host: "host off" / "host on". Prints "ready" once it
// owns the name, "item <service>" for each registered item and "host off" / "host on" after
// each switch.
#include <string>
#include <vector>

#include "bus_peer.h"

namespace {

constexpr const char* kXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "<signal name='StatusNotifierHostUnregistered'/>"
    "</interface></node>";

struct State {
  GDBusConnection* bus = nullptr;
  bool host = true;
  std::vector<std::string> items;
};

void say(const std::string& line) { hvn::test::bus_peer_say(line); }

void on_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* st = static_cast<State*>(data);
  const char* arg = nullptr;
  g_variant_get(params, "(&s)", &arg);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    // An item names its bus name or its object path (then the sender is the service).
    const std::string item = arg[0] == '/' ? std::string(sender) + arg : std::string(arg);
    st->items.push_back(item);
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
    say("item " + item);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                 gpointer data) {
  auto* st = static_cast<State*>(data);
  const std::string prop = name;
  if (prop == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(st->host);
  if (prop == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& item : st->items) g_variant_builder_add(&b, "s", item.c_str());
  return g_variant_builder_end(&b);
}

// One line of standard input: "host on" or "host off".
void on_line(State* st, const std::string& line) {
  if (line != "host on" && line != "host off") return;
  st->host = line == "host on";
  g_dbus_connection_emit_signal(st->bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                st->host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                nullptr, nullptr);
  g_dbus_connection_flush_sync(st->bus, nullptr, nullptr);
  say(line);
}

}  // namespace

int main() {
  State st;
  static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
  return hvn::test::run_bus_peer("fake_tray_host", {"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kXml,
                                                    &vtable, &st, [&](GDBusConnection* bus) { st.bus = bus; },
                                                    [&](const std::string& line) { on_line(&st, line); }});
}
