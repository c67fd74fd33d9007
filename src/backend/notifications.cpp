#include "backend/notifications.h"

#include "backend/api.h"
#include "backend/texts.h"
#include "base/os_error.h"
#include "base/process.h"
#include "base/result.h"
#include "desktop/bundle.h"

#include "platform/gobj.h"

#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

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

using platform::GErr;
using platform::GRef;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr auto kNotifyLimit = 5s;
constexpr auto kStateLimit = 2s;

// Cancels a GLib operation once its time is up, unless it ended first.
class CancelAfter {
 public:
  CancelAfter(GCancellable* cancellable, std::chrono::milliseconds limit)
      : end_(std::chrono::steady_clock::now() + limit), thread_([this, cancellable] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_until(lock, end_, [this] { return done_; })) g_cancellable_cancel(cancellable);
        }) {}
  ~CancelAfter() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;

  // What is left of the time, for calls that take a time-out of their own (at least 1 ms).
  int ms_left() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(1, left.count()));
  }

 private:
  const std::chrono::steady_clock::time_point end_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

// A private connection, closed when it goes.
class BusConnection {
 public:
  explicit BusConnection(GDBusConnection* c) : conn_(c) {}
  BusConnection(BusConnection&&) = default;
  ~BusConnection() {
    if (conn_) g_dbus_connection_close_sync(conn_.get(), nullptr, nullptr);
  }
  GDBusConnection* get() const { return conn_.get(); }

 private:
  GRef<GDBusConnection> conn_;
};

std::string message_of(GErr& err, GCancellable* cancellable) {
  if (!err) return "unknown error";
  // Cancelled here only means that the time ran out.
  if (g_cancellable_is_cancelled(cancellable)) return "Timeout was reached";
  g_dbus_error_strip_remote_error(err.get());
  return err.message();
}

// A private connection to the session bus of the current environment (never the process-wide
// shared one, whose loss would end the process). No bus is started when none is running. The
// connection, its handshake included, gives up when `cancellable` is cancelled.
Result<BusConnection> session_bus(GCancellable* cancellable) {
  using R = Result<BusConnection>;
  std::string address;
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) {
    address = env;
  } else if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    std::error_code ec;
    const auto socket = std::filesystem::path(run) / "bus";
    if (std::filesystem::exists(socket, ec)) address = "unix:path=" + socket.string();
  }
  if (address.empty()) return R::fail("no session bus is running");
  GErr err;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, err.out());
  if (!c) return R::fail(message_of(err, cancellable));
  return R::ok(BusConnection(c));
}

// Calls on the notification service within `limit`, connection included: `calls` makes them
// through `call`, which answers the reply (or nullptr and why it failed in `why`).
using ServiceCaller = std::function<GVariant*(const char* method, GVariant* params, const GVariantType* reply_type,
                                              std::string& why)>;

std::optional<std::string> with_service(std::chrono::milliseconds limit,
                                        const std::function<std::optional<std::string>(const ServiceCaller&)>& calls) {
  GRef<GCancellable> cancellable(g_cancellable_new());
  CancelAfter deadline(cancellable.get(), limit);
  const Result<BusConnection> bus = session_bus(cancellable.get());
  if (!bus.ok()) return bus.error();
  const ServiceCaller call = [&](const char* method, GVariant* params, const GVariantType* reply_type,
                                 std::string& why) -> GVariant* {
    GErr err;
    GVariant* reply = g_dbus_connection_call_sync(bus.value().get(), kService, kObject, kService, method, params,
                                                  reply_type, G_DBUS_CALL_FLAGS_NONE, deadline.ms_left(),
                                                  cancellable.get(), err.out());
    if (!reply) why = message_of(err, cancellable.get());
    return reply;
  };
  return calls(call);
}

// One call on the notification service within `limit`; why it failed, or nullopt once the
// service answered. The reply itself is not needed.
std::optional<std::string> call_service(const char* method, GVariant* params,
                                        const GVariantType* reply_type,
                                        std::chrono::milliseconds limit) {
  if (params) g_variant_ref_sink(params);
  g_autoptr(GVariant) owned_params = params;
  return with_service(limit, [&](const ServiceCaller& call) -> std::optional<std::string> {
    std::string why;
    g_autoptr(GVariant) reply = call(method, owned_params, reply_type, why);
    if (!reply) return why;
    return std::nullopt;
  });
}

// Whether the service reads markup in a notification's body.
bool takes_body_markup(const ServiceCaller& call) {
  std::string why;
  g_autoptr(GVariant) reply = call("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), why);
  if (!reply) return false;
  g_autofree const gchar** caps = nullptr;
  g_variant_get(reply, "(^a&s)", &caps);
  for (const gchar** c = caps; c && *c; ++c) {
    if (std::string_view(*c) == "body-markup") return true;
  }
  return false;
}

// The body as text for a service that reads markup in it: the three characters that markup
// gives a meaning escaped, so that it shows as it was written.
std::string markup_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

}  // namespace

Reply notify(const std::string& title, const std::string& body,
             const std::optional<std::string>& sound) {
  constexpr std::string_view kFailed = "macOS 알림 전송 실패: ";
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (sound && *sound == "none") {
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  } else if (sound && !sound->empty() && *sound != "default") {
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(sound->c_str()));
  }
  g_autoptr(GVariant) hint_dict = g_variant_ref_sink(g_variant_builder_end(&hints));
  const auto failed = with_service(kNotifyLimit, [&](const ServiceCaller& call) -> std::optional<std::string> {
    const std::string shown = takes_body_markup(call) ? markup_escaped(body) : body;
    GVariant* params = g_variant_new("(susss@as@a{sv}i)", "Halvane", 0u, "",
                                     title.empty() ? "Halvane" : title.c_str(), shown.c_str(),
                                     g_variant_new_strv(nullptr, 0), hint_dict, -1);
    std::string why;
    g_autoptr(GVariant) reply = call("Notify", params, G_VARIANT_TYPE("(u)"), why);
    if (!reply) return why;
    return std::nullopt;
  });
  if (failed) return Reply::error(std::string(kFailed) + *failed);
  return Reply::null();
}

std::string notification_service_state(std::chrono::milliseconds wait) {
  return call_service("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), wait) ? "unknown"
                                                                                 : "granted";
}

std::string macos_notification_permission_state() {
  if (!running_in_app_bundle()) return "unknown";
  return notification_service_state(kStateLimit);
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
