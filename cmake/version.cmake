# The release's version, read from the module's version record, its one
# source: the project, panel --version and the release archive take it from
# here. The record's numbers and strings must agree, or the build stops.
set(VERSION_RECORD ${CMAKE_CURRENT_LIST_DIR}/../resources/queltTovrThrottles.rc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VERSION_RECORD})
file(READ ${VERSION_RECORD} record)

function(record_string key out)
  if(NOT record MATCHES "VALUE \"${key}\", \"([0-9]+\\.[0-9]+\\.[0-9]+)\"")
    message(FATAL_ERROR "${VERSION_RECORD}: no ${key} of the form N.N.N")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

function(record_numbers key out)
  if(NOT record MATCHES "\n${key} ([0-9]+), ([0-9]+), ([0-9]+), 0")
    message(FATAL_ERROR "${VERSION_RECORD}: no ${key} of the form N, N, N, 0")
  endif()
  set(${out} ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3} PARENT_SCOPE)
endfunction()

record_string(ProductVersion RELEASE_VERSION)
record_string(FileVersion FileVersion)
record_numbers(FILEVERSION FILEVERSION)
record_numbers(PRODUCTVERSION PRODUCTVERSION)
foreach(other FileVersion FILEVERSION PRODUCTVERSION)
  if(NOT ${other} STREQUAL RELEASE_VERSION)
    message(FATAL_ERROR "${VERSION_RECORD}: the version record disagrees with itself: "
                        "ProductVersion ${RELEASE_VERSION}, ${other} ${${other}}")
  endif()
endforeach()
unset(record)
unset(FileVersion)
unset(FILEVERSION)
unset(PRODUCTVERSION)
