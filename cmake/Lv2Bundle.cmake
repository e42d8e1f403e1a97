# The LV2 bundle's description is mended right after the framework's build step has written it
# (cmake/Lv2TurtleFix.cmake says what and why), so every build of TAVO.lv2, and every package
# made from it, validates. Included from src/CMakeLists.txt, where the LV2 target is made: a
# POST_BUILD step runs in the order it was added, after the framework's juce_lv2_helper.
if(TARGET tavo_core_LV2)
    add_custom_command(TARGET tavo_core_LV2 POST_BUILD
        COMMAND ${CMAKE_COMMAND}
            "-DBUNDLE=$<GENEX_EVAL:$<TARGET_PROPERTY:tavo_core_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
            -P ${CMAKE_SOURCE_DIR}/cmake/Lv2TurtleFix.cmake
        COMMENT "Mending the LV2 bundle's description"
        VERBATIM)
endif()
