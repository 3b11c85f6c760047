# Tests on the built files, built for i686 and run under Wine by CTest through
# the toolchain's emulator: they load the real .gau through the real loader.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

add_library(recording_panels STATIC ${PROJECT_SOURCE_DIR}/tests/support/recording_panels.cpp)
target_include_directories(recording_panels PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(recording_panels PRIVATE ${PROJECT_WARNINGS})


function(add_wine_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE recording_panels panel_host gtest_main gmock)
  target_compile_options(${name} PRIVATE ${PROJECT_WARNINGS})
  target_compile_definitions(${name} PRIVATE GAU_PATH="$<TARGET_FILE:gau>")
  target_link_options(${name} PRIVATE -static)
  add_dependencies(${name} gau)
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS wine)
endfunction()

add_wine_test(built_module_tests ${PROJECT_SOURCE_DIR}/tests/module/built_module_test.cpp)
add_wine_test(built_file_tests ${PROJECT_SOURCE_DIR}/tests/module/built_file_test.cpp)

add_wine_test(built_resources_tests ${PROJECT_SOURCE_DIR}/tests/resources/built_resources_test.cpp)

target_compile_definitions(built_resources_tests PRIVATE PICTURES_DIR="${QUADRANT_PICTURES_DIR}")

add_test(NAME reproducible_build
         COMMAND ${PROJECT_SOURCE_DIR}/tests/module/reproducible-build ${PROJECT_SOURCE_DIR}
                 $<TARGET_FILE:gau> ${QUADRANT_PICTURES_DIR})
set_tests_properties(reproducible_build PROPERTIES LABELS build)
