# Read by cpack: a .deb is installed by dpkg, and the app must know that to update itself.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(ENV{HVN_PACKAGE_KIND} "deb")
endif()
