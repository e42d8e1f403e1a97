# The project's own fixes to the framework (Debian's JUCE 7.0.5), built from patched copies in
# the build folder; the installed module tree stays as the package left it.
#
# Each cmake/juce-patches/*.patch is a unified diff against the module tree (a/<module>/...,
# b/<module>/...), with its reason in the text above the diff. At configure time the files a
# patch touches are copied from ${JUCE_MODULES_DIR} into <build>/juce-overlay and the patch is
# applied there with no fuzz: a patch that does not apply exactly (another JUCE version, a line
# already fixed) stops the configure instead of building the unpatched code.
#
# tavo_use_juce_overlay(<target>...) puts the overlay in front of the framework's tree on the
# targets' include path, so an `#include <juce_module/.../file.h>` of a patched file reaches the
# patched copy and every other include the original; the patched headers are included by their
# module path from the files that use them.
#
# A module's unit (juce_gui_basics.cpp, say) includes its own files by relative paths, so a
# patch of one of a module's source files (.cpp, .c, .mm) makes the overlay hold a copy of that
# whole module, patched, and every target that links the module compiles the copy's unit (the
# module target's INTERFACE_SOURCES point into the overlay). Its headers are unchanged copies
# unless a patch names them too.
#
# vst3-channel-mapping-by-reference.patch: the VST3 wrapper (juce_VST3_Wrapper.cpp includes
# <juce_audio_processors/format_types/juce_VST3Common.h>) copied a std::vector per input bus in
# every process call, one allocation and free on the audio thread; the host tests count
# allocations per process call and hold the VST3 build to zero.
#
# linux-vblank-tick-only-while-needed.patch (juce_gui_basics, a whole-module copy): a Linux
# window ran a timer at the display's refresh rate (100 Hz under Xvfb) for its whole life, to
# flush repaints and call VBlank listeners, waking the program 100 times a second at idle. The
# tick now runs only while a repaint is pending or a VBlank listener is registered (the
# editor's film strips register one only while their values move), once a second while the
# paint image waits for its release, and not at all after that.
#
# The VST3 wrapper's one thread_local (`inParameterChangedCallback`, juce_VST3_Wrapper.cpp, set
# around every parameter change it delivers in process()) is compiled with the initial-exec TLS
# model (tavo_use_initial_exec_tls): with the default model of a shared object, glibc allocates
# a thread's storage for the module with malloc at its first use, in __tls_get_addr, on every
# new audio thread a host starts. The wrapper is a source file that includes its parts by
# relative paths, so the overlay cannot replace it; it is the only thread-local variable in
# that translation unit, and the few bytes come from the static TLS space glibc keeps for
# dlopen'ed modules.

set(TAVO_JUCE_OVERLAY_DIR ${CMAKE_BINARY_DIR}/juce-overlay)

function(tavo_build_juce_overlay)
    find_program(TAVO_PATCH_PROGRAM patch)
    if(NOT TAVO_PATCH_PROGRAM)
        message(FATAL_ERROR "JucePatches: the 'patch' program is missing (Debian package patch)")
    endif()

    file(GLOB patches CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/juce-patches/*.patch)
    list(SORT patches)
    set(staging ${CMAKE_BINARY_DIR}/juce-overlay-staging)
    file(REMOVE_RECURSE ${staging})
    set(patched_files)
    set(whole_modules)

    # The files each patch touches, and the modules whose source files are patched.
    foreach(patch IN LISTS patches)
        set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patch})
        file(STRINGS ${patch} targets REGEX "^\\+\\+\\+ b/")
        if(NOT targets)
            message(FATAL_ERROR "JucePatches: ${patch} names no file (+++ b/<module>/...)")
        endif()
        foreach(line IN LISTS targets)
            string(REGEX REPLACE "^\\+\\+\\+ b/([^\t ]+).*$" "\\1" file "${line}")
            if(NOT EXISTS ${JUCE_MODULES_DIR}/${file})
                message(FATAL_ERROR "JucePatches: ${patch} patches ${file}, which ${JUCE_MODULES_DIR} does not have")
            endif()
            list(APPEND patched_files ${file})
            string(REGEX REPLACE "/.*$" "" module "${file}")
            if(file MATCHES "\\.(cpp|c|mm)$" AND NOT module IN_LIST whole_modules)
                if(NOT TARGET ${module} OR module STREQUAL "juce_audio_plugin_client")
                    message(FATAL_ERROR "JucePatches: ${patch} patches a source file of ${module}, whose unit the overlay cannot replace")
                endif()
                list(APPEND whole_modules ${module})
            endif()
        endforeach()
    endforeach()

    # Whole modules first, then the single files of the other modules.
    foreach(module IN LISTS whole_modules)
        file(COPY ${JUCE_MODULES_DIR}/${module} DESTINATION ${staging})
        file(GLOB_RECURSE module_files LIST_DIRECTORIES FALSE RELATIVE ${JUCE_MODULES_DIR} ${JUCE_MODULES_DIR}/${module}/*)
        list(APPEND patched_files ${module_files})
    endforeach()
    list(REMOVE_DUPLICATES patched_files)
    foreach(file IN LISTS patched_files)
        set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${JUCE_MODULES_DIR}/${file})
        if(NOT EXISTS ${staging}/${file})
            get_filename_component(folder ${staging}/${file} DIRECTORY)
            file(COPY ${JUCE_MODULES_DIR}/${file} DESTINATION ${folder})
        endif()
    endforeach()

    # A file patched twice gets both patches, in the order of the patch files' names.
    foreach(patch IN LISTS patches)
        execute_process(
            COMMAND ${TAVO_PATCH_PROGRAM} -p1 --batch --forward --fuzz=0 --no-backup-if-mismatch -d ${staging} -i ${patch}
            RESULT_VARIABLE failed
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)
        if(failed)
            message(FATAL_ERROR "JucePatches: ${patch} does not apply to the JUCE modules in ${JUCE_MODULES_DIR}:\n${output}")
        endif()
        get_filename_component(name ${patch} NAME)
        message(STATUS "JUCE: applied ${name}")
    endforeach()

    # Replaced only when the content changes, so a re-configure rebuilds nothing; a file whose
    # patch is gone leaves the overlay.
    file(GLOB_RECURSE present RELATIVE ${TAVO_JUCE_OVERLAY_DIR} ${TAVO_JUCE_OVERLAY_DIR}/*)
    foreach(file IN LISTS present)
        if(NOT file IN_LIST patched_files)
            file(REMOVE ${TAVO_JUCE_OVERLAY_DIR}/${file})
        endif()
    endforeach()
    foreach(file IN LISTS patched_files)
        get_filename_component(folder ${TAVO_JUCE_OVERLAY_DIR}/${file} DIRECTORY)
        file(MAKE_DIRECTORY ${folder})
        file(COPY_FILE ${staging}/${file} ${TAVO_JUCE_OVERLAY_DIR}/${file} ONLY_IF_DIFFERENT)
    endforeach()
    file(REMOVE_RECURSE ${staging})

    # Every target that links a copied module compiles the copy's unit.
    foreach(module IN LISTS whole_modules)
        get_target_property(sources ${module} INTERFACE_SOURCES)
        string(REPLACE "${JUCE_MODULES_DIR}/${module}/" "${TAVO_JUCE_OVERLAY_DIR}/${module}/" moved "${sources}")
        if(moved STREQUAL sources)
            message(FATAL_ERROR "JucePatches: the sources of ${module} (${sources}) are not in ${JUCE_MODULES_DIR}/${module}")
        endif()
        set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "${moved}")
        message(STATUS "JUCE: ${module} is built from its patched copy in ${TAVO_JUCE_OVERLAY_DIR}")
    endforeach()
endfunction()

tavo_build_juce_overlay()

function(tavo_use_juce_overlay)
    foreach(target IN LISTS ARGN)
        target_include_directories(${target} BEFORE PRIVATE ${TAVO_JUCE_OVERLAY_DIR})
    endforeach()
endfunction()

function(tavo_use_initial_exec_tls target wrapper_source)
    set_source_files_properties(${JUCE_MODULES_DIR}/${wrapper_source} TARGET_DIRECTORY ${target}
        PROPERTIES COMPILE_OPTIONS -ftls-model=initial-exec)
endfunction()
