// The signed-in account and its devices. Reading commands answer null for a signed-out device
// (no token, or HTTP 401); changing commands fail with a text instead.
#pragma once

#include "app/command.h"
#include "base/json.h"

#include <cstdint>
#include <string>

namespace hvn {

Reply fetch_me();
Reply update_nickname(const std::string& nickname);
Reply update_appearance(const json& appearance);
Reply delete_account();
Reply fetch_devices();
Reply revoke_device(int64_t device_id);
Reply fetch_ui_clients();

}  // namespace hvn
