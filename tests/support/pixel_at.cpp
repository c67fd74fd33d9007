// Prints the colour of screen pixels as "r g b", one line per point:
//   pixel_at X Y [X Y ...]   (root window coordinates)
// One process reads every point a test looks at: on a loaded machine starting a display client
// per point costs seconds each.
#include "platform/gobj.h"

#include <gdk/gdk.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  gdk_init(&argc, &argv);
  if (argc < 3 || argc % 2 != 1) return 2;
  GdkWindow* root = gdk_get_default_root_window();
  for (int i = 1; i + 1 < argc; i += 2) {
    const hvn::platform::GRef<GdkPixbuf> pb(
        gdk_pixbuf_get_from_window(root, std::atoi(argv[i]), std::atoi(argv[i + 1]), 1, 1));
    if (!pb) return 1;
    const guchar* p = gdk_pixbuf_get_pixels(pb.get());
    std::printf("%d %d %d\n", p[0], p[1], p[2]);
  }
  return 0;
}
