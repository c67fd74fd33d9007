// The UI log `pc-ui.log` in the per-user directory: one timestamped line per message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace hvn {

// Appends "<unix secs> <HH:MM:SS at UTC+9> <msg>\n" to <per-user dir>/pc-ui.log. Never fails
// its caller and never creates the per-user directory. Callable from any thread.
void applog(std::string_view msg);

// The same with the clock and the file given (for tests and the implementation).
void applog_to(const std::filesystem::path& file, std::string_view msg, int64_t unix_secs);

// One log line for a message at the given Unix time (seconds, clamped at 0).
std::string applog_line(std::string_view msg, int64_t unix_secs);

inline constexpr uintmax_t kApplogMaxBytes = 1'000'000;

}  // namespace hvn
