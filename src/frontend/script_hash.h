// The content-security hash of a script asset.
#pragma once

#include <string>
#include <string_view>

namespace hvn {

// '\r\n' and lone '\r' become '\n', then "'sha256-<base64>'".
std::string script_hash_of(std::string_view bytes);

}  // namespace hvn
