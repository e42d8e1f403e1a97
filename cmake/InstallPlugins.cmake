# Copies the built plug-in into the user's folders, replacing an older copy as a whole:
#   TAVO.vst3 -> $HOME/.vst3/TAVO.vst3
#   TAVO.lv2  -> $HOME/.lv2/TAVO.lv2
#   TAVO      -> $HOME/.local/bin/TAVO   (the Standalone, when it was built)
#
#   cmake -DBUNDLE_DIR=<build>/src/tavo_core_artefacts/Release -P cmake/InstallPlugins.cmake
# or with each artefact named: -DVST3_BUNDLE=... -DLV2_BUNDLE=... -DSTANDALONE=...
# INSTALL_HOME overrides $HOME (for trying it out without touching your own folders).

cmake_minimum_required(VERSION 3.22)

if(NOT INSTALL_HOME)
    set(INSTALL_HOME "$ENV{HOME}")
endif()
if(NOT INSTALL_HOME OR INSTALL_HOME STREQUAL "/")
    message(FATAL_ERROR "InstallPlugins: no usable HOME (\"${INSTALL_HOME}\")")
endif()

if(BUNDLE_DIR)
    set(VST3_BUNDLE "${BUNDLE_DIR}/VST3/TAVO.vst3")
    set(LV2_BUNDLE "${BUNDLE_DIR}/LV2/TAVO.lv2")
    set(STANDALONE "${BUNDLE_DIR}/Standalone/TAVO")
endif()

# Copies `source` (a folder or a file) to `folder`/<its name>: first beside the target under a
# temporary name, then the old copy goes and the new one is renamed into place, so a failed
# copy never leaves half a bundle where a host would look.
function(install_artefact source folder)
    get_filename_component(name "${source}" NAME)
    set(target "${folder}/${name}")
    set(staging "${folder}/.${name}.installing")

    file(MAKE_DIRECTORY "${folder}")
    file(REMOVE_RECURSE "${staging}")
    if(IS_DIRECTORY "${source}")
        file(COPY "${source}/" DESTINATION "${staging}")
    else()
        file(COPY_FILE "${source}" "${staging}" RESULT failed)
        if(failed)
            message(FATAL_ERROR "InstallPlugins: cannot copy ${source}: ${failed}")
        endif()
        file(CHMOD "${staging}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()

    file(REMOVE_RECURSE "${target}")
    file(RENAME "${staging}" "${target}" RESULT failed)
    if(failed)
        message(FATAL_ERROR "InstallPlugins: cannot move ${staging} to ${target}: ${failed}")
    endif()
    message(STATUS "Installed ${target}")
endfunction()

foreach(kind VST3_BUNDLE LV2_BUNDLE)
    if(NOT ${kind} OR NOT IS_DIRECTORY "${${kind}}")
        message(FATAL_ERROR "InstallPlugins: ${kind} \"${${kind}}\" is not a built bundle; build tavo_core_All first")
    endif()
endforeach()

install_artefact("${VST3_BUNDLE}" "${INSTALL_HOME}/.vst3")
install_artefact("${LV2_BUNDLE}" "${INSTALL_HOME}/.lv2")
if(STANDALONE AND EXISTS "${STANDALONE}" AND NOT IS_DIRECTORY "${STANDALONE}")
    install_artefact("${STANDALONE}" "${INSTALL_HOME}/.local/bin")
endif()
