# Run last of the install rules. Only a release names the package kind an installation updates
# as (environment HVN_PACKAGE_KIND): "deb" while cpack builds the .deb, "tar" for the folder of
# the .tar.gz, which also gets the list of its own entries: what this install put there and the
# folders that hold it, never what the folder held before (the installer refuses to replace a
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
  set(entries)
  foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES ITEMS "${res}/package-kind" "${res}/package-files")
    file(RELATIVE_PATH entry "${root}" "${file}")
    while(entry AND NOT entry MATCHES "^\\.\\./")
      list(APPEND entries "${entry}")
      get_filename_component(entry "${entry}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES entries)
  list(SORT entries)
  list(JOIN entries "\n" text)
  file(WRITE "${res}/package-files" "${text}\n")
endif()
