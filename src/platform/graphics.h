// Whether the app's web views draw with the GPU.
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

}  // namespace hvn::platform
