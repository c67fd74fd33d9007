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
  bool link = false;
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
    struct stat st {};
    if (e.d_type == DT_UNKNOWN && ::fstatat(fd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      en.dir = S_ISDIR(st.st_mode);
      en.link = S_ISLNK(st.st_mode);
    }
    if (e.d_type == DT_DIR) {
      en.dir = true;
    } else if (e.d_type == DT_LNK || en.link) {
      en.link = true;
      en.dir = ::fstatat(fd, e.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    std::string_view text = name;
    std::string scratch;
    lower_into(text, en.key, scratch);
    out.push_back(std::move(en));
  });
  // Sorted as indices, then moved into place once: entries are large to move around.
  std::vector<uint32_t> order(out.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&out](uint32_t i, uint32_t j) {
    const Entry& a = out[i];
    const Entry& b = out[j];
    if (a.dir != b.dir) return a.dir;
    const int c = a.key.compare(b.key);  // char_traits<char> compares as unsigned bytes
    return c != 0 ? c < 0 : i < j;
  });
  std::vector<Entry> sorted;
  sorted.reserve(out.size());
  for (const uint32_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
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

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> id_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileId(st.st_dev, st.st_ino);
}

// An entry opened by a walk. A link is followed only to a target inside the canonical home, so
// the tree and the search show nothing that the file commands would refuse.
struct Opened {
  UniqueFd fd;
  bool refused = false;  // a link that leads out of the home folder
};

Opened open_entry(int dirfd, const Entry& e, const std::string& path, const std::string& home,
                  int flags) {
  Opened o;
  std::optional<FileId> target;
  if (e.link) {
    const auto real = canonical(path);
    struct stat st {};
    if (!real || !within(*real, home) || ::stat(real->c_str(), &st) != 0) {
      o.refused = true;
      return o;
    }
    target = FileId(st.st_dev, st.st_ino);
  }
  o.fd = UniqueFd(::openat(dirfd, e.name.c_str(), flags | O_RDONLY | O_NOCTTY | O_CLOEXEC));
  // A link changed between the check and the open is refused as well.
  if (o.fd && target && id_of(o.fd.get()) != target) {
    o.fd.reset();
    o.refused = true;
  }
  return o;
}

// Appends the characters of `text` (valid UTF-8) as they stand inside a JSON string, escaped as
// `to_text` escapes them: quote, backslash and control characters, the short forms where JSON
// has one. Everything else is copied in runs.
void put_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t run = 0;  // start of the bytes not yet appended
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b != '"' && b != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char u[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
        out.append(u, sizeof u);
      }
    }
  }
  out.append(text, run, text.size() - run);
}

// The same for any bytes: ill-formed UTF-8 is replaced first.
void put_bytes(std::string& out, std::string_view bytes) {
  if (is_ascii(bytes)) put_escaped(out, bytes);
  else put_escaped(out, to_valid_utf8(bytes));
}

// The nested listing, written straight into its JSON text (no value tree in between). A folder
// is expanded wherever it is reached (also through a link inside the home folder), but never
// within itself: a link cycle ends where it closes.
struct Tree {
  std::string home;
  std::vector<FileId> expanding;  // the folders on the way down to the current one
  std::string out;

  void nodes(int fd, const Folder& folder, int depth) {
    const auto id = id_of(fd);
    if (id) expanding.push_back(*id);
    // An entry's text is its folder's text, "/" and its name (see Folder::child), escaped once
    // per folder here. The separator is ASCII, so replacing ill-formed UTF-8 in the two halves
    // apart gives what it gives in the whole.
    std::string head;
    if (!folder.inside) {
      put_bytes(head, folder.path);
      if (folder.path.empty() || folder.path.back() != '/') head += '/';
    } else if (!folder.rel.empty()) {
      put_bytes(head, folder.rel);
      head += '/';
    }
    out += '[';
    bool first = true;
    for (const Entry& e : list_folder(fd)) {
      if (!first) out += ',';
      first = false;
      const size_t name_at = out.size() + 9;  // past {"name":"
      out += "{\"name\":\"";
      put_bytes(out, e.name);
      const size_t name_len = out.size() - name_at;
      out += "\",\"path\":\"";
      out += head;
      out.append(out, name_at, name_len);  // the escaped name once more
      out += e.dir ? "\",\"dir\":true" : "\",\"dir\":false";
      if (e.dir && depth > 0) expand(fd, e, folder, depth - 1);
      out += '}';
    }
    out += ']';
    if (id) expanding.pop_back();
  }

  // A link out of the home folder and a folder already being expanded get no `children`, like a
  // folder at the last level; a folder that cannot be opened gets an empty list.
  void expand(int fd, const Entry& e, const Folder& folder, int depth) {
    const Folder f = folder.child(e.name);
    const Opened sub = open_entry(fd, e, f.path, home, O_DIRECTORY);
    if (sub.refused) return;
    if (!sub.fd) {
      out += ",\"children\":[]";
      return;
    }
    const auto id = id_of(sub.fd.get());
    if (id && std::find(expanding.begin(), expanding.end(), *id) != expanding.end()) return;
    out += ",\"children\":";
    nodes(sub.fd.get(), f, depth);
  }
};

// Keeps at most `n` Unicode scalar values of well-formed UTF-8 text.
std::string_view first_chars(std::string_view s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && count++ == n) return s.substr(0, i);
  }
  return s;
}

// Steps forward through the lines of a text, to ever higher line numbers.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}

  // Line `n` (1-based, not before the line last asked for), without its line break.
  std::string_view line(size_t n) {
    for (; number_ < n; ++number_) start_ = text_.find('\n', start_) + 1;
    const size_t end = text_.find('\n', start_);
    return text_.substr(start_, end == std::string_view::npos ? end : end - start_);
  }

 private:
  std::string_view text_;
  size_t number_ = 1, start_ = 0;  // line `number_` begins at `start_`
};

struct Search {
  Search(std::string_view query, size_t limit, ordered_json& out, std::string canon_home)
      : q(query),
        max(limit),
        hits(out),
        home(std::move(canon_home)),
        content(query.find('\n') == std::string_view::npos) {}

  std::string_view q;
  size_t max;
  ordered_json& hits;
  std::string home;
  bool content;                     // a query with a line break cannot match within a line
  std::set<FileId> visited;         // folders entered: each is searched once
  std::string raw, valid, lowered;  // buffers reused from file to file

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
  // The query is looked for in the lower-cased text, and the hit's line is cut from the text
  // itself. Lower-casing keeps every line break, so line n of the one is line n of the other.
  lower_into(text, s.lowered, s.valid);
  const std::string_view low = s.lowered;
  LineCursor lines(text);
  size_t line_no = 1, line_start = 0;  // the line of `low` the search goes on from
  for (int found = 0; found < kSearchLineHitsPerFile && !s.full(); ++found) {
    const void* m =
        ::memmem(low.data() + line_start, low.size() - line_start, s.q.data(), s.q.size());
    if (!m) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(m) - low.data());
    line_no += static_cast<size_t>(std::count(low.begin() + line_start, low.begin() + at, '\n'));
    const std::string_view line = trim_unicode(lines.line(line_no));
    s.add(rel, name, static_cast<uint32_t>(line_no), first_chars(line, kSearchTextChars));
    // One hit per line: go on at the next one.
    const size_t end = low.find('\n', at);
    if (end == std::string_view::npos) break;
    line_start = end + 1;
    ++line_no;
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
  auto entry = [&]() -> const Folder& {
    if (!self) self = folder.child(e.name);
    return *self;
  };
  if (e.key.find(s.q) != std::string::npos && !s.full()) {
    s.add(entry().rel, e.name, 0, text_of(e.name));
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
    fd = std::move(open_entry(dirfd, e, entry().path, s.home, O_NONBLOCK).fd);
    if (!fd) return;
  }
  if (read_regular_fd(fd.get(), kSearchFileMax, s.raw).status != ReadStatus::Ok) return;
  search_lines(s, entry().rel, e.name);
}

void walk(Search& s, int fd, const Folder& folder) {
  if (s.full()) return;
  const auto id = id_of(fd);
  if (!id || !s.visited.insert(*id).second) return;
  for (const Entry& e : list_folder(fd)) {
    if (s.full()) return;
    if (!e.dir) {
      search_file(s, fd, e, folder);
      continue;
    }
    // Folder names are never matched; a folder is searched where it is first reached.
    const Folder f = folder.child(e.name);
    const Opened sub = open_entry(fd, e, f.path, s.home, O_DIRECTORY);
    if (sub.fd) walk(s, sub.fd.get(), f);
  }
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string read_dir_nodes(const std::string& dir, int depth) {
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return "[]";
  Tree tree{canonical_home(), {}, {}};
  tree.nodes(fd.get(), Folder::start(dir, tree.home), std::max(depth, 0));
  return std::move(tree.out);
}

void walk_search(const std::string& dir, std::string_view q, ordered_json& hits, size_t max) {
  Search s(q, max, hits, canonical_home());
  if (s.full()) return;
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  walk(s, fd.get(), Folder::start(dir, s.home));
}

Reply fs_tree(const Call& c) {
  const Result<HomePath> resolved = safe_abs(c.str("rel"));
  if (!resolved.ok()) return Reply::error(resolved.error());
  const HomePath& r = resolved.value();
  if (!is_folder(r.path)) return Reply::error(std::string(kNotFolder));
  const int64_t depth = c.opt_i64("depth").value_or(2);
  return Reply::json_text(read_dir_nodes(r.path, static_cast<int>(depth)));
}

Reply fs_search(const Call& c) {
  const std::string q = lowercase(trim_unicode(c.str("query")));
  if (q.empty()) return Reply::value(ordered_json::array());
  const Result<HomePath> resolved = safe_abs(c.str("rel"));
  if (!resolved.ok()) return Reply::error(resolved.error());
  const HomePath& r = resolved.value();
  if (!is_folder(r.path)) return Reply::error(std::string(kNotFolder));
  ordered_json hits = ordered_json::array();
  walk_search(r.path, q, hits, c.opt_u64("max").value_or(500));
  return Reply::value(hits);
}

}  // namespace hvn::fsapi
