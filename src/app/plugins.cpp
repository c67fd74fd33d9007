/*
 * Answers the desktop operations a page asks for by name, each handler replying through its
 * responder. Opening a URL goes through open_url, whether it comes from a link click, a direct
 * request or the fallback of a file reveal. Launch at login keeps no state in memory: a desktop
 * entry file is written, removed or looked for, and autostart_file gives all three the same path.
 * Work that may block, such as D-Bus calls and notifications, is moved to a thread of its own.
 */
#include "app/plugins.h"

#include "app/deep_link.h"
#include "backend/notifications.h"
#include "base/files.h"
#include "base/home.h"
#include "base/os_error.h"
#include "base/process.h"
#include "frontend/config.h"
#include "platform/gobj.h"

#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace hvn {

namespace {

// A missing key or a value of another type counts as false, so "ctrl": 1 does not read as a held
// key.
bool flag(const json& v, const char* key) { return v.contains(key) && v[key].is_boolean() && v[key].get<bool>(); }

// Gives an empty text for a missing or non-string member, so callers need no type checks and no
// exception arises.
std::string text(const json& v, const char* key) {
  return v.is_object() && v.contains(key) && v[key].is_string() ? v[key].get<std::string>() : std::string();
}

// Runs `work` on a thread of its own and answers with its reply (for calls that may block).
void answer_later(platform::PageResponder respond, std::function<platform::PageReply()> work) {
  // The thread is detached and outlives the handler, so `work` must own all it uses; the callers
  // capture their strings by value. `respond` is called on this new thread, not on the handler's.
  std::thread([respond = std::move(respond), work = std::move(work)] { respond(work()); }).detach();
}

platform::PageReply from(const Reply& r) { return {r.ok(), r.text()}; }

// Quotes a program path for an Exec line: in double quotes, with ", `, $ and \ escaped, then
// every backslash doubled for the desktop entry's string syntax.
std::string exec_quoted(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The second pass works on the result of the first: /opt/a$b becomes "/opt/a\$b" above and
  // "/opt/a\\$b" here. One backslash in the path therefore ends up as four.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Reads the kernel's link to the running executable. The error_code form gives an empty text on
// failure instead of throwing.
std::string running_program() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// Shows a file in its folder: the file manager's ShowItems on the session bus, else the folder
// opened with its default handler.
std::string reveal(const std::string& path) {
  if (path.empty() || path[0] != '/') return "not an absolute path: " + path;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return "No such file or directory: " + path;
  const platform::GStr uri(g_file_get_uri(platform::GRef<GFile>(g_file_new_for_path(path.c_str())).get()));
  if (const platform::GRef<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)}) {
    // The array ends in nullptr because the ^as format takes a null-terminated list. The call
    // waits up to 5000 ms, which is why the handler runs reveal through answer_later.
    const gchar* uris[] = {uri.get(), nullptr};
    const platform::GVar reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    if (reply) return {};
  }
  // Reached without a session bus or when the call gave no reply. The folder is opened instead, so
  // the file itself is not selected: /a/b.txt opens /a.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const platform::GStr dir_uri(g_file_get_uri(platform::GRef<GFile>(g_file_new_for_path(folder.c_str())).get()));
  return open_url(dir_uri.c_str());
}

}  // namespace

bool link_click_opens(const json& click) {
  // The type is tested before get, which throws on a non-number. A button of "1" or 1.0 is refused
  // just like a missing one.
  if (!click.is_object() || !click.contains("button") || !click["button"].is_number_integer() ||
      click["button"].get<long long>() != 1)
    return false;
  // Meta or Alt outweighs the rest: Ctrl with Alt gives false even on a link for a new window.
  if (flag(click, "meta") || flag(click, "alt")) return false;
  if (!flag(click, "newWindow") && !flag(click, "ctrl") && !flag(click, "shift")) return false;
  return config::opener_url_allowed(text(click, "url"));
}

// Does not check the scheme itself. Callers that pass on a page's URL must ask opener_url_allowed
// first, as both click and open handlers do; reveal passes a file URI it has built, which needs no
// such check.
std::string open_url(const std::string& url) {
  platform::GErr err;
  // The program that opens it is started like the app's other children.
  const platform::GRef<GAppLaunchContext> ctx(g_app_launch_context_new());
  // Removes the variables from the launched program's environment only; this process keeps its
  // own.
  for (const auto& key : Env::kept_from_children()) g_app_launch_context_unsetenv(ctx.get(), key.c_str());
  if (g_app_info_launch_default_for_uri(url.c_str(), ctx.get(), err.out())) return {};
  return err ? err.message() : "failed to open " + url;
}

std::optional<std::filesystem::path> autostart_file() {
  std::filesystem::path config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative value counts as unset, so XDG_CONFIG_HOME=conf leads to ~/.config.
  if (xdg && xdg[0] == '/') {
    config = xdg;
  } else {
    auto home = home_dir();
    if (!home) return std::nullopt;
    config = *home / ".config";
  }
  return config / "autostart" / (std::string(config::kIdentifier) + ".desktop");
}

// The program goes through exec_quoted so that a path with blanks stays one argument: /opt/my
// app/x gives Exec="/opt/my app/x".
std::string autostart_entry(const std::string& exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + std::string(config::kProductName) + "\n"
         "Exec=" + exec_quoted(exe) + "\n"
         "Icon=" + std::string(config::kIdentifier) + "\n"
         "Terminal=false\n"
         "StartupNotify=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string autostart_enable(const std::string& exe) {
  const auto file = autostart_file();
  if (!file) return "no home directory";
  std::error_code ec;
  // An existing directory is no error here, so enabling twice simply writes the entry again, with
  // the path of the program now running.
  std::filesystem::create_directories(file->parent_path(), ec);
  if (ec) return os_error_text(ec.value());
  return write_file_atomic(*file, autostart_entry(exe), 0644, true);
}

std::string autostart_disable() {
  const auto file = autostart_file();
  if (!file) return "no home directory";
  std::error_code ec;
  // Removing a file that is not there leaves ec clear, so disabling twice succeeds.
  std::filesystem::remove(*file, ec);
  return ec ? os_error_text(ec.value()) : std::string();
}

bool autostart_is_enabled() {
  const auto file = autostart_file();
  std::error_code ec;
  // Only the presence of the file counts, not its contents; a failed lookup reads as disabled.
  return file && std::filesystem::is_regular_file(*file, ec);
}

void install_plugins(platform::App& app) {
  using platform::PageReply;
  using platform::PageResponder;
  // A successful reply carries JSON text, hence "null" for no value, while a failed one carries
  // the plain message.
  auto status = [](const std::string& err) { return err.empty() ? PageReply{true, "null"} : PageReply{false, err}; };

  app.on_op("opener.linkClick", [](const std::string&, const json& click, const PageResponder& respond) {
    // The page gets null whether or not the link was opened; an error from the opener is dropped.
    if (link_click_opens(click)) (void)open_url(text(click, "url"));
    respond({true, "null"});
  });
  app.on_op("opener.open", [status](const std::string&, const json& args, const PageResponder& respond) {
    const std::string url = text(args, "url");
    if (!config::opener_url_allowed(url)) {
      respond({false, "Not allowed to open url " + url});
      return;
    }
    respond(status(open_url(url)));
  });
  app.on_op("opener.reveal", [status](const std::string&, const json& args, const PageResponder& respond) {
    const std::string path = text(args, "path");
    // Copies are captured because `args` is a reference that the thread cannot count on once the
    // handler has returned.
    answer_later(respond, [status, path] { return status(reveal(path)); });
  });
  app.on_op("deepLink.getCurrent", [](const std::string&, const json&, const PageResponder& respond) {
    const auto links = current_deep_links();
    respond({true, links ? to_text(json(*links)) : "null"});
  });
  app.on_op("notification.isPermissionGranted", [](const std::string&, const json&, const PageResponder& respond) {
    answer_later(respond, [] { return PageReply{true, notification_permission() ? "true" : "false"}; });
  });
  app.on_op("notification.requestPermission", [](const std::string&, const json&, const PageResponder& respond) {
    // Makes the same query as isPermissionGranted but answers with a JSON string, so the inner
    // quotes are part of the reply.
    answer_later(respond, [] { return PageReply{true, notification_permission() ? "\"granted\"" : "\"denied\""}; });
  });
  app.on_op("notification.notify", [](const std::string&, const json& args, const PageResponder& respond) {
    std::optional<std::string> sound;
    // A missing sound stays nullopt, which notify can tell from an empty name; a missing title or
    // body becomes an empty text.
    if (args.contains("sound") && args["sound"].is_string()) sound = args["sound"].get<std::string>();
    const std::string title = text(args, "title"), body = text(args, "body");
    answer_later(respond, [title, body, sound] { return from(notify(title, body, sound)); });
  });
  app.on_op("autostart.enable", [status](const std::string&, const json&, const PageResponder& respond) {
    respond(status(autostart_enable(running_program())));
  });
  app.on_op("autostart.disable", [status](const std::string&, const json&, const PageResponder& respond) {
    respond(status(autostart_disable()));
  });
  app.on_op("autostart.isEnabled", [](const std::string&, const json&, const PageResponder& respond) {
    respond({true, autostart_is_enabled() ? "true" : "false"});
  });
}

}  // namespace hvn
