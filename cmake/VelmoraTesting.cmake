# velmora_add_test(NAME SOURCES ... LIBS ... [GL] [NO_QT_MAIN])
#   Builds one GoogleTest program and registers its tests with ctest.
#   Qt programs get the shared test main (QApplication, one PDFium reference for the
#   whole run) and run on the offscreen platform; GL programs run under xvfb-run with
#   the xcb platform, one at a time.
function(velmora_add_test name)
    cmake_parse_arguments(T "GL;NO_QT_MAIN" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
    if(NOT T_NO_QT_MAIN)
        target_link_libraries(${name} PRIVATE velmora_testmain)
    else()
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    if(T_GL)
        find_program(XVFB_RUN xvfb-run REQUIRED)
        add_test(NAME ${name}
                 COMMAND ${XVFB_RUN} -a -s "-screen 0 1600x1200x24" $<TARGET_FILE:${name}>)
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=xcb;LIBGL_ALWAYS_SOFTWARE=1;VELMORA_TEST_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts"
            RESOURCE_LOCK xdisplay)
    else()
        include(GoogleTest)
        gtest_discover_tests(${name}
            PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELMORA_TEST_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts"
            DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
