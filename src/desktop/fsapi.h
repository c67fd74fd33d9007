// The home-confined file API: home-relative paths become absolute paths inside the user's home
// folder here, and the file commands of the front end are built on that.
#pragma once

#include "app/command.h"
#include "base/json.h"
#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvn::fsapi {

inline constexpr std::string_view kOutsideHome = "홈 디렉토리 밖은 접근할 수 없어요.";
inline constexpr std::string_view kBadPath = "잘못된 경로";
inline constexpr std::string_view kNotFolder = "디렉토리가 아니에요.";

inline constexpr uint64_t kTextReadMax = 2'000'000;
inline constexpr size_t kTextSniffBytes = 8'000;
inline constexpr uint64_t kBinaryReadMax = 8'388'608;
inline constexpr uint64_t kBinaryWriteMax = 6'291'456;
inline constexpr uint64_t kSearchFileMax = 512'000;
inline constexpr size_t kSearchSniffBytes = 4'000;
inline constexpr int kSearchLineHitsPerFile = 40;
inline constexpr size_t kSearchTextChars = 200;

// An absolute path inside the home folder.
struct HomePath {
  std::string path;  // absolute; within `home`
  std::string home;  // the canonical home the path was checked against
  bool is_home() const;
};

// HOME when set and not empty, else the home of the user record, else "/".
std::string home_folder();
// The home folder with every link resolved; the home folder as given when that fails.
std::string canonical_home();

// A path holding a NUL byte names no file: the system would read it only up to that byte.
inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// realpath(3): every link resolved; nullopt with errno set on failure.
std::optional<std::string> canonical(const std::string& path);

// Resolves a home-relative path (leading "/" ignored). An existing path comes back with its links
// resolved; a missing one as its canonical parent joined with its last component. A path holding
// a NUL byte is refused as a bad path. The error text tells why there is no path.
Result<HomePath> safe_abs(std::string_view rel);
// The same for commands that act on an entry itself: a last component that is a symbolic link
// stays the link (its canonical parent joined with its own name), never its target.
Result<HomePath> safe_abs_entry(std::string_view rel);

// The home-relative text of an absolute path; a path outside the home comes back as it is.
std::string rel_of(std::string_view path);
std::string rel_of(std::string_view path, std::string_view canonical_home);
// The components of a path, read lexically: empty and "." components are dropped, ".." kept.
std::vector<std::string_view> path_components(std::string_view path);
// Component-wise containment: `path` is `base` or lies below it.
bool within(std::string_view path, std::string_view base);

// Files and folders made below a folder named ".halvane" are for the owner only.
bool in_private_folder(std::string_view path, std::string_view canonical_home);

// The JSON text of the nested listing of a folder to `depth` further levels (records `Node`).
std::string read_dir_nodes(const std::string& dir, int depth);
// Appends `SearchHit` records for names and lines under `dir` that contain the lower-cased `q`.
void walk_search(const std::string& dir, std::string_view q, ordered_json& hits, size_t max);

// Command bodies.
Reply fs_read(const Call& c);
Reply fs_write(const Call& c);
Reply fs_read_b64(const Call& c);
Reply file_preview_b64(const Call& c);
Reply fs_write_b64(const Call& c);
Reply fs_create_file(const Call& c);
Reply fs_mkdir(const Call& c);
Reply fs_rename(const Call& c);
Reply fs_delete(const Call& c);
Reply fs_trash(const Call& c);
Reply fs_abs(const Call& c);
Reply path_exists(const Call& c);
Reply fs_tree(const Call& c);
Reply fs_search(const Call& c);

// Moves an entry (a link as itself) to the user's trash; false when the trash cannot take it.
bool move_to_trash(const std::string& path);

}  // namespace hvn::fsapi
