// The user's trash: the freedesktop trash through GIO's local file implementation.
#include "desktop/fsapi.h"

#include "platform/gobj.h"

#include <gio/gio.h>

namespace hvn::fsapi {

bool move_to_trash(const std::string& path) {
  // The local VFS directly: no GIO modules are loaded and no session bus is needed.
  const platform::GRef<GFile> file(g_vfs_get_file_for_path(g_vfs_get_local(), path.c_str()));
  platform::GErr err;
  return g_file_trash(file.get(), nullptr, err.out());
}

}  // namespace hvn::fsapi
