/*
 * Turns home-relative text into absolute paths and refuses those whose resolved form leaves the
 * home folder. The text is joined to the home folder, realpath resolves the links, and the result
 * is compared with the canonical home component by component. Nothing is opened, created or
 * remembered here, so an answer describes the file system only at the moment of the call. The
 * private-folder test and the relative text are worked out from path text alone.
 */
#include "desktop/fsapi.h"

#include "base/home.h"
#include "base/os_error.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace hvn::fsapi {

namespace {

// With `n` one less than the component count this yields the parent; for an absolute path, `n` of
// 0 yields "/".
std::string join_components(bool absolute, const std::vector<std::string_view>& comps, size_t n) {
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += '/';
    out += comps[i];
  }
  return out;
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (name.empty()) return out;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string_view strip_leading_slashes(std::string_view rel) {
  const size_t i = rel.find_first_not_of('/');
  return i == std::string_view::npos ? std::string_view() : rel.substr(i);
}

Result<HomePath> fail(std::string text) { return Result<HomePath>::fail(std::move(text)); }

// `resolved` must already be canonical, because the containment test is lexical and would take
// ".." for an ordinary name.
Result<HomePath> checked(std::string resolved) {
  std::string home = canonical_home();
  if (!within(resolved, home)) return fail(std::string(kOutsideHome));
  return Result<HomePath>::ok(HomePath{std::move(resolved), std::move(home)});
}

}  // namespace

std::optional<std::string> canonical(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

std::vector<std::string_view> path_components(std::string_view p) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < p.size();) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view c = p.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

// Containment both ways means equal component lists, so a trailing or doubled "/" makes no
// difference.
bool HomePath::is_home() const { return within(path, home) && within(home, path); }

std::string home_folder() {
  auto h = home_dir();
  return h ? h->string() : std::string("/");
}

std::string canonical_home() {
  const std::string home = home_folder();
  if (auto c = canonical(home)) return *c;
  const auto comps = path_components(home);
  return join_components(!home.empty() && home[0] == '/', comps, comps.size());
}

bool within(std::string_view path, std::string_view base) {
  const bool pa = !path.empty() && path[0] == '/', ba = !base.empty() && base[0] == '/';
  if (pa != ba) return false;
  const auto pc = path_components(path), bc = path_components(base);
  if (bc.size() > pc.size()) return false;
  // Whole components are compared: "/home/user2" is not within "/home/user", though it starts with
  // the same characters.
  for (size_t i = 0; i < bc.size(); ++i) {
    if (pc[i] != bc[i]) return false;
  }
  return true;
}

Result<HomePath> safe_abs(std::string_view rel) {
  if (has_nul(rel)) return fail(std::string(kBadPath));
  const std::string candidate = join(home_folder(), strip_leading_slashes(rel));
  struct stat st {};
  if (::stat(candidate.c_str(), &st) == 0) {
    auto c = canonical(candidate);
    if (!c) return fail("경로 오류: " + os_error_text(errno));
    return checked(std::move(*c));
  }
  // The target is missing or is a dangling link. Only the last component may be absent: for
  // "a/new.txt" the folder "a" must resolve. A dangling link keeps its own name here.
  const auto comps = path_components(candidate);
  const bool absolute = !candidate.empty() && candidate[0] == '/';
  if (comps.empty()) return fail(std::string(kBadPath));
  auto parent = canonical(join_components(absolute, comps, comps.size() - 1));
  if (!parent) return fail("상위 경로 오류: " + os_error_text(errno));
  // Reached for text such as "f.txt/.." where "f.txt" is a regular file; joining ".." would pass
  // the lexical check while naming another folder.
  if (comps.back() == "..") return fail("파일명 없음");
  return checked(join(*parent, comps.back()));
}

Result<HomePath> safe_abs_entry(std::string_view rel) {
  if (has_nul(rel)) return fail(std::string(kBadPath));
  const std::string candidate = join(home_folder(), strip_leading_slashes(rel));
  // The last component as written: a trailing "/" or "/." would make lstat follow the link.
  const auto comps = path_components(candidate);
  const bool absolute = !candidate.empty() && candidate[0] == '/';
  struct stat st {};
  if (comps.empty() || comps.back() == ".." ||
      ::lstat(join_components(absolute, comps, comps.size()).c_str(), &st) != 0 ||
      !S_ISLNK(st.st_mode)) {
    return safe_abs(rel);
  }
  // Only the parent is resolved, so a link inside the home folder that points outside it can still
  // be renamed or deleted.
  auto parent = canonical(join_components(absolute, comps, comps.size() - 1));
  if (!parent) return fail("상위 경로 오류: " + os_error_text(errno));
  return checked(join(*parent, comps.back()));
}

std::string rel_of(std::string_view path, std::string_view home) {
  if (!within(path, home)) return std::string(path);
  const auto pc = path_components(path);
  const size_t skip = path_components(home).size();
  std::string out;
  // The home folder itself has no components left and gives empty text.
  for (size_t i = skip; i < pc.size(); ++i) {
    if (i > skip) out += '/';
    out += pc[i];
  }
  return out;
}

std::string rel_of(std::string_view path) { return rel_of(path, canonical_home()); }

bool in_private_folder(std::string_view path, std::string_view home) {
  const std::string rel = rel_of(path, home);
  for (auto c : path_components(rel)) {
    if (c == ".halvane") return true;
  }
  return false;
}

}  // namespace hvn::fsapi
