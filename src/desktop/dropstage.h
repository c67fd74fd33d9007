// The parts of drop staging that tests drive directly: the clock and the temporary folders.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hvn::dropstage {

inline constexpr std::chrono::seconds kKeep{259'200};  // staged copies live 3 days
inline constexpr uint64_t kMaxBytes = 536'870'912;     // larger files keep their path

// True when `path` lies, component by component, in a temporary folder: /var/folders,
// /private/var/folders, /tmp, /var/tmp or `tmpdir` (when absolute and not the root).
bool is_temporary(std::string_view path, std::string_view tmpdir);

// Removes the staged entries (folders or links) modified more than kKeep before `now`.
void purge(const std::filesystem::path& drops, std::chrono::system_clock::time_point now);

// `stage` with the clock given.
std::vector<std::string> stage_at(std::vector<std::string> paths,
                                  std::chrono::system_clock::time_point now);

}  // namespace hvn::dropstage
