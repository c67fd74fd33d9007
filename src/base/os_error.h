// Operating-system error texts: the system's description, then " (os error N)".
#pragma once

#include <string>
#include <system_error>

namespace hvn {

std::string os_error_text(int errnum);
// For std::error_code values of the system category; other categories give their message.
std::string os_error_text(const std::error_code& ec);

}  // namespace hvn
