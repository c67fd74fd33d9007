# hvn_subsystem(<name> [EXCLUDE files...] [LIBS ...]): a static library `hvn_<name>` from every
# .cpp in the folder but those excluded.
function(hvn_subsystem name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(x ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  add_library(hvn_${name} STATIC ${srcs})
  target_compile_options(hvn_${name} PRIVATE ${HVN_WARNINGS})
  target_link_libraries(hvn_${name} PUBLIC hvn_command hvn_base ${ARG_LIBS})
endfunction()

# hvn_unit_test(<name> LIBS ... [LABEL l]): a GoogleTest binary `test_<name>` from every .cpp in the
# calling folder; each test case becomes a ctest test. Test support headers are under tests/.
include(GoogleTest)
function(hvn_unit_test name)
  cmake_parse_arguments(ARG "" "LABEL" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${srcs})
  target_compile_options(test_${name} PRIVATE ${HVN_WARNINGS})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(test_${name} PRIVATE
    HVN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" HVN_BUILD_DIR="${CMAKE_BINARY_DIR}"
    HVN_RESOURCE_DIR="${HVN_RESOURCE_DIR}")
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${name})
  endif()
  gtest_discover_tests(test_${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300 DISCOVERY_TIMEOUT 60)
endfunction()
