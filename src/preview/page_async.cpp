/*
 * Runs page operations that the web engine completes asynchronously and makes each look like a
 * blocking command. on_page posts the work to the main thread and waits; the work starts an engine
 * call, and that call's completion gives the shared Answer that wakes the waiter. Closing the pane
 * or running out of time ends the wait as well. Commands must come from a thread other than the
 * main one, because waiting there would stop the loop that has to deliver the answer. The
 * remaining functions convert between engine values and reply text.
 */
#include "preview/page_async.h"

#include "base/base64.h"
#include "base/text.h"
#include "platform/gobj.h"
#include "preview/page_scripts.h"
#include "preview/registry.h"

#include <libsoup/soup.h>

#include <chrono>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace hvn::preview {

namespace {

using platform::GBox;
using platform::GErr;
using platform::GRef;

// The one answer of a page operation: given once by whoever comes first (the page's completion
// or the closing of the pane); a late answer finds nobody waiting and is dropped.
struct Answer {
  // Guards `reply`. It is taken while PreviewManager::mu is held (the sweep of `waiting` in
  // on_page), so code holding it must not go on to lock the manager.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Reply> reply;

  void give(Reply r) {
    std::lock_guard lock(mu);
    if (reply) return;
    reply = std::move(r);
    cv.notify_all();
  }
  bool answered() {
    std::lock_guard lock(mu);
    return reply.has_value();
  }
};
using AnswerRef = std::shared_ptr<Answer>;

// A completion's hold on the answer, passed through a C callback's user data.
AnswerRef* hold(const AnswerRef& a) { return new AnswerRef(a); }
// Frees the box that hold() allocated and returns a copy of the reference in it. Each hold() needs
// exactly one take(): without it the Answer leaks, and a second one would free the box twice.
// Completions therefore call it first, before any early return.
AnswerRef take(gpointer data) {
  std::unique_ptr<AnswerRef> box(static_cast<AnswerRef*>(data));
  return *box;
}

// Runs `work` with the pane's view on the main thread and waits up to `timeout` for its answer.
Reply on_page(const Call& call, const std::string& pane, std::chrono::milliseconds timeout,
              const char* timeout_text, std::function<void(WebKitWebView*, const AnswerRef&)> work) {
  auto& pm = call.state<PreviewManager>();
  {
    // A missing pane fails here without a trip to the main thread. The lock is not kept, so the
    // posted work has to look the pane up again.
    std::lock_guard lock(pm.mu);
    if (!pm.panes.count(pane)) return Reply::error("프리뷰 없음");
  }
  auto answer = std::make_shared<Answer>();
  // The closure owns copies of the pane id, the answer and the work, because it may run after the
  // waiter has timed out and returned. `pm` is held by reference, so the manager must outlive the
  // posted work.
  const bool posted = call.app().post_main([&pm, pane, answer, work = std::move(work)] {
    WebKitWebView* view = nullptr;
    {
      std::lock_guard lock(pm.mu);
      auto it = pm.panes.find(pane);
      if (it != pm.panes.end() && it->second->view) {
        view = it->second->view;
        // Closing the pane answers for the page, which may never answer once its view is gone.
        auto& waiting = it->second->waiting;
        // op(false) only asks whether an operation still waits. Dropping the finished ones at each
        // new operation keeps the list from growing over a pane's life.
        std::erase_if(waiting, [](const auto& op) { return !op(false); });
        // The weak pointer lets a finished operation's Answer go even while its entry is still
        // listed. The entry returns true as long as the answer exists and is not given; after a
        // timeout that lasts until the engine's completion has run.
        waiting.push_back([weak = std::weak_ptr<Answer>(answer)](bool closing) {
          auto a = weak.lock();
          if (!a) return false;
          if (closing) a->give(Reply::error("프리뷰 없음"));
          return !a->answered();
        });
      }
    }
    if (!view) {
      answer->give(Reply::error("프리뷰 없음"));  // closed since the command began
      return;
    }
    // Called after pm.mu is released, so starting the engine call does not hold up commands that
    // need the pane list.
    work(view, answer);
  });
  if (!posted) return Reply::error("the event loop no longer runs");
  std::unique_lock lock(answer->mu);
  // The predicate sees an answer given before the wait began and ignores spurious wake-ups. A
  // timeout ends the wait only: the work is not cancelled, so a script or cookie change may still
  // take effect afterwards.
  if (!answer->cv.wait_for(lock, timeout, [&] { return answer->reply.has_value(); }))
    return Reply::error(timeout_text);
  // Copied while the lock is held, since the completion may still share the Answer.
  return *answer->reply;
}

WebKitCookieManager* cookie_manager(WebKitWebView* view) {
  return webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
}

// A string result as UTF-8. The engine's text is UTF-16 and may hold lone surrogates, which
// UTF-8 cannot carry: each becomes U+FFFD (in the result's own context, never the page's). A NUL
// inside the text stays.
std::string string_text(JSCValue* v) {
  // Falls back to the value as it is when the engine has no toWellFormed or the call yields no
  // string.
  JSCValue* text = v;
  const GRef<JSCValue> well_formed_fn(jsc_context_evaluate(jsc_value_get_context(v), "(s) => s.toWellFormed()", -1));
  GRef<JSCValue> well_formed;
  if (well_formed_fn && jsc_value_is_function(well_formed_fn.get()))
    well_formed = GRef<JSCValue>(jsc_value_function_call(well_formed_fn.get(), JSC_TYPE_VALUE, v, G_TYPE_NONE));
  if (well_formed && jsc_value_is_string(well_formed.get())) text = well_formed.get();
  // Bytes carry their own length; a C string would end at the first NUL.
  const GBox<GBytes, g_bytes_unref> bytes(jsc_value_to_string_as_bytes(text));
  gsize size = 0;
  const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
  return to_valid_utf8(std::string_view(data ? data : "", data ? size : 0));
}

// Strings come back raw, without JSON quotes, and booleans as "1" or "0". Objects and arrays
// become JSON text, and a value that has no JSON text, such as a function, becomes "null". The
// string test comes first so that text never goes through the JSON step, which would quote it.
std::string eval_text(JSCValue* v) {
  if (jsc_value_is_string(v)) return string_text(v);
  if (jsc_value_is_number(v)) return number_text(jsc_value_to_double(v));
  if (jsc_value_is_boolean(v)) return jsc_value_to_boolean(v) ? "1" : "0";
  if (jsc_value_is_null(v) || jsc_value_is_undefined(v)) return "null";
  GBox<char, g_free> j(jsc_value_to_json(v, 0));
  return j ? std::string(j.get()) : "null";
}

// Only reads the list, which stays the caller's to free; an empty list gives an empty array.
std::string cookies_json(GList* cookies) {
  json out = json::array();
  for (GList* l = cookies; l; l = l->next) {
    auto* c = static_cast<SoupCookie*>(l->data);
    GDateTime* exp = soup_cookie_get_expires(c);
    json o;  // keys in sorted order
    const char* domain = soup_cookie_get_domain(c);
    o["domain"] = to_valid_utf8(domain ? domain : "");
    // Seconds since the epoch with the microseconds as a fraction: 100 s and 250000 µs give
    // 100.25. A cookie without an expiry gets null here and true for `session`.
    o["expiresAt"] = exp ? json(static_cast<double>(g_date_time_to_unix(exp)) +
                                g_date_time_get_microsecond(exp) / 1e6)
                         : json(nullptr);
    o["httpOnly"] = static_cast<bool>(soup_cookie_get_http_only(c));
    o["name"] = to_valid_utf8(soup_cookie_get_name(c) ? soup_cookie_get_name(c) : "");
    o["path"] = to_valid_utf8(soup_cookie_get_path(c) ? soup_cookie_get_path(c) : "");
    // A policy other than Lax or Strict is reported as null.
    switch (soup_cookie_get_same_site_policy(c)) {
      case SOUP_SAME_SITE_POLICY_LAX: o["sameSite"] = "lax"; break;
      case SOUP_SAME_SITE_POLICY_STRICT: o["sameSite"] = "strict"; break;
      default: o["sameSite"] = nullptr; break;
    }
    o["secure"] = static_cast<bool>(soup_cookie_get_secure(c));
    o["session"] = exp == nullptr;
    o["value"] = to_valid_utf8(soup_cookie_get_value(c) ? soup_cookie_get_value(c) : "");
    out.push_back(std::move(o));
  }
  return to_text(out);
}

// JPEG bytes of the pixbuf at a quality, or nullopt.
std::optional<std::string> jpeg(GdkPixbuf* pb, int quality) {
  gchar* buf = nullptr;
  gsize size = 0;
  const std::string q = std::to_string(quality);
  if (!gdk_pixbuf_save_to_buffer(pb, &buf, &size, "jpeg", nullptr, "quality", q.c_str(), nullptr)) return std::nullopt;
  const GBox<gchar, g_free> owned(buf);
  return std::string(buf ? buf : "", buf ? size : 0);
}

}  // namespace

// `limit` decides only whether a second encoding at quality 40 is tried. That one is taken
// whatever its size, and if it fails the first encoding at quality 80 is kept, so a large picture
// still yields an image.
SnapshotJpeg snapshot_jpeg(GdkPixbuf* picture, size_t limit) {
  auto bytes = jpeg(picture, 80);
  if (!bytes) return {{}, "JPEG 인코딩 실패"};
  if (bytes->empty()) return {{}, "JPEG 데이터 없음"};
  if (bytes->size() > limit) {
    if (auto smaller = jpeg(picture, 40); smaller && !smaller->empty()) bytes = std::move(smaller);
  }
  return {std::move(*bytes), {}};
}

// Spells the special values as JavaScript does.
std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  // Negative zero compares equal to 0, so it loses its sign here.
  if (v == 0) return "0";
  char buf[64];
  // Gives the shortest text that reads back as the same double, whatever the locale: 0.1 stays
  // "0.1". That takes at most 24 characters, so the buffer cannot run out.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// All or nothing: the first bad entry ends the parse with an error and no specs. Entries are
// counted from 0, so a second cookie without a domain gives "missing field `domain` (cookie 1)".
// An empty array is valid and gives no specs.
CookieSpecs parse_cookie_specs(std::string_view text) {
  std::string err;
  const auto value = parse_exact(text, &err);
  if (!value) return {{}, err};
  if (!value->is_array()) return {{}, "invalid type: expected a sequence"};
  CookieSpecs out;
  for (size_t i = 0; i < value->size(); ++i) {
    const json& o = (*value)[i];
    auto fail = [&](const std::string& why) { return CookieSpecs{{}, why + " (cookie " + std::to_string(i) + ")"}; };
    if (!o.is_object()) return fail("invalid type: expected a cookie object");
    CookieSpec spec;
    for (auto [key, dest] : {std::pair{"name", &spec.name}, {"value", &spec.value}, {"domain", &spec.domain}}) {
      // Must come before o[key]: `o` is const, so the lookup cannot add a missing key.
      if (!o.contains(key)) return fail(std::string("missing field `") + key + "`");
      if (!o[key].is_string()) return fail(std::string("invalid type for `") + key + "`: expected a string");
      *dest = o[key].get<std::string>();
    }
    // For the optional fields null counts as absent and leaves the default of CookieSpec; for the
    // three required ones it is a type error.
    if (o.contains("path") && !o["path"].is_null()) {
      if (!o["path"].is_string()) return fail("invalid type for `path`: expected a string");
      spec.path = o["path"].get<std::string>();
    }
    if (o.contains("expiresAt") && !o["expiresAt"].is_null()) {
      if (!o["expiresAt"].is_number()) return fail("invalid type for `expiresAt`: expected a number");
      spec.expires_at = o["expiresAt"].get<double>();
    }
    if (o.contains("secure") && !o["secure"].is_null()) {
      if (!o["secure"].is_boolean()) return fail("invalid type for `secure`: expected a boolean");
      spec.secure = o["secure"].get<bool>();
    }
    out.specs.push_back(std::move(spec));
  }
  return out;
}

// Returns a new cookie that the caller must free, or nullptr when the expiry is out of range or
// libsoup refuses the values.
SoupCookie* make_cookie(const CookieSpec& spec) {
  GBox<GDateTime, g_date_time_unref> expires;
  if (spec.expires_at) {
    // The range of a date (years 1 to 9999), checked before any conversion.
    const double secs = *spec.expires_at;
    if (!std::isfinite(secs) || secs < -62135596800.0 || secs >= 253402300800.0) return nullptr;
    // Rounding down keeps the fraction from going negative before the epoch: -1.25 splits into -2
    // and 0.75, which is added as 750000 µs.
    const double whole = std::floor(secs);
    const GBox<GDateTime, g_date_time_unref> t(g_date_time_new_from_unix_utc(static_cast<gint64>(whole)));
    if (!t) return nullptr;
    // The fraction as well, unless it would step past the last date.
    expires.reset(g_date_time_add(t.get(), static_cast<GTimeSpan>((secs - whole) * 1e6)));
    // `t` drops its own reference at the end of the block, so `expires` needs another.
    if (!expires) expires.reset(g_date_time_ref(t.get()));
  }
  // A max-age of -1 makes a session cookie, which it stays unless an expiry is set below.
  SoupCookie* c = soup_cookie_new(spec.name.c_str(), spec.value.c_str(), spec.domain.c_str(), spec.path.c_str(), -1);
  if (!c) return nullptr;
  if (expires) soup_cookie_set_expires(c, expires.get());
  soup_cookie_set_secure(c, spec.secure);
  return c;
}

// With `isolated`, the script runs in the tools' world of the page instead of the page's own.
Reply preview_eval(const Call& call) {
  // Copied into the closure, which may outlive this call after a timeout.
  std::string js = call.str("js");
  const bool isolated = call.opt_flag("isolated").value_or(false);
  return on_page(call, call.str("pane"), std::chrono::seconds(25), "JS 평가 시간 초과",
                 [js, isolated](WebKitWebView* view, const AnswerRef& answer) {
                   webkit_web_view_evaluate_javascript(
                       view, js.c_str(), static_cast<gssize>(js.size()), isolated ? kToolsWorld : nullptr, nullptr,
                       nullptr,
                       [](GObject* obj, GAsyncResult* res, gpointer data) {
                         const AnswerRef a = take(data);
                         GErr err;
                         const GRef<JSCValue> v(
                             webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, err.out()));
                         // No value means the script threw or could not be run, and `err` says
                         // why.
                         if (!v) {
                           a->give(Reply::error(std::string("JS 평가 오류: ") + err.message()));
                           return;
                         }
                         a->give(Reply::value(json(eval_text(v.get()))));
                       },
                       hold(answer));
                 });
}

Reply preview_cookies(const Call& call) {
  return on_page(call, call.str("pane"), std::chrono::seconds(10), "쿠키 조회 시간 초과",
                 [](WebKitWebView* view, const AnswerRef& answer) {
                   webkit_cookie_manager_get_all_cookies(
                       cookie_manager(view), nullptr,
                       [](GObject* obj, GAsyncResult* res, gpointer data) {
                         const AnswerRef a = take(data);
                         GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(obj), res,
                                                                                    nullptr);
                         std::string text = cookies_json(list);
                         g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
                         // The reply is a JSON string whose content is the array's JSON text, so
                         // the receiver parses that text once more.
                         a->give(Reply::value(json(text)));
                       },
                       hold(answer));
                 });
}

Reply preview_set_cookies(const Call& call) {
  const std::string pane = call.str("pane");
  {
    auto& pm = call.state<PreviewManager>();
    std::lock_guard lock(pm.mu);
    // Checked before the JSON is parsed, so a missing pane is reported ahead of malformed cookies.
    if (!pm.panes.count(pane)) return Reply::error("프리뷰 없음");
  }
  CookieSpecs parsed = parse_cookie_specs(call.str("cookiesJson"));
  if (!parsed.error.empty()) return Reply::error("쿠키 JSON 파싱 실패: " + parsed.error);
  return on_page(call, pane, std::chrono::seconds(10), "쿠키 설정 시간 초과",
                 [specs = std::move(parsed.specs)](WebKitWebView* view, const AnswerRef& answer) {
                   // Every cookie is awaited, not only the last: the answer means all are set.
                   struct Planting {
                     // One Planting is shared by all the add callbacks, and the last of them frees
                     // it. `left` needs no lock, because the callbacks run one after another on
                     // the main thread.
                     AnswerRef answer;
                     size_t left;
                   };
                   std::vector<SoupCookie*> cookies;
                   for (const auto& s : specs) {
                     // A cookie that cannot be built is left out and the others are still set.
                     if (SoupCookie* c = make_cookie(s)) cookies.push_back(c);
                   }
                   // With nothing to add no callback would ever run, so the answer has to be given
                   // here or the command would wait out its timeout.
                   if (cookies.empty()) {
                     answer->give(Reply::null());
                     return;
                   }
                   // The full count is in place before the first add, so an early completion
                   // cannot bring it to zero while others are still to be started.
                   auto* planting = new Planting{answer, cookies.size()};
                   for (SoupCookie* c : cookies) {
                     webkit_cookie_manager_add_cookie(
                         cookie_manager(view), c, nullptr,
                         [](GObject* obj, GAsyncResult* res, gpointer data) {
                           auto* p = static_cast<Planting*>(data);
                           webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(obj), res, nullptr);
                           // Three cookies count 3, 2, 1, 0, and the callback that reaches 0
                           // answers. A failed add counts down as well, so the answer still
                           // arrives.
                           if (--p->left == 0) {
                             p->answer->give(Reply::null());
                             delete p;
                           }
                         },
                         planting);
                     // The loop owns what make_cookie returned and frees it once the add has been
                     // started.
                     soup_cookie_free(c);
                   }
                 });
}

// Captures the part of the page now visible in the view, not its full length. The completion turns
// the surface into a pixbuf, then JPEG, then base64, and each stage that fails gives its own error
// text.
Reply preview_screenshot(const Call& call) {
  return on_page(call, call.str("pane"), std::chrono::seconds(25), "스크린샷 시간 초과",
                 [](WebKitWebView* view, const AnswerRef& answer) {
                   webkit_web_view_get_snapshot(
                       view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                       [](GObject* obj, GAsyncResult* res, gpointer data) {
                         const AnswerRef a = take(data);
                         GErr err;
                         const GBox<cairo_surface_t, cairo_surface_destroy> surface(
                             webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(obj), res, err.out()));
                         if (err) {
                           a->give(Reply::error(std::string("스냅샷 오류: ") + err.message()));
                           return;
                         }
                         if (!surface) {
                           a->give(Reply::error("스냅샷 이미지 없음"));
                           return;
                         }
                         const int w = cairo_image_surface_get_width(surface.get());
                         const int h = cairo_image_surface_get_height(surface.get());
                         const GRef<GdkPixbuf> pb(gdk_pixbuf_get_from_surface(surface.get(), 0, 0, w, h));
                         if (!pb) {
                           a->give(Reply::error("비트맵 변환 실패"));
                           return;
                         }
                         const SnapshotJpeg shot = snapshot_jpeg(pb.get());
                         if (!shot.error.empty()) {
                           a->give(Reply::error(shot.error));
                           return;
                         }
                         // Base64 makes the data a third larger: 300000 bytes of JPEG become
                         // 400000 characters in the reply.
                         a->give(Reply::value(json(base64_encode(shot.bytes))));
                       },
                       hold(answer));
                 });
}

}  // namespace hvn::preview
