#!/bin/sh
# A stand-in for the desktop's default browser: appends each URL it is given, one a line, to
# the file named by HVN_FAKE_LAUNCHER_OUT.
for url in "$@"; do
  printf '%s\n' "$url" >> "${HVN_FAKE_LAUNCHER_OUT:?}"
done
