#include "backend/notifications.h"

#include "backend/api.h"
#include "backend/texts.h"
#include "base/os_error.h"
#include "base/process.h"
#include "desktop/bundle.h"

#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <variant>

namespace hvn {

using namespace std::chrono_literals;

Reply notif_list(std::optional<uint64_t> limit, std::optional<int64_t> before_id) {
  std::string path = "/api/notifications?limit=" + std::to_string(limit.value_or(50));
  if (before_id) path += "&beforeId=" + std::to_string(*before_id);
  return call_or(kNeedPairing, {"GET", path, nullptr, 10s, "알림 목록 조회 실패"});
}

Reply notif_read(const json& payload) {
  return call_or(kNeedPairing, {"POST", "/api/notifications/read", &payload, 10s, "알림 읽음 처리 실패"});
}

Reply notif_read_all() {
  static const json kEmpty = json::object();
  return call_or(kNeedPairing,
                 {"POST", "/api/notifications/read-all", &kEmpty, 10s, "전체 읽음 처리 실패"});
}

Reply notif_create(const json& payload) {
  return call_or(kNeedPairing, {"POST", "/api/notifications", &payload, 10s, "알림 생성 실패"});
}

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr int kNotifyTimeoutMs = 5000;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ConnectionClose {
  void operator()(GDBusConnection* c) const {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, ConnectionClose>;

std::string message_of(GError* raw) {
  ErrorPtr err(raw);
  if (!err) return "unknown error";
  g_dbus_error_strip_remote_error(err.get());
  return err->message ? err->message : "unknown error";
}

// A private connection to the session bus of the current environment (never the process-wide
// shared one, whose loss would end the process). No bus is started when none is running.
std::variant<ConnectionPtr, std::string> session_bus() {
  std::string address;
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) {
    address = env;
  } else if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    std::error_code ec;
    const auto socket = std::filesystem::path(run) / "bus";
    if (std::filesystem::exists(socket, ec)) address = "unix:path=" + socket.string();
  }
  if (address.empty()) return std::string("no session bus is running");
  GError* err = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!c) return message_of(err);
  return ConnectionPtr(c);
}

}  // namespace

Reply notify(const std::string& title, const std::string& body,
             const std::optional<std::string>& sound) {
  constexpr std::string_view kFailed = "macOS 알림 전송 실패: ";
  auto bus = session_bus();
  if (auto* why = std::get_if<std::string>(&bus)) return Reply::error(std::string(kFailed) + *why);
  GDBusConnection* conn = std::get<ConnectionPtr>(bus).get();

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (sound && *sound == "none") {
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  } else if (sound && !sound->empty() && *sound != "default") {
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(sound->c_str()));
  }
  GVariant* params = g_variant_new("(susss@as@a{sv}i)", "Halvane", 0u, "",
                                   title.empty() ? "Halvane" : title.c_str(), body.c_str(),
                                   g_variant_new_strv(nullptr, 0), g_variant_builder_end(&hints), -1);
  GError* err = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(conn, kService, kObject, kService, "Notify", params,
                                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                               kNotifyTimeoutMs, nullptr, &err));
  if (!reply) return Reply::error(std::string(kFailed) + message_of(err));
  return Reply::null();
}

std::string notification_service_state(std::chrono::milliseconds wait) {
  auto bus = session_bus();
  if (!std::holds_alternative<ConnectionPtr>(bus)) return "unknown";
  GError* err = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      std::get<ConnectionPtr>(bus).get(), kService, kObject, kService, "GetCapabilities", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(wait.count()), nullptr, &err));
  ErrorPtr owned(err);
  return reply ? "granted" : "unknown";
}

std::string macos_notification_permission_state() {
  if (!running_in_app_bundle()) return "unknown";
  return notification_service_state(2s);
}

bool notification_permission() { return macos_notification_permission_state() == "granted"; }

Reply open_notification_settings() {
  SpawnSpec spec;
  spec.program = "gnome-control-center";
  spec.args = {"notifications"};
  spec.in = spec.out = spec.err = Stdio::Inherit;
  const Spawned child = spawn_process(spec);
  if (child.pid < 0) return Reply::error("알림 설정 열기 실패: " + os_error_text(child.error ? child.error : ENOENT));
  std::thread([pid = child.pid] { wait_pid(pid); }).detach();
  return Reply::null();
}

}  // namespace hvn
