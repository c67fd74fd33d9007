// Placeholder until the terminal sessions land.
#include "terminal/context.h"

namespace hvn {

TmuxCtx resolve_ctx(const std::filesystem::path& resource_dir) {
  TmuxCtx ctx;
  ctx.tmux = resource_dir / "daemon/tmux/bin/tmux";
  return ctx;
}

void sweep_views(const TmuxCtx&) {}

}  // namespace hvn
