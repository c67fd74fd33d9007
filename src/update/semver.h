// Semantic versions (major.minor.patch, an optional pre-release after "-" and build metadata
// after "+") and their order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvn {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
  std::string build;             // ignored by the order
};

// nullopt when `text` is not a semantic version.
std::optional<SemVer> parse_semver(std::string_view text);

// <0, 0 or >0 in semantic-version precedence (build metadata does not count).
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace hvn
