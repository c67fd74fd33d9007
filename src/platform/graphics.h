// How the app's web views draw (with the GPU or without) and how their pages' engine runs.
#pragma once

#include <string>

typedef struct _WebKitSettings WebKitSettings;

namespace hvn::platform {

// True when the only GL this machine offers is a software rasteriser: Mesa is told to render in
// software (LIBGL_ALWAYS_SOFTWARE), or `dri_dir` holds no render node (renderD*), so the engine
// has no GPU buffers to composite into. A composited page then costs the processors about a tenth
// of a second for every frame that changes anything, a blinking cursor or one line of output,
// across all cores at once; drawn without compositing, only what changed is painted again.
bool software_gl_only(const std::string& dri_dir = "/dev/dri");

// software_gl_only() for this machine, worked out once. Any thread.
bool draws_with_gpu();

// Has the view of `settings` drawn without compositing where draws_with_gpu() is false. Such a view
// does not show the window through the transparent parts of its page, so the page paints its own
// background (the bridge tells it: `graphics.accelerated`).
void fit_drawing_to_machine(WebKitSettings* settings);

// The script engine of every page this app draws collects its young objects once this much was
// allocated since its last collection. Left to itself it lets that grow with the page's heap, to
// hundreds of MiB on a page whose terminals take busy output, and the page's memory swings by as
// much between collections. Collecting a 32 MiB young generation takes milliseconds.
inline constexpr long kPageNurseryBytes = 32L << 20;

// Sets the engine option above for the web processes this app starts (they inherit this
// process's environment), unless the user's environment sets it already; the app's other
// children (the daemon, terminals) never see it. Call first thing, before any thread or page.
void tune_page_engine();

}  // namespace hvn::platform
