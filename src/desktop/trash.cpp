// The user's trash: the freedesktop trash through GIO's local file implementation.
#include "desktop/fsapi.h"

#include <gio/gio.h>

#include <memory>

namespace hvn::fsapi {

namespace {

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

}  // namespace

bool move_to_trash(const std::string& path) {
  // The local VFS directly: no GIO modules are loaded and no session bus is needed.
  std::unique_ptr<GFile, ObjectUnref> file(
      g_vfs_get_file_for_path(g_vfs_get_local(), path.c_str()));
  GError* raw = nullptr;
  const bool ok = g_file_trash(file.get(), nullptr, &raw);
  std::unique_ptr<GError, ErrorFree> err(raw);
  return ok;
}

}  // namespace hvn::fsapi
