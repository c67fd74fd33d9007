/*
 * Cancels downloads from a signal handler on the web context, with the optional log line carried
 * as signal data.
 */
#include "platform/downloads.h"

#include "base/applog.h"

#include <webkit2/webkit2.h>

namespace hvn::platform {

void refuse_downloads(WebKitWebContext* ctx, const char* log_line) {
  // Only the pointer is kept, so `log_line` must outlive the connection.
  g_signal_connect(ctx, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload*, gchar*, gpointer) -> gboolean { return TRUE; }), nullptr);
    webkit_download_cancel(download);
    if (data) applog(static_cast<const char*>(data));
  }), const_cast<char*>(log_line));
}

}  // namespace hvn::platform
