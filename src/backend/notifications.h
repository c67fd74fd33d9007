// The account's notification inbox on the backend, and local desktop notifications through the
// session bus's notification service.
#pragma once

#include "app/command.h"
#include "base/json.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace hvn {

Reply notif_list(std::optional<uint64_t> limit, std::optional<int64_t> before_id);
Reply notif_read(const json& payload);
Reply notif_read_all();
Reply notif_create(const json& payload);

// Posts one notification: an empty title shows as "Halvane"; `sound` absent, "" or "default"
// leaves the service's default, "none" asks for silence, anything else names the sound.
Reply notify(const std::string& title, const std::string& body,
             const std::optional<std::string>& sound);

// "granted" when the notification service on the session bus answers within `wait`, else
// "unknown".
std::string notification_service_state(std::chrono::milliseconds wait);

// The permission state the front end sees: "unknown" outside an application layout, else the
// service's state within 2 s.
std::string macos_notification_permission_state();

// Whether notifications can be shown. There is no permission prompt on this platform: the
// answer is whether the state is "granted".
bool notification_permission();

// Opens the desktop's notification settings (not waited for; the child is reaped in the
// background).
Reply open_notification_settings();

}  // namespace hvn
