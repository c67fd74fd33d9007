// Strict decimal numbers as tmux prints them and as the lease value carries them.
#pragma once

#include "terminal/clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hvn {

// Decimal text of a 128-bit count.
std::string u128_text(Millis v);

// An unsigned decimal of up to 128 bits: an optional leading "+", then ASCII digits only.
std::optional<Millis> parse_u128(std::string_view text);

// A signed 64-bit decimal: an optional "+" or "-", then ASCII digits only, without overflow.
std::optional<int64_t> parse_i64(std::string_view text);

// An unsigned 16-bit decimal with an optional leading "+".
std::optional<uint16_t> parse_u16(std::string_view text);

}  // namespace hvn
