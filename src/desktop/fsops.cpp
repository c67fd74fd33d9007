// The file commands: text and base64 reads and writes, creation, renaming, removal, trash.
#include "desktop/fsapi.h"
#include "desktop/fsio.h"

#include "base/base64.h"
#include "base/os_error.h"
#include "base/result.h"
#include "base/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace hvn::fsapi {

namespace {

Reply error(std::string_view text) { return Reply::error(std::string(text)); }

// File names may hold arbitrary bytes while JSON text is Unicode, so a name that is not valid
// UTF-8 cannot be sent exactly as it is on disk.
Reply path_value(const std::string& path) { return Reply::value(json(to_valid_utf8(path))); }

// Saves the bytes; a new file gets 0666 (0600 in a private folder) reduced by the umask.
std::string save(const HomePath& r, std::string_view bytes) {
  return save_file(r.path, bytes, in_private_folder(r.path, r.home) ? 0600 : 0666);
}

// mkdir reduces this by the umask: with 022, 0777 becomes 0755 while 0700 stays. The last
// component counts too, so a new ".halvane" folder is itself private.
mode_t folder_mode(const std::string& path, const std::string& home) {
  return in_private_folder(path, home) ? 0700 : 0777;
}

// An entry that delete, trash or rename acts on itself; the home folder is never one.
Result<HomePath> entry_to_change(std::string_view rel) {
  Result<HomePath> r = safe_abs_entry(rel);
  // Text such as "", "/" or "." resolves to the home folder and is refused here, before a command
  // could remove or move it.
  if (r.ok() && r.value().is_home()) return Result<HomePath>::fail(std::string(kBadPath));
  return r;
}

// The binary read shared by `fs_read_b64` and `file_preview_b64`: the bytes, and the size the
// file had when checked.
struct BinaryFile {
  std::string bytes;
  // Taken from stat before the read, so it can differ from the length of `bytes` when the file
  // changes in between.
  uint64_t size = 0;
};

Result<BinaryFile> read_binary(const std::string& path) {
  using R = Result<BinaryFile>;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return R::fail("파일 확인 실패: " + os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return R::fail("파일이 아닙니다");
  // An oversized file is refused without being opened. The same limit goes to the read below,
  // which catches a file that grows after this check.
  if (static_cast<uint64_t>(st.st_size) > kBinaryReadMax) return R::fail("미리보기 생략(8MB 초과)");
  BinaryFile file;
  file.size = static_cast<uint64_t>(st.st_size);
  switch (const FileRead fr = read_regular(AT_FDCWD, path.c_str(), kBinaryReadMax, file.bytes);
          fr.status) {
    case ReadStatus::Ok:
      return R::ok(std::move(file));
    case ReadStatus::NotRegular:
      return R::fail("파일이 아닙니다");
    case ReadStatus::TooLarge:
      return R::fail("미리보기 생략(8MB 초과)");
    default:
      return R::fail("읽기 실패: " + os_error_text(fr.err));
  }
}

// Why a trimmed base64 text does not decode (standard alphabet, canonical padding).
std::string base64_fault(std::string_view t) {
  auto alphabet = [](unsigned char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
           ch == '+' || ch == '/';
  };
  // Without any "=" this is npos, and the position test in the loop then never fires.
  const size_t pad_at = t.find('=');
  for (size_t i = 0; i < t.size(); ++i) {
    const auto ch = static_cast<unsigned char>(t[i]);
    if (ch == '=') continue;
    if (!alphabet(ch)) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "invalid byte 0x%02X at offset %zu", ch, i);
      return buf;
    }
    // A symbol after the first "=": in "ab=c" the "c" is at 3 and the padding began at 2.
    if (i > pad_at) return "invalid padding";
  }
  if (t.size() % 4 != 0) return "invalid length " + std::to_string(t.size());
  // At most two "=" can end a group of four: "a===" has length 4 but three of them.
  if (pad_at != std::string_view::npos && t.size() - pad_at > 2) return "invalid padding";
  // What remains is a last symbol with leftover bits set. In "QR==" the R stands for 17, binary
  // 010001, and its low four bits belong to no byte.
  return "invalid last symbol";
}

}  // namespace

Reply fs_read(const Call& c) {
  const Result<HomePath> resolved = safe_abs(c.str("rel"));
  if (!resolved.ok()) return error(resolved.error());
  const HomePath& r = resolved.value();
  struct stat st {};
  // safe_abs accepts a missing file whose parent exists, so this is where a read of one fails.
  if (::stat(r.path.c_str(), &st) != 0) return error(os_error_text(errno));
  if (static_cast<uint64_t>(st.st_size) > kTextReadMax)
    return error("파일이 너무 커요 (2MB 초과).");
  // A folder, a FIFO or a device is never opened for reading.
  if (!S_ISREG(st.st_mode)) {
    return error("읽기 실패: " + os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  std::string bytes;
  const FileRead fr = read_regular(AT_FDCWD, r.path.c_str(), kTextReadMax, bytes);
  if (fr.status == ReadStatus::TooLarge) return error("파일이 너무 커요 (2MB 초과).");
  if (fr.status != ReadStatus::Ok) return error("읽기 실패: " + os_error_text(fr.err));
  // A NUL within the first kTextSniffBytes marks the file as binary; one further on does not. An
  // empty file searches zero bytes and is returned as empty text.
  if (std::memchr(bytes.data(), 0, std::min(bytes.size(), kTextSniffBytes))) {
    return error("바이너리 파일은 편집할 수 없어요.");
  }
  return Reply::value(json(to_valid_utf8(bytes)));
}

// The file may be new, but its parent folder must exist; unlike fs_write_b64, this makes no
// folders.
Reply fs_write(const Call& c) {
  const Result<HomePath> resolved = safe_abs(c.str("rel"));
  if (!resolved.ok()) return error(resolved.error());
  const HomePath& r = resolved.value();
  const std::string err = save(r, c.str("content"));
  if (!err.empty()) return error("저장 실패: " + err);
  return Reply::null();
}

Reply fs_read_b64(const Call& c) {
  const Result<HomePath> resolved = safe_abs(c.str("rel"));
  if (!resolved.ok()) return error(resolved.error());
  const Result<BinaryFile> b = read_binary(resolved.value().path);
  if (!b.ok()) return error(b.error());
  ordered_json out = ordered_json::object();
  out["base64"] = base64_encode(b.value().bytes);
  out["size"] = b.value().size;
  return Reply::value(out);
}

Reply file_preview_b64(const Call& c) {
  // The path is passed on through c_str(), which ends at the first NUL, so the check has to come
  // before the read.
  if (has_nul(c.str("path"))) return error(kBadPath);
  const Result<BinaryFile> b = read_binary(c.str("path"));
  if (!b.ok()) return error(b.error());
  return Reply::value(json(base64_encode(b.value().bytes)));
}

// Decodes and checks the input first, then makes the missing parent folders, then resolves the
// target and saves. Bad base64, too many bytes or a bad path therefore fail before any folder is
// made. The size limit applies to the decoded bytes.
Reply fs_write_b64(const Call& c) {
  const std::string_view b64 = trim_unicode(c.str("b64"));
  const auto bytes = base64_decode(b64);
  if (!bytes) return error("base64 디코드 실패: " + base64_fault(b64));
  if (bytes->size() > kBinaryWriteMax) return error("파일이 너무 큽니다(6MB 제한)");

  std::string_view rel = c.str("rel");
  // For text of slashes only the search gives npos; the min turns that into the whole length,
  // leaving `rel` empty for the next check to refuse.
  rel.remove_prefix(std::min(rel.size(), rel.find_first_not_of('/')));
  if (rel.empty() || has_nul(rel)) return error(kBadPath);
  std::vector<std::string_view> parts = path_components(rel);
  // Only the existing part of the path is checked against the home folder, so a ".." among the
  // missing parts could lead mkdir back out of it.
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return error(kBadPath);
  if (!parts.empty()) parts.pop_back();  // the target's parent folders below the home folder

  // The missing folders are made below the nearest existing one, which must lie in the home
  // folder: nothing is created through a link that leads out of it.
  const std::string home = home_folder();
  // The home folder followed by the first `n` parent folders; `n` of 0 gives the home folder
  // itself.
  auto prefix = [&](size_t n) {
    std::string p = home;
    for (size_t i = 0; i < n; ++i) {
      if (p.empty() || p.back() != '/') p += '/';
      p += parts[i];
    }
    return p;
  };
  struct stat st {};
  // Counts the leading folders that exist. With parts a, b, c and only "a" present it drops from 3
  // to 1, and the loop further down makes "b" and "c".
  size_t existing = parts.size();
  while (existing > 0 && ::stat(prefix(existing).c_str(), &st) != 0) --existing;
  const std::string canon_home = canonical_home();
  const auto real = canonical(prefix(existing));
  if (!real) return error("경로 오류: " + os_error_text(errno));
  std::string dir = *real;
  if (!within(dir, canon_home)) return error(kOutsideHome);
  // An existing parent that is no folder cannot be made into one.
  if (existing == parts.size() && ::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return error("폴더 생성 실패: " + os_error_text(EEXIST));
  }
  // Names are added to the resolved `dir`, not to the path as given, so creation starts from the
  // folder that passed the check.
  for (size_t i = existing; i < parts.size(); ++i) {
    if (dir.back() != '/') dir += '/';
    dir += parts[i];
    if (::mkdir(dir.c_str(), folder_mode(dir, canon_home)) != 0) {
      const int err = errno;
      // Another process may have made the folder first, which is fine. A file or a dangling link
      // of that name also gives EEXIST but fails the folder test.
      if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return error("폴더 생성 실패: " + os_error_text(err));
    }
  }

  // safe_abs needs an existing parent, so it can run only now. It also refuses a last component
  // that is a link to something outside the home folder.
  const Result<HomePath> resolved = safe_abs(rel);
  if (!resolved.ok()) return error(resolved.error());
  const HomePath& r = resolved.value();
  const std::string err = save(r, *bytes);
  if (!err.empty()) return error("저장 실패: " + err);
  return path_value(r.path);
}

Reply fs_create_file(const Call& c) {
  const Result<HomePath> resolved = safe_abs(c.str("rel"));
  if (!resolved.ok()) return error(resolved.error());
  const HomePath& r = resolved.value();
  struct stat st {};
  // stat follows links, so a dangling link passes this test; the exclusive open then reports it
  // with the same message.
  if (::stat(r.path.c_str(), &st) == 0) return error("이미 존재해요.");
  // O_EXCL: an entry that appeared meanwhile, or a dangling link, is never written through.
  const int fd = ::open(r.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                        in_private_folder(r.path, r.home) ? 0600 : 0666);
  if (fd < 0) {
    if (errno == EEXIST) return error("이미 존재해요.");
    return error("파일 생성 실패: " + os_error_text(errno));
  }
  ::close(fd);
  return Reply::null();
}

// Makes one level only: safe_abs fails when the parent is missing.
Reply fs_mkdir(const Call& c) {
  const Result<HomePath> resolved = safe_abs(c.str("rel"));
  if (!resolved.ok()) return error(resolved.error());
  const HomePath& r = resolved.value();
  struct stat st {};
  if (::stat(r.path.c_str(), &st) == 0) return error("이미 존재해요.");
  if (::mkdir(r.path.c_str(), folder_mode(r.path, r.home)) != 0) {
    if (errno == EEXIST) return error("이미 존재해요.");
    return error("폴더 생성 실패: " + os_error_text(errno));
  }
  return Reply::null();
}

Reply fs_rename(const Call& c) {
  const Result<HomePath> source = entry_to_change(c.str("rel"));
  if (!source.ok()) return error(source.error());
  const Result<HomePath> target = entry_to_change(c.str("dest"));
  if (!target.ok()) return error(target.error());
  const std::string &from = source.value().path, &to = target.value().path;
  struct stat st {};
  // lstat makes a link count as an existing target even when it leads nowhere.
  if (::lstat(to.c_str(), &st) == 0) return error("대상이 이미 존재해요.");
  // RENAME_NOREPLACE: an entry that appeared since the check is never replaced. File systems
  // without it (EINVAL) get a plain rename after the check above.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    // EINVAL also comes from moving a folder below itself, such as "a" to "a/b"; the plain rename
    // then fails the same way and that error is reported.
    if (err == EINVAL) err = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (err == EEXIST) return error("대상이 이미 존재해요.");
    if (err != 0) return error("이동 실패: " + os_error_text(err));
  }
  return Reply::null();
}

Reply fs_delete(const Call& c) {
  const Result<HomePath> resolved = entry_to_change(c.str("rel"));
  if (!resolved.ok()) return error(resolved.error());
  // Removal stops at the first entry that fails, so after an error part of a folder's content may
  // already be gone.
  if (const int err = remove_path(resolved.value().path); err != 0)
    return error("삭제 실패: " + os_error_text(err));
  return Reply::null();
}

Reply fs_trash(const Call& c) {
  const Result<HomePath> resolved = entry_to_change(c.str("rel"));
  if (!resolved.ok()) return error(resolved.error());
  // A fixed code instead of a sentence, so the caller can tell this case from the path errors
  // above. The entry is not deleted as a substitute.
  if (!move_to_trash(resolved.value().path)) return error("TRASH_UNSUPPORTED");
  return Reply::null();
}

// The last component need not exist, so the path of a file yet to be made can be asked for.
Reply fs_abs(const Call& c) {
  const Result<HomePath> resolved = safe_abs(c.str("rel"));
  if (!resolved.ok()) return error(resolved.error());
  return path_value(resolved.value().path);
}

// True only for a folder, reached directly or through a link. A regular file gives false, and so
// does a path that cannot be resolved, without an error reply.
Reply path_exists(const Call& c) {
  const Result<HomePath> r = safe_abs(c.str("rel"));
  struct stat st {};
  return Reply::value(
      json(r.ok() && ::stat(r.value().path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)));
}

}  // namespace hvn::fsapi
