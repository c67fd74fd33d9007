// Commands that reach into a pane's page and wait for its answer: evaluation, cookies and
// screenshots. Their bodies wait on a worker thread; the page work runs on the main thread.
#pragma once

#include "app/command.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <vector>

namespace hvn::preview {

Reply preview_eval(const Call& call);
Reply preview_cookies(const Call& call);
Reply preview_set_cookies(const Call& call);
Reply preview_screenshot(const Call& call);

// One cookie to plant, as read from the command's JSON.
struct CookieSpec {
  std::string name, value, domain, path = "/";
  std::optional<double> expires_at;  // seconds since 1970; none: a session cookie
  bool secure = false;
};
// The cookie array, or the reader's error text.
struct CookieSpecs {
  std::vector<CookieSpec> specs;
  std::string error;
};
CookieSpecs parse_cookie_specs(std::string_view text);
// The cookie a spec plants (the caller frees it), or null when none can be made: an expiry no
// date can hold (not a finite number, or outside the years 1 to 9999) skips the cookie rather
// than planting it as a session cookie.
SoupCookie* make_cookie(const CookieSpec& spec);

// A pane's picture as JPEG at quality 80, encoded again at 40 when that is above `limit` bytes
// (an encoding that fails then keeps the first); or the error text.
struct SnapshotJpeg {
  std::string bytes;
  std::string error;
};
SnapshotJpeg snapshot_jpeg(GdkPixbuf* picture, size_t limit = 2097152);

// An evaluation result as the front end reads it: a string as it is, a number in its shortest
// form, a boolean as "1" or "0", null and undefined as "null", anything else as JSON.
std::string number_text(double v);

}  // namespace hvn::preview
