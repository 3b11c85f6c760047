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
target_compile_definitions(built_file_tests PRIVATE PANEL_PATH="$<TARGET_FILE:panel>")
add_dependencies(built_file_tests panel)

add_wine_test(built_resources_tests ${PROJECT_SOURCE_DIR}/tests/resources/built_resources_test.cpp)

target_compile_definitions(built_resources_tests PRIVATE PICTURES_DIR="${QUADRANT_PICTURES_DIR}")

add_test(NAME reproducible_build
         COMMAND ${PROJECT_SOURCE_DIR}/tests/module/reproducible-build ${PROJECT_SOURCE_DIR}
                 $<TARGET_FILE:gau> ${QUADRANT_PICTURES_DIR})
set_tests_properties(reproducible_build PROPERTIES LABELS build)

# The panel host on the real module, in process.
add_wine_test(panel_host_tests ${PROJECT_SOURCE_DIR}/tests/panel/panel_host_test.cpp)

add_executable(panel_soak_test ${PROJECT_SOURCE_DIR}/tests/panel/soak_test.cpp)
target_link_libraries(panel_soak_test PRIVATE panel_host gtest_main psapi)
target_compile_options(panel_soak_test PRIVATE ${PROJECT_WARNINGS})
target_compile_definitions(panel_soak_test PRIVATE GAU_PATH="$<TARGET_FILE:gau>")
target_link_options(panel_soak_test PRIVATE -static)
add_test(NAME panel_soak COMMAND panel_soak_test)
set_tests_properties(panel_soak PROPERTIES LABELS "soak;wine" TIMEOUT 120)

# Modules the panel must refuse or report on.
set(FIXTURES_DIR ${CMAKE_BINARY_DIR}/fixtures)
add_library(no_linkage_fixture SHARED ${PROJECT_SOURCE_DIR}/tests/panel/fixtures/no_linkage.cpp)
add_library(missing_bitmap_gauge SHARED ${PROJECT_SOURCE_DIR}/tests/panel/fixtures/missing_bitmap_gauge.cpp
                                        ${PROJECT_SOURCE_DIR}/tests/panel/fixtures/missing_bitmap_gauge.rc)
foreach(fixture no_linkage_fixture missing_bitmap_gauge)
  target_include_directories(${fixture} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${fixture} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${PROJECT_WARNINGS}>)
  target_link_options(${fixture} PRIVATE -static)
  set_target_properties(${fixture} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${FIXTURES_DIR})
endforeach()
set_target_properties(no_linkage_fixture PROPERTIES OUTPUT_NAME no_linkage)
set_target_properties(missing_bitmap_gauge PROPERTIES SUFFIX ".gau")
add_custom_command(OUTPUT ${FIXTURES_DIR}/amd64_fixture.dll
                   COMMAND x86_64-w64-mingw32-as ${PROJECT_SOURCE_DIR}/tests/panel/fixtures/amd64_dll.s
                           -o ${FIXTURES_DIR}/amd64_fixture.o
                   COMMAND x86_64-w64-mingw32-ld --dll -e DllEntry --no-insert-timestamp
                           ${FIXTURES_DIR}/amd64_fixture.o -o ${FIXTURES_DIR}/amd64_fixture.dll
                   DEPENDS ${PROJECT_SOURCE_DIR}/tests/panel/fixtures/amd64_dll.s
                   COMMENT "Linking a 64-bit DLL for the panel to refuse")
add_custom_target(amd64_fixture ALL DEPENDS ${FIXTURES_DIR}/amd64_fixture.dll)

set(PANEL_WRAPPER ${PROJECT_SOURCE_DIR}/scripts/panel)
add_test(NAME panel_bad_input
         COMMAND ${PROJECT_SOURCE_DIR}/tests/panel/bad-input ${PANEL_WRAPPER} $<TARGET_FILE:gau> ${FIXTURES_DIR})
set_tests_properties(panel_bad_input PROPERTIES LABELS wine)
add_test(NAME panel_check_reports_a_sound_module
         COMMAND ${PROJECT_SOURCE_DIR}/tests/panel/check-report ${PANEL_WRAPPER} $<TARGET_FILE:gau>
                 $<TARGET_FILE:missing_bitmap_gauge>)
set_tests_properties(panel_check_reports_a_sound_module PROPERTIES LABELS wine)
add_test(NAME panel_plays_the_demo
         COMMAND ${PROJECT_SOURCE_DIR}/tests/panel/demo-play ${PANEL_WRAPPER} $<TARGET_FILE:gau>
                 ${PROJECT_SOURCE_DIR}/demo/drag-engine-3.panel)
set_tests_properties(panel_plays_the_demo PROPERTIES LABELS wine)
add_test(NAME docs_pictures_are_current COMMAND ${PROJECT_SOURCE_DIR}/tests/panel/docs-current ${PROJECT_SOURCE_DIR})
set_tests_properties(docs_pictures_are_current PROPERTIES LABELS wine)
