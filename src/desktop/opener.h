// Opening files and web links with the desktop's default handlers, the privacy panes (none on
// this system) and the folder-access probes.
#pragma once

#include "app/command.h"

namespace hvn::opener {

Reply open_path(const Call& call);
Reply open_external(const Call& call);
Reply open_privacy_settings(const Call& call);
Reply open_files_privacy_settings(const Call& call);
Reply probe_folder_access(const Call& call);

}  // namespace hvn::opener
