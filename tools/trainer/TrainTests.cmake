# The trainer's command line, run as a user would run it, on small WAV pairs that
# tavo-train-pair writes. Each case trains for a few seconds at most, on two threads.
# Included at the end of tests/CMakeLists.txt.
if(TARGET tavo-train AND TARGET tavo-train-pair)
    set(train_test_dir ${CMAKE_BINARY_DIR}/train-tests)

    foreach(case Help LearnsASaturation Misaligned Align PairWarnings NotLearnt BadInputs)
        add_test(NAME TrainCommandLine.${case}
            COMMAND ${CMAKE_COMMAND}
                -DTRAIN=$<TARGET_FILE:tavo-train>
                -DPAIR=$<TARGET_FILE:tavo-train-pair>
                -DWORK_DIR=${train_test_dir}
                -DCASE=${case}
                -P ${CMAKE_CURRENT_LIST_DIR}/TrainCommandLineTest.cmake)
        set_tests_properties(TrainCommandLine.${case} PROPERTIES ENVIRONMENT "${TAVO_TEST_ENVIRONMENT}" TIMEOUT 120)
    endforeach()

    # The test programs build with tavo_tests; these two are programs the tests run.
    if(TARGET tavo_tests)
        add_dependencies(tavo_tests tavo-train tavo-train-pair)
    else()
        set_property(GLOBAL APPEND PROPERTY TAVO_TEST_SUITES tavo-train tavo-train-pair)
    endif()
endif()
