// The frame of a fake D-Bus service that whole-app tests start beside the app: it connects to the
// session bus (DBUS_SESSION_BUS_ADDRESS), serves one object, owns a well-known name, prints "ready"
// once it does, hands each line of standard input to the service, and runs until the name is lost
// (the test's bus went away).
#pragma once

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace hvn::test {

inline void bus_peer_say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

struct BusPeer {
  const char* name;   // the well-known name to own
  const char* path;   // the object path
  const char* xml;    // introspection data of the object's one interface
  const GDBusInterfaceVTable* vtable;
  gpointer data;      // handed to the vtable's callbacks
  std::function<void(GDBusConnection*)> connected;   // before the object is served
  std::function<void(const std::string&)> on_line;   // one line of standard input
};

// Runs the service; answers the process's exit status.
inline int run_bus_peer(const char* program, BusPeer peer) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::fprintf(stderr, "%s: %s\n", program, err->message);
    return 1;
  }
  if (peer.connected) peer.connected(bus);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(peer.xml, nullptr);
  g_dbus_connection_register_object(bus, peer.path, info->interfaces[0], peer.vtable, peer.data, nullptr, nullptr);
  struct Run {
    const char* program;
    const char* name;
    GMainLoop* loop;
    bool owned = false;
    std::function<void(const std::string&)> on_line;
    std::string input;
  } run{program, peer.name, g_main_loop_new(nullptr, FALSE), false, std::move(peer.on_line), {}};
  g_bus_own_name_on_connection(
      bus, peer.name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      +[](GDBusConnection*, const char*, gpointer r) {
        static_cast<Run*>(r)->owned = true;
        bus_peer_say("ready");
      },
      +[](GDBusConnection*, const char*, gpointer r) {
        auto* run = static_cast<Run*>(r);
        if (!run->owned) std::fprintf(stderr, "%s: cannot own %s\n", run->program, run->name);
        g_main_loop_quit(run->loop);
      },
      &run, nullptr);
  g_unix_fd_add(0, G_IO_IN, +[](int fd, GIOCondition, gpointer r) -> gboolean {
    auto* run = static_cast<Run*>(r);
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return G_SOURCE_REMOVE;
    run->input.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = run->input.find('\n')) != std::string::npos;) {
      const std::string line = run->input.substr(0, nl);
      run->input.erase(0, nl + 1);
      if (run->on_line) run->on_line(line);
    }
    return G_SOURCE_CONTINUE;
  }, &run);
  g_main_loop_run(run.loop);
  return 1;
}

}  // namespace hvn::test
