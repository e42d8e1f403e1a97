# tavo_install_plugins: builds every plug-in format and copies the bundles into the user's
# plug-in folders (~/.vst3, ~/.lv2) and the Standalone into ~/.local/bin. Included at the end
# of src/CMakeLists.txt, after juce_add_plugin has made the format targets.
#
#   cmake --build <build> --target tavo_install_plugins
#
# The HOME of the build's environment decides where: HOME=/tmp/x cmake --build ... installs
# under /tmp/x.
add_custom_target(tavo_install_plugins
    COMMAND ${CMAKE_COMMAND}
        "-DVST3_BUNDLE=$<GENEX_EVAL:$<TARGET_PROPERTY:tavo_core_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        "-DLV2_BUNDLE=$<GENEX_EVAL:$<TARGET_PROPERTY:tavo_core_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
        "-DSTANDALONE=$<TARGET_FILE:tavo_core_Standalone>"
        -P ${CMAKE_CURRENT_LIST_DIR}/InstallPlugins.cmake
    COMMENT "Installing TAVO into the user's plug-in folders"
    USES_TERMINAL
    VERBATIM)
add_dependencies(tavo_install_plugins tavo_core_All)
