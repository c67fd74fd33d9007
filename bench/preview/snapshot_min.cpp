// The reference for the preview screenshot benchmark: the least a WebKitGTK program does to take
// the same picture.
//   snapshot_min URL N   shows URL in an 800 x 600 view, then takes N snapshots of its visible
//                        part one after another, each encoded as JPEG at quality 80 and in base64;
//                        prints "snapshot <milliseconds per picture>"
#include "platform/gobj.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

int g_left = 0;
int g_total = 0;
std::chrono::steady_clock::time_point g_t0;

void take(WebKitWebView* view);

void on_snapshot(GObject* obj, GAsyncResult* res, gpointer) {
  using hvn::platform::GBox;
  const GBox<cairo_surface_t, cairo_surface_destroy> surface(
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(obj), res, nullptr));
  if (surface) {
    const hvn::platform::GRef<GdkPixbuf> pb(gdk_pixbuf_get_from_surface(
        surface.get(), 0, 0, cairo_image_surface_get_width(surface.get()), cairo_image_surface_get_height(surface.get())));
    gchar* buf = nullptr;
    gsize size = 0;
    if (pb && gdk_pixbuf_save_to_buffer(pb.get(), &buf, &size, "jpeg", nullptr, "quality", "80", nullptr)) {
      const GBox<gchar, g_free> jpeg(buf);
      const GBox<gchar, g_free> b64(g_base64_encode(reinterpret_cast<const guchar*>(jpeg.get()), size));
    }
  }
  if (--g_left > 0) {
    take(WEBKIT_WEB_VIEW(obj));
    return;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_t0).count();
  std::printf("snapshot %.2f\n", ms / g_total);
  std::fflush(stdout);
  gtk_main_quit();
}

void take(WebKitWebView* view) {
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_snapshot, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) return 2;
  g_total = g_left = std::atoi(argv[2]);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer) {
    if (ev != WEBKIT_LOAD_FINISHED) return;
    g_timeout_add(500, [](gpointer data) -> gboolean {
      g_t0 = std::chrono::steady_clock::now();
      take(WEBKIT_WEB_VIEW(data));
      return G_SOURCE_REMOVE;
    }, v);
  }), nullptr);
  webkit_web_view_load_uri(view, argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
