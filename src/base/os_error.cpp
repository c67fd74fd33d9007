#include "base/os_error.h"

#include <cstring>

namespace hvn {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the message pointer (possibly not buf).
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  std::string out(msg);
  out += " (os error ";
  out += std::to_string(errnum);
  out += ')';
  return out;
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

}  // namespace hvn
