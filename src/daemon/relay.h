// The pass-through command families: each forwards one daemon method of its family, checked
// against the family's allow-list before any connection, with its read time-out and code rule.
#pragma once

#include "daemon/hvnsock.h"

#include <string_view>

namespace hvn {

enum class Family { Power, Orch, Auto, Task, Chat, Emulator, Review, Surface, Ports, Agents, E2ee };

inline constexpr std::string_view kNotAllowed = "허용되지 않은 명령입니다.";

// True for "auto.*", "dispatch.*" and "power.*" except "power.event".
bool auto_family(std::string_view method);

// Whether `method` (with its `args`, for a wrapped "e2ee.rpc") passes the family's allow-list.
bool family_allows(Family f, std::string_view method, const json& args);

// The family's read time-out in seconds for a method it allows.
int family_timeout_secs(Family f, std::string_view method);

// The whole relay: the allow-list (refusing with kNotAllowed), then one request.
Result<json> relay(Family f, std::string_view method, json args);

}  // namespace hvn
