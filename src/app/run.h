// The application's start: context, states, hooks, event loop.
#pragma once

namespace hvn {

// Builds and runs the application; returns the process exit code.
int run(int argc, char** argv);

}  // namespace hvn
