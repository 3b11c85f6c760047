# For the i686 build: this folder built as a native project of its own, whose
# painter paints the bitmaps and their resource script lines into
# QUADRANT_PICTURES_DIR. Target `quadrant_pictures_painted` stands for them.
include(ExternalProject)
set(QUADRANT_PICTURES_DIR ${CMAKE_BINARY_DIR}/painter/pictures)
ExternalProject_Add(quadrant_pictures_painted
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/painter
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${QUADRANT_PICTURES_DIR}/pictures.rc)
