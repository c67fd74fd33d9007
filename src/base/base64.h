// Standard base64 (with padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hvn {

std::string base64_encode(std::string_view bytes);
// Strict standard base64 with padding; nullopt on any invalid input.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace hvn
