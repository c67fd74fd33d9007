// A fake tray host for tests: owns org.kde.StatusNotifierWatcher on the session bus
// (DBUS_SESSION_BUS_ADDRESS) with a host registered, and accepts status-notifier items. Lines
// on standard input switch the registered host: "host off" / "host on". Prints "ready" once it
// owns the name, "item <service>" for each registered item and "host off" / "host on" after
// each switch.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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
  std::string input;
};

bool owned = false;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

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

gboolean on_input(int fd, GIOCondition, gpointer data) {
  auto* st = static_cast<State*>(data);
  char buf[256];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) return G_SOURCE_REMOVE;
  st->input.append(buf, static_cast<size_t>(n));
  for (size_t nl; (nl = st->input.find('\n')) != std::string::npos;) {
    const std::string line = st->input.substr(0, nl);
    st->input.erase(0, nl + 1);
    if (line != "host on" && line != "host off") continue;
    st->host = line == "host on";
    g_dbus_connection_emit_signal(st->bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  st->host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                  nullptr, nullptr);
    g_dbus_connection_flush_sync(st->bus, nullptr, nullptr);
    say(line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  State st;
  GError* err = nullptr;
  st.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!st.bus) {
    std::fprintf(stderr, "fake_tray_host: %s\n", err->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
  g_dbus_connection_register_object(st.bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, &st, nullptr,
                                    nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      st.bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      +[](GDBusConnection*, const char*, gpointer) {
        owned = true;
        say("ready");
      },
      +[](GDBusConnection*, const char*, gpointer l) {
        // Lost after owning it: the bus went away with the test's session.
        if (!owned) std::fprintf(stderr, "fake_tray_host: cannot own org.kde.StatusNotifierWatcher\n");
        g_main_loop_quit(static_cast<GMainLoop*>(l));
      },
      loop, nullptr);
  g_unix_fd_add(0, G_IO_IN, on_input, &st);
  g_main_loop_run(loop);
  return 1;
}
