// Low-level file work of the file commands: bounded reads that never block on a FIFO or a
// device, saves that keep a file's identity, removal that never follows a link, and copies of
// regular files.
#pragma once

#include "base/unique_fd.h"

#include <dirent.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace hvn {

// Calls `fn` for each entry of the folder open at `fd` except "." and "..", in the order the
// system lists them. False when the folder cannot be read (entries seen so far were given).
bool for_each_entry(int fd, const std::function<void(const dirent&)>& fn);

enum class ReadStatus { Ok, OpenFailed, NotRegular, TooLarge, ReadFailed };

struct FileRead {
  ReadStatus status = ReadStatus::Ok;
  int err = 0;  // errno of a failed open or read; EISDIR or EINVAL for an entry that is no file
};

// Opens `path` (relative to `dirfd`; links followed) without blocking and, when it is a regular
// file, reads it whole into `out`; more than `limit` bytes is TooLarge.
FileRead read_regular(int dirfd, const char* path, uint64_t limit, std::string& out);
// The same on a descriptor the caller owns.
FileRead read_regular_fd(int fd, uint64_t limit, std::string& out);

// Writes `bytes` as the whole content of `path`, which must not be reached through a link
// (a final link, dangling or not, fails with ENOENT and is left as it is). A new file is made
// through a temporary file with `new_mode` reduced by the umask. An existing file is replaced
// through a temporary file only where the result is the same file to everyone: a regular file
// with one link, owned by the user, in a folder that takes the temporary file with the file's
// group and mode. Any other file (hard links, another owner, a folder the user cannot write) is
// truncated and written in place. Returns the os error text, empty on success.
std::string save_file(const std::string& path, std::string_view bytes, unsigned new_mode);

// Removes the entry `name` of the folder `dirfd` itself: a folder with everything below it,
// anything else (a link included) as it is. Links are never followed. Stops at the first entry
// that cannot be removed. Returns 0 or the errno.
int remove_entry(int dirfd, const char* name);
// The same for an absolute path.
int remove_path(const std::string& path);

// Copies the regular file `src` (links followed) of at most `limit` bytes, with its permission
// bits, to the new file `dest`, which must not exist. A failed copy leaves no `dest` behind.
// Returns 0 or the errno.
int copy_regular(const std::string& src, const std::string& dest, uint64_t limit);

}  // namespace hvn
