// Commands that steer an existing pane's page: navigation, its address and history, zoom and
// the page actions (history, reload, inspector, appearance, dark filter). Main thread.
#pragma once

#include "app/command.h"

namespace hvn::preview {

Reply preview_navigate(const Call& call);
Reply preview_info(const Call& call);
Reply preview_zoom(const Call& call);
Reply preview_wheel(const Call& call);
Reply preview_control(const Call& call);

}  // namespace hvn::preview
