option(VELMORA_TEST_PCH "Precompile the GoogleTest and Qt headers the test programs share" ON)
# A precompiled header is only used where the same Qt modules are announced (their
# QT_*_LIB definitions): the owner and every program or library reusing it link these.
set(VELMORA_TEST_PCH_QT_MODULES Qt6::Widgets Qt6::Concurrent)

# In the sanitizer build, test code (and the benchmark programs, only compiled there so
# that they keep building) drives the product and checks its results; it gains nothing
# from the optimiser, which costs most of its compile time. The product's libraries keep
# the build type's level. UndefinedBehaviorSanitizer's checks are a third of a test
# file's compile time at -O0 and guard only the test code itself: the product keeps
# them, and AddressSanitizer still instruments the tests. Other builds keep the build
# type's level everywhere, since the benchmarks time the fixture builders too.
if(VELMORA_SANITIZE)
    set(VELMORA_TEST_OPT -O0 -fno-sanitize=undefined)
else()
    set(VELMORA_TEST_OPT "")
endif()

# Every test source parses GoogleTest, and the Qt ones Qt Widgets as well: most of their
# compile time. One precompiled header of each kind is built once and reused by every
# test program. The owners are executables so that their flags (-fPIE, the sanitizers)
# match the programs reusing them; GCC falls back to the plain headers if they ever
# differ, and -Winvalid-pch says so.
function(_velmora_test_pch_owners)
    if(TARGET velmora_testpch_qt)
        return()
    endif()
    set(stub ${CMAKE_BINARY_DIR}/velmora_testpch_main.cpp)
    if(NOT EXISTS ${stub})
        file(WRITE ${stub} "int main() { return 0; }\n")
    endif()
    add_executable(velmora_testpch_qt EXCLUDE_FROM_ALL ${stub})
    target_compile_options(velmora_testpch_qt PRIVATE ${VELMORA_TEST_OPT})
    target_link_libraries(velmora_testpch_qt PRIVATE ${VELMORA_TEST_PCH_QT_MODULES} GTest::gtest GTest::gmock)
    # QtConcurrent comes with almost every window and panel test (the window's header):
    # hundreds of headers a file when parsed anew. QtTest cannot be in it: its headers read
    # QT_TESTCASE_BUILDDIR, which Qt defines as each program's own build folder.
    target_precompile_headers(velmora_testpch_qt PRIVATE
        <gtest/gtest.h> <gmock/gmock.h> <QtWidgets/QtWidgets> <QtConcurrent/QtConcurrent>)
    add_executable(velmora_testpch_plain EXCLUDE_FROM_ALL ${stub})
    target_compile_options(velmora_testpch_plain PRIVATE ${VELMORA_TEST_OPT})
    target_link_libraries(velmora_testpch_plain PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(velmora_testpch_plain PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# velmora_add_test_library(NAME SOURCES ... LIBS ...)
#   Fixtures several test programs share, compiled once as a static library with the
#   test programs' flags. Its Qt-linking sources reuse the Qt precompiled header (a
#   library's -fPIC matches the Qt owner's).
function(velmora_add_test_library name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${T_SOURCES})
    target_compile_options(${name} PRIVATE ${VELMORA_TEST_OPT})
    target_link_libraries(${name} PUBLIC ${T_LIBS} GTest::gtest)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    if(VELMORA_TEST_PCH)
        _velmora_test_pch_owners()
        target_precompile_headers(${name} REUSE_FROM velmora_testpch_qt)
        target_link_libraries(${name} PRIVATE ${VELMORA_TEST_PCH_QT_MODULES})
        set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
            PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()

# velmora_add_test(NAME SOURCES ... LIBS ... [GL] [NO_QT_MAIN])
#   Builds one GoogleTest program and registers its tests with ctest.
#   Qt programs get the shared test main (QApplication, one PDFium reference for the
#   whole run) and run on the offscreen platform; GL programs run on an X server of their
#   own with the xcb platform, side by side.
function(velmora_add_test name)
    cmake_parse_arguments(T "GL;NO_QT_MAIN" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_compile_options(${name} PRIVATE ${VELMORA_TEST_OPT})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
    if(NOT T_NO_QT_MAIN)
        target_link_libraries(${name} PRIVATE velmora_testmain)
    else()
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    if(VELMORA_TEST_PCH)
        _velmora_test_pch_owners()
        # A header precompiled with other code-generation flags is silently ignored:
        # programs linking any of our Qt libraries are built with Qt's -fPIC, so they
        # take the Qt owner's header even without the Qt test main.
        if(T_NO_QT_MAIN AND NOT "${T_LIBS}" MATCHES "(^|;)velmora_")
            target_precompile_headers(${name} REUSE_FROM velmora_testpch_plain)
        else()
            target_precompile_headers(${name} REUSE_FROM velmora_testpch_qt)
            target_link_libraries(${name} PRIVATE ${VELMORA_TEST_PCH_QT_MODULES})
        endif()
        # Loading the Qt header image costs seconds; the moc unit of a test program is
        # mostly empty and never uses GoogleTest.
        set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
            PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    if(T_GL)
        find_program(XVFB Xvfb REQUIRED)
        # Each program gets an X server of its own, so they run side by side; the
        # software OpenGL driver's threads make one count as two processors.
        add_test(NAME ${name}
                 COMMAND ${CMAKE_SOURCE_DIR}/tests/support/run-on-own-display $<TARGET_FILE:${name}>)
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=xcb;LIBGL_ALWAYS_SOFTWARE=1;VELMORA_TEST_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts"
            PROCESSORS 2)
    else()
        include(GoogleTest)
        gtest_discover_tests(${name}
            PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELMORA_TEST_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts"
            DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
