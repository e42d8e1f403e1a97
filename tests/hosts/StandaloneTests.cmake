# The Standalone application's test (StandaloneTests.cpp) starts the built binary: build it with
# the host tests and pass its path. Without this the test looks for it beside the VST3 bundle.
target_compile_definitions(tavo_host_tests PRIVATE TAVO_STANDALONE="$<TARGET_FILE:tavo_core_Standalone>")
add_dependencies(tavo_host_tests tavo_core_Standalone)
