# queltTovrThrottles.gau: the module's code and resources linked into a DLL
# that imports nothing, exports only what the .def names, and is the same
# byte for byte from one clean build to the next.
enable_language(RC)

add_library(gau SHARED ${GAUGE_MODULE_SOURCES} ${PROJECT_SOURCE_DIR}/resources/queltTovrThrottles.rc
                       ${PROJECT_SOURCE_DIR}/module/queltTovrThrottles.def)
set_target_properties(gau PROPERTIES
    OUTPUT_NAME queltTovrThrottles
    PREFIX ""
    SUFFIX ".gau"
    RUNTIME_OUTPUT_DIRECTORY ${GAU_OUTPUT_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/implib)
target_include_directories(gau PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(gau PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${PROJECT_WARNINGS} ${GAUGE_MODULE_FLAGS} -msse2 -mfpmath=sse>)
# The bitmaps come from the native build's picture painter.
set(PICTURE_FILES quadrant_background.bmp lever_1.bmp lever_2.bmp lever_3.bmp lever_4.bmp bottom_icon.bmp)
foreach(picture ${PICTURE_FILES})
  if(NOT EXISTS ${QUADRANT_PICTURES_DIR}/${picture})
    message(FATAL_ERROR "${QUADRANT_PICTURES_DIR}/${picture} is missing: build the native preset first "
                        "(make does), which paints the pictures")
  endif()
endforeach()
list(TRANSFORM PICTURE_FILES PREPEND ${QUADRANT_PICTURES_DIR}/ OUTPUT_VARIABLE PICTURE_PATHS)
set_source_files_properties(${PROJECT_SOURCE_DIR}/resources/queltTovrThrottles.rc PROPERTIES
                            OBJECT_DEPENDS "${PICTURE_PATHS}")
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -I${PROJECT_SOURCE_DIR} -I${QUADRANT_PICTURES_DIR}")
target_link_options(gau PRIVATE
    -nostdlib -Wl,--entry,_gauge_dll_entry@12 -Wl,--dynamicbase -Wl,--nxcompat
    -Wl,--no-insert-timestamp -Wl,--strip-all -Wl,--disable-auto-import
    -Wl,--enable-reloc-section -Wl,--no-seh
    -Wl,--disable-auto-image-base -Wl,--image-base,0x64000000)
