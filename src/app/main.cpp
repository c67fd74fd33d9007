#include "app/run.h"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  const int code = hvn::run(argc, argv);
  // Threads that never stop (the supervisor, the stall watchdog, pool workers) may still run:
  // end without tearing down static objects under them.
  std::fflush(nullptr);
  _exit(code);
}
