// The app's own URI scheme, serving the asset table to its views.
#include "platform/app_impl.h"
#include "platform/gobj.h"

namespace hvn::platform {

// Answers a request on the app's scheme by passing its path, or an empty one, to the assets
// callback, then finishes it either with an error carrying that callback's text or with a 200
// response streamed from the bytes and typed with the mime it filled in.
void App::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string bytes, mime, error;
  if (!impl->opt.assets || !impl->opt.assets(path ? path : "", bytes, mime, error)) {
    const GBox<GError, g_error_free> err(g_error_new_literal(g_quark_from_static_string("hvn-asset"), 404,
                                                              error.empty() ? "asset not found" : error.c_str()));
    webkit_uri_scheme_request_finish_error(request, err.get());
    return;
  }
  const gsize size = bytes.size();
  // WebKit may read the stream after this function returns, so the bytes move into a heap string
  // that the GBytes points at and deletes with its last reference.
  auto* copy = new std::string(std::move(bytes));
  const GBox<GBytes, g_bytes_unref> gb(g_bytes_new_with_free_func(
      copy->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, copy));
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(gb.get()));
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace hvn::platform
