# Run last of the install rules. Only a release names the package kind an installation updates
# as (environment HVN_PACKAGE_KIND): "deb" while cpack builds the .deb, "tar" for the folder of
# the .tar.gz, which also gets the list of its own entries (the installer refuses to replace a
# folder that holds anything else). A plain `cmake --install` writes no kind: such an
# installation, like the build tree, never updates itself.
set(kind "$ENV{HVN_PACKAGE_KIND}")
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(res "${root}/lib/halvane")
if(kind STREQUAL "tar" OR kind STREQUAL "deb")
  file(WRITE "${res}/package-kind" "${kind}\n")
elseif(kind)
  message(FATAL_ERROR "HVN_PACKAGE_KIND must be tar or deb, not ${kind}")
endif()
if(kind STREQUAL "tar")
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
  list(APPEND entries lib/halvane/package-files)
  list(REMOVE_DUPLICATES entries)
  list(SORT entries)
  list(JOIN entries "\n" text)
  file(WRITE "${res}/package-files" "${text}\n")
endif()
