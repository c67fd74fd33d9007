/*
 * Binds the desktop command names to the functions that carry them out. The bodies live in the
 * modules included here; this code holds only the table and one accessor, which hands it out as a
 * read-only view.
 */
#include "desktop/commands.h"

#include "desktop/clipboard.h"
#include "desktop/devtools_window.h"
#include "desktop/fsapi.h"
#include "desktop/opener.h"
#include "desktop/stt.h"
#include "desktop/suggest.h"

namespace hvn {

namespace {

// The size is taken from the rows, so adding a command means adding one row, plus an include if
// its function is declared elsewhere.
const BodyEntry kBodies[] = {
    {"fs_trash", fsapi::fs_trash},       {"fs_delete", fsapi::fs_delete},
    {"fs_rename", fsapi::fs_rename},     {"fs_create_file", fsapi::fs_create_file},
    {"fs_mkdir", fsapi::fs_mkdir},       {"file_preview_b64", fsapi::file_preview_b64},
    {"fs_read_b64", fsapi::fs_read_b64}, {"fs_write_b64", fsapi::fs_write_b64},
    {"fs_write", fsapi::fs_write},       {"fs_abs", fsapi::fs_abs},
    {"fs_read", fsapi::fs_read},         {"fs_search", fsapi::fs_search},
    {"path_exists", fsapi::path_exists}, {"fs_tree", fsapi::fs_tree},
    {"open_path", opener::open_path},
    {"open_external", opener::open_external},
    {"open_privacy_settings", opener::open_privacy_settings},
    {"open_files_privacy_settings", opener::open_files_privacy_settings},
    {"probe_folder_access", opener::probe_folder_access},
    {"clipboard_paths", clipboard::clipboard_paths},
    {"clipboard_image_png", clipboard::clipboard_image_png},
    {"clipboard_primary_text", clipboard::clipboard_primary_text},
    {"stt_start", stt::stt_start},
    {"stt_stop", stt::stt_stop},
    {"stt_cancel", stt::stt_cancel},
    {"start_dictation", stt::start_dictation},
    {"preview_suggest", suggest::preview_suggest},
    {"devtools_window", devtools_window},
};

}  // namespace

// The span points into static storage, so it stays valid after the return.
std::span<const BodyEntry> desktop_bodies() { return kBodies; }

}  // namespace hvn
