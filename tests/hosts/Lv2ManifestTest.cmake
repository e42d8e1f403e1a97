# The LV2 build step runs JUCE's juce_lv2_helper on the plug-in, which makes an editor to ask
# whether it can be resized. Run as the build runs it (here as root, where /etc/xdg is
# writable), it must write the bundle's description and nothing else: no settings file, no
# preset folder.
#   cmake -DHELPER=<juce_lv2_helper> -DLIBRARY=<libTAVO.so> -DWORK_DIR=<scratch> -P Lv2ManifestTest.cmake
cmake_minimum_required(VERSION 3.22)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/home ${WORK_DIR}/xdg ${WORK_DIR}/TAVO.lv2)
get_filename_component(library_name ${LIBRARY} NAME)
file(COPY ${LIBRARY} DESTINATION ${WORK_DIR}/TAVO.lv2)

execute_process(
    COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK_DIR}/home XDG_CONFIG_HOME=${WORK_DIR}/home/.config
        XDG_CONFIG_DIRS=${WORK_DIR}/xdg ${HELPER} ${WORK_DIR}/TAVO.lv2/${library_name}
    WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "juce_lv2_helper failed (${rc}):\n${out}\n${err}")
endif()
foreach(ttl manifest.ttl dsp.ttl ui.ttl)
    if(NOT EXISTS ${WORK_DIR}/TAVO.lv2/${ttl})
        message(FATAL_ERROR "juce_lv2_helper wrote no ${ttl}")
    endif()
endforeach()

file(GLOB_RECURSE settings ${WORK_DIR}/*.settings)
if(settings)
    message(FATAL_ERROR "the LV2 build step stored editor settings: ${settings}")
endif()
file(GLOB_RECURSE presets ${WORK_DIR}/*.rcp)
if(presets OR EXISTS ${WORK_DIR}/home/Documents)
    message(FATAL_ERROR "the LV2 build step wrote into the builder's documents folder: ${presets}")
endif()
