# PDFium comes from the pinned wheel that scripts/setup unpacks into .deps/pdfium.
set(VELMORA_PDFIUM_DIR "${CMAKE_SOURCE_DIR}/.deps/pdfium" CACHE PATH "Unpacked PDFium library")
if(NOT EXISTS "${VELMORA_PDFIUM_DIR}/lib/libpdfium.so")
    message(FATAL_ERROR "PDFium not found in ${VELMORA_PDFIUM_DIR}: run scripts/setup")
endif()
add_library(pdfium SHARED IMPORTED GLOBAL)
set_target_properties(pdfium PROPERTIES
    IMPORTED_LOCATION "${VELMORA_PDFIUM_DIR}/lib/libpdfium.so"
    IMPORTED_SONAME "libpdfium.so")
target_include_directories(pdfium INTERFACE "${CMAKE_SOURCE_DIR}/render")
# Binaries find the library through their rpath, in the build and next to an install.
set(CMAKE_BUILD_RPATH "${VELMORA_PDFIUM_DIR}/lib")
set(CMAKE_INSTALL_RPATH "$ORIGIN:$ORIGIN/../lib")
