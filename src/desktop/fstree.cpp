// The file tree and the file search: one listing order and one list of skipped names.
#include "desktop/fsapi.h"
#include "desktop/fsio.h"
#include "desktop/lowercase.h"

#include "base/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace hvn::fsapi {

namespace {

bool skipped(std::string_view name) {
  static constexpr std::string_view kSkipped[] = {
      ".git", "dist", ".next", "build", ".venv", ".cache", "target", "__pycache__", "node_modules"};
  return std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped);
}

// Lower-cases ASCII text into `out`, eight bytes at a time; false (with `out` unspecified) as soon
// as a byte beyond ASCII shows up.
bool ascii_lower(std::string_view text, std::string& out) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  out.resize(text.size());
  const char* src = text.data();
  char* dst = out.data();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, src + i, 8);
    if (x & kHigh) return false;
    // Bit 7 of a byte is set in `ge_a` when it is >= 'A' and in `gt_z` when it is > 'Z'.
    const uint64_t ge_a = x + 0x3F3F3F3F3F3F3F3Full, gt_z = x + 0x2525252525252525ull;
    x |= ((ge_a & ~gt_z) & kHigh) >> 2;
    std::memcpy(dst + i, &x, 8);
  }
  for (; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(src[i]);
    if (b >= 0x80) return false;
    dst[i] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
  }
  return true;
}

bool is_ascii(std::string_view text) {
  uint64_t acc = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, text.data() + i, 8);
    acc |= x;
  }
  for (; i < text.size(); ++i) acc |= static_cast<unsigned char>(text[i]);
  return (acc & 0x8080808080808080ull) == 0;
}

// Names and paths as JSON text: ill-formed UTF-8 replaced.
std::string text_of(std::string_view bytes) {
  return is_ascii(bytes) ? std::string(bytes) : to_valid_utf8(bytes);
}

// Lower-cases any bytes into `out`: ill-formed UTF-8 is replaced first (into `scratch`), and
// `text` is pointed at the text that was lower-cased.
void lower_into(std::string_view& text, std::string& out, std::string& scratch) {
  if (ascii_lower(text, out)) return;
  if (!is_valid_utf8(text)) {
    scratch = to_valid_utf8(text);
    text = scratch;
  }
  lowercase_into(text, out);
}

struct Entry {
  std::string name;
  std::string key;  // the name, valid UTF-8, lower-cased
  bool dir = false;
  unsigned char type = DT_UNKNOWN;
};

// The entries of the folder open at `fd` in listing order (folders first, then by lower-cased
// name as bytes, ties in the order listed), skipped names left out. Folders are told following
// links.
std::vector<Entry> list_folder(int fd) {
  std::vector<Entry> out;
  for_each_entry(fd, [&](const dirent& e) {
    const std::string_view name(e.d_name);
    if (skipped(name)) return;
    Entry en;
    en.name = name;
    en.type = e.d_type;
    if (e.d_type == DT_DIR) {
      en.dir = true;
    } else if (e.d_type == DT_LNK || e.d_type == DT_UNKNOWN) {
      struct stat st {};
      en.dir = ::fstatat(fd, e.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    std::string_view text = name;
    std::string scratch;
    lower_into(text, en.key, scratch);
    out.push_back(std::move(en));
  });
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    if (a.dir != b.dir) return a.dir;
    return a.key < b.key;  // char_traits<char> compares as unsigned bytes
  });
  return out;
}

// A folder being walked: its path and its home-relative text, which its entries extend.
struct Folder {
  std::string path;
  bool inside = false;  // within the canonical home: entries' texts are rel + "/" + name
  std::string rel;

  Folder child(std::string_view name) const {
    Folder f;
    f.path = path;
    if (f.path.empty() || f.path.back() != '/') f.path += '/';
    f.path += name;
    f.inside = inside;
    if (!inside)
      f.rel = f.path;
    else
      f.rel = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
    return f;
  }
  static Folder start(const std::string& path, const std::string& home) {
    return Folder{path, within(path, home), rel_of(path, home)};
  }
};

UniqueFd open_folder_at(int dirfd, const char* name) {
  return UniqueFd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

ordered_json nodes_of(int fd, const Folder& folder, int depth) {
  ordered_json out = ordered_json::array();
  for (const Entry& e : list_folder(fd)) {
    const Folder f = folder.child(e.name);
    ordered_json node = ordered_json::object();
    node["name"] = text_of(e.name);
    node["path"] = text_of(f.rel);
    node["dir"] = e.dir;
    if (e.dir && depth > 0) {
      const UniqueFd sub = open_folder_at(fd, e.name.c_str());
      node["children"] = sub ? nodes_of(sub.get(), f, depth - 1) : ordered_json::array();
    }
    out.push_back(std::move(node));
  }
  return out;
}

// Keeps at most `n` Unicode scalar values of well-formed UTF-8 text.
std::string_view first_chars(std::string_view s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && count++ == n) return s.substr(0, i);
  }
  return s;
}

struct Search {
  Search(std::string_view query, size_t limit, ordered_json& out)
      : q(query), max(limit), hits(out), content(query.find('\n') == std::string_view::npos) {}

  std::string_view q;
  size_t max;
  ordered_json& hits;
  bool content;  // a query with a line break cannot match within a line
  std::set<std::pair<dev_t, ino_t>> visited;  // folders entered: link cycles end
  std::string raw, valid, lowered;            // buffers reused from file to file

  bool full() const { return hits.size() >= max; }
  void add(const std::string& rel, const std::string& name, uint32_t line, std::string_view text) {
    ordered_json h = ordered_json::object();
    h["path"] = text_of(rel);
    h["name"] = text_of(name);
    h["line"] = line;
    h["text"] = std::string(text);
    hits.push_back(std::move(h));
  }
};

// The line hits of one file's bytes (in `s.raw`).
void search_lines(Search& s, const std::string& rel, const std::string& name) {
  std::string_view text = s.raw;
  if (std::memchr(text.data(), 0, std::min(text.size(), kSearchSniffBytes))) return;
  // Lower-casing keeps every line break, so the n-th line of the lower-cased text is the
  // lower-cased n-th line.
  lower_into(text, s.lowered, s.valid);
  const std::string_view low = s.lowered;
  size_t from = 0, counted = 0, line_no = 1;  // newlines before `counted` are in line_no
  size_t text_line = 1, text_pos = 0;         // `text_pos` starts line `text_line` of `text`
  int per_file = 0;
  while (per_file < kSearchLineHitsPerFile && !s.full() && from < low.size()) {
    const void* m = ::memmem(low.data() + from, low.size() - from, s.q.data(), s.q.size());
    if (!m) break;
    const size_t at = static_cast<const char*>(m) - low.data();
    line_no += static_cast<size_t>(std::count(low.begin() + counted, low.begin() + at, '\n'));
    counted = at;
    const size_t low_end = low.find('\n', at);
    from = low_end == std::string_view::npos ? low.size() : low_end + 1;
    while (text_line < line_no) {
      text_pos = text.find('\n', text_pos) + 1;
      ++text_line;
    }
    size_t end = text.find('\n', text_pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_unicode(text.substr(text_pos, end - text_pos));
    s.add(rel, name, static_cast<uint32_t>(line_no), first_chars(line, kSearchTextChars));
    ++per_file;
  }
}

void search_file(Search& s, int dirfd, const Entry& e, const Folder& folder) {
  const char* name = e.name.c_str();
  struct stat st {};
  UniqueFd fd;
  if (e.type == DT_REG) {
    fd = UniqueFd(::openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (fd && ::fstat(fd.get(), &st) != 0) fd = UniqueFd();
  }
  // The entry's own metadata: a final link is not followed.
  if (!fd && ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (static_cast<uint64_t>(st.st_size) > kSearchFileMax) return;
  std::optional<Folder> self;
  auto rel = [&]() -> const std::string& {
    if (!self) self = folder.child(e.name);
    return self->rel;
  };
  if (e.key.find(s.q) != std::string::npos && !s.full()) {
    s.add(rel(), e.name, 0, text_of(e.name));
  }
  if (!s.content || s.full()) return;
  if (!fd) {
    // Only regular files are opened: a FIFO or a device, also behind a link, is never read.
    if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      if (::fstatat(dirfd, name, &target, 0) != 0 || !S_ISREG(target.st_mode)) return;
    } else if (!S_ISREG(st.st_mode)) {
      return;
    }
    fd = UniqueFd(::openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return;
  }
  if (read_regular_fd(fd.get(), kSearchFileMax, s.raw).status != ReadStatus::Ok) return;
  search_lines(s, rel(), e.name);
}

void walk(Search& s, int fd, const Folder& folder) {
  if (s.full()) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !s.visited.emplace(st.st_dev, st.st_ino).second) return;
  for (const Entry& e : list_folder(fd)) {
    if (s.full()) return;
    if (e.dir) {
      // Folders reached through links are searched too; each folder once.
      if (const UniqueFd sub = open_folder_at(fd, e.name.c_str())) {
        walk(s, sub.get(), folder.child(e.name));
      }
      continue;
    }
    search_file(s, fd, e, folder);
  }
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

ordered_json read_dir_nodes(const std::string& dir, int depth) {
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return ordered_json::array();
  return nodes_of(fd.get(), Folder::start(dir, canonical_home()), std::max(depth, 0));
}

void walk_search(const std::string& dir, std::string_view q, ordered_json& hits, size_t max) {
  Search s(q, max, hits);
  if (s.full()) return;
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  walk(s, fd.get(), Folder::start(dir, canonical_home()));
}

Reply fs_tree(const Call& c) {
  const Resolved r = safe_abs(c.str("rel"));
  if (!r.ok()) return Reply::error(r.error);
  if (!is_folder(r.path)) return Reply::error(std::string(kNotFolder));
  const int64_t depth = c.opt_i64("depth").value_or(2);
  return Reply::value(read_dir_nodes(r.path, static_cast<int>(depth)));
}

Reply fs_search(const Call& c) {
  const std::string q = lowercase(trim_unicode(c.str("query")));
  if (q.empty()) return Reply::value(ordered_json::array());
  const Resolved r = safe_abs(c.str("rel"));
  if (!r.ok()) return Reply::error(r.error);
  if (!is_folder(r.path)) return Reply::error(std::string(kNotFolder));
  ordered_json hits = ordered_json::array();
  walk_search(r.path, q, hits, c.opt_u64("max").value_or(500));
  return Reply::value(hits);
}

}  // namespace hvn::fsapi
