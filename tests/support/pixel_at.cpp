// Prints the colour of one screen pixel as "r g b": pixel_at X Y (root window coordinates).
#include "platform/gobj.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) return 2;
  GdkWindow* root = gdk_get_default_root_window();
  const hvn::platform::GRef<GdkPixbuf> pb(
      gdk_pixbuf_get_from_window(root, std::atoi(argv[1]), std::atoi(argv[2]), 1, 1));
  if (!pb) return 1;
  const guchar* p = gdk_pixbuf_get_pixels(pb.get());
  std::printf("%d %d %d\n", p[0], p[1], p[2]);
  return 0;
}
