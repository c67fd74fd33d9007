// Downloads in the app's web views.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace hvn::platform {

// Every download of the context's views is cancelled as it starts, before a destination is chosen,
// so nothing is written to the download folder (or where a link there points). `log_line`, when
// given, goes to the UI log for each one.
void refuse_downloads(WebKitWebContext* ctx, const char* log_line = nullptr);

}  // namespace hvn::platform
