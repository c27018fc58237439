# THIRD-PARTY-LICENSES.txt: the licence texts of every library the program links, taken
# from the installed Debian packages' copyright files and from the PDFium wheel.
#
# Included from a CMakeLists: velmora_add_licenses_target(<target> <output file>) adds a
# target that writes the file. Run as a script (cmake -P) it writes the file itself, with
# -DOUTPUT=<file> -DPDFIUM_LICENSES=<dir> [-DDOC_DIR=/usr/share/doc].

# Component; the package-name patterns under /usr/share/doc whose copyright file holds its
# licence, separated by commas (the first match wins); then the names of the shared
# libraries it is linked as, without ".so" and version ("*" ends a prefix). Every library
# an executable of the program names as needed (DT_NEEDED), the C and C++ runtimes apart,
# must be one of them: the test of the notices reads the executables and this file's
# "Linked as:" lines. Keep in step with the About dialog's notices.
set(_VELMORA_LICENSED_COMPONENTS
    "Qt 6|libqt6core6|libQt6*"
    "QPDF|libqpdf[0-9]*|libqpdf"
    "OpenSSL|libssl[0-9]*|libssl,libcrypto"
    "FreeType|libfreetype6,libfreetype[0-9]*|libfreetype"
    "zlib|zlib1g|libz"
    "libjpeg-turbo|libjpeg62-turbo,libjpeg-turbo[0-9]*|libjpeg,libturbojpeg"
    "Little CMS (lcms2)|liblcms2-2,liblcms2*|liblcms2"
    "oneTBB|libtbb12,libtbb[0-9]*|libtbb*"
    "Zstandard (zstd)|libzstd1,libzstd[0-9]*|libzstd"
    "jemalloc|libjemalloc2,libjemalloc[0-9]*|libjemalloc"
    "HarfBuzz|libharfbuzz-subset0,libharfbuzz0b,libharfbuzz[0-9]*|libharfbuzz-subset,libharfbuzz"
    "Fontconfig|libfontconfig1,libfontconfig[0-9]*|libfontconfig"
    "libglvnd|libopengl0,libglx0,libglvnd[0-9]*|libOpenGL,libGLX,libGL,libEGL"
)

function(_velmora_write_licenses output pdfium_dir doc_dir)
    set(rule "================================================================================")
    set(text "Velmora PDF: third-party licenses\n\n")
    string(APPEND text "Velmora PDF links the open-source components below. Each section holds the\n")
    string(APPEND text "component's copyright and license text as shipped by its Debian package, then\n")
    string(APPEND text "PDFium's license texts, including those of the components built into it.\n")
    foreach(entry IN LISTS _VELMORA_LICENSED_COMPONENTS)
        string(REPLACE "|" ";" fields "${entry}")
        list(GET fields 0 component)
        list(GET fields 1 patterns)
        list(GET fields 2 libraries)
        string(REPLACE "," ";" patterns "${patterns}")
        string(REPLACE "," ", " libraries "${libraries}")
        set(found "")
        foreach(pattern IN LISTS patterns)
            file(GLOB candidates "${doc_dir}/${pattern}/copyright")
            list(SORT candidates)
            if(candidates)
                list(GET candidates 0 found)
                break()
            endif()
        endforeach()
        string(APPEND text "\n${rule}\n${component}\n${rule}\nLinked as: ${libraries}\n")
        if(found)
            get_filename_component(pkgdir "${found}" DIRECTORY)
            get_filename_component(pkg "${pkgdir}" NAME)
            file(READ "${found}" body)
            string(APPEND text "(Debian package ${pkg})\n\n${body}")
        else()
            message(WARNING "No copyright file for ${component} under ${doc_dir}")
            string(APPEND text "The license text was not found on the build machine.\n")
        endif()
    endforeach()

    string(APPEND text "\n${rule}\nPDFium\n${rule}\nLinked as: libpdfium\n")
    file(GLOB_RECURSE pdfium_files RELATIVE "${pdfium_dir}" "${pdfium_dir}/*")
    list(SORT pdfium_files)
    if(NOT pdfium_files)
        message(FATAL_ERROR "No PDFium license texts in ${pdfium_dir}: run scripts/setup")
    endif()
    foreach(rel IN LISTS pdfium_files)
        file(READ "${pdfium_dir}/${rel}" body)
        string(APPEND text "\n--- ${rel} ---\n\n${body}")
    endforeach()
    file(WRITE "${output}.tmp" "${text}")
    file(RENAME "${output}.tmp" "${output}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    if(NOT DOC_DIR)
        set(DOC_DIR /usr/share/doc)
    endif()
    _velmora_write_licenses("${OUTPUT}" "${PDFIUM_LICENSES}" "${DOC_DIR}")
    return()
endif()

set(_VELMORA_LICENSES_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")
function(velmora_add_licenses_target target output)
    add_custom_command(OUTPUT "${output}"
        COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DPDFIUM_LICENSES=${VELMORA_PDFIUM_DIR}/licenses
                -P ${_VELMORA_LICENSES_SCRIPT}
        DEPENDS ${_VELMORA_LICENSES_SCRIPT} ${VELMORA_PDFIUM_DIR}/stamp
        COMMENT "Collecting third-party license texts"
        VERBATIM)
    add_custom_target(${target} DEPENDS "${output}")
endfunction()
