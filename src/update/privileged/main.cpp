// deb-install VERSION: installs a .deb update as root (run through pkexec by the app). Standard
// input carries the signature's length on a line, the signature file, then the package; the
// package is checked against the release key embedded here.
#include "frontend/config.h"
#include "update/privileged/deb_install.h"

#include <sys/stat.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: deb-install VERSION < signature and package\n");
    return 2;
  }
  ::umask(077);
  const auto key = hvn::parse_minisign_key(hvn::config::kUpdatePublicKey);
  if (!key.ok()) {
    std::fprintf(stderr, "%s\n", key.error().c_str());
    return 1;
  }
  const std::string why = hvn::install_deb_privileged(0, argv[1], key.value());
  if (!why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  return 0;
}
