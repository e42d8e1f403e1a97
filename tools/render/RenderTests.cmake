# The renderer's command line, run as a user would run it. The processor writes its preset
# folder under HOME, so the runs get a throw-away one.
# Included from tests/hosts/CMakeLists.txt.
if(TARGET tavo-render)
    set(render_test_dir ${CMAKE_BINARY_DIR}/render-tests)

    foreach(case Help ListParameters DemoProgramme FileRoundTrip MonoSameFormat Preset BadParameters BadInputs)
        add_test(NAME RenderCommandLine.${case}
            COMMAND ${CMAKE_COMMAND}
                -DRENDER=$<TARGET_FILE:tavo-render>
                -DVERSION=${PROJECT_VERSION}
                -DWORK_DIR=${render_test_dir}
                -DCASE=${case}
                -P ${CMAKE_CURRENT_LIST_DIR}/RenderCommandLineTest.cmake)
        set_tests_properties(RenderCommandLine.${case} PROPERTIES ENVIRONMENT "${TAVO_TEST_ENVIRONMENT}" TIMEOUT 120)
    endforeach()
endif()
