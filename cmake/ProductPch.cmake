# The window, panel, markup, editing, service and start-up code parses Qt Widgets and
# QtConcurrent in every source file: most of its compile time. One precompiled header of
# those is built once and reused by these libraries, which share their compile flags
# (the sanitizer build compiles them all at -O0). GCC falls back to the plain headers if
# the flags ever differ, and -Winvalid-pch says so.
option(VELMORA_PCH "Precompile the Qt headers the application's libraries share" ON)

function(velmora_use_product_pch)
    if(NOT VELMORA_PCH)
        return()
    endif()
    set(stub ${CMAKE_BINARY_DIR}/velmora_pch_widgets.cpp)
    if(NOT EXISTS ${stub})
        file(WRITE ${stub} "// Owner of the application libraries' precompiled header.\n")
    endif()
    add_library(velmora_pch_widgets STATIC EXCLUDE_FROM_ALL ${stub})
    target_link_libraries(velmora_pch_widgets PRIVATE Qt6::Widgets Qt6::Concurrent)
    target_precompile_headers(velmora_pch_widgets PRIVATE
        <QtWidgets/QtWidgets> <QtConcurrent/QtConcurrent>)
    if(VELMORA_SANITIZE)
        target_compile_options(velmora_pch_widgets PRIVATE -O0)
    endif()
    foreach(lib ${ARGN})
        if(TARGET ${lib})
            target_precompile_headers(${lib} REUSE_FROM velmora_pch_widgets)
            # The header is only valid where the same Qt modules are announced.
            target_link_libraries(${lib} PRIVATE Qt6::Widgets Qt6::Concurrent)
        endif()
    endforeach()
endfunction()
