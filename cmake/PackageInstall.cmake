# What a system-wide install of TAVO holds, laid out as Linux hosts and desktops look for it:
#   <prefix>/lib/vst3/TAVO.vst3, <prefix>/lib/lv2/TAVO.lv2            the plug-ins
#   <prefix>/bin/tavo (the Standalone), <prefix>/bin/tavo-render      the programs
#   <prefix>/share/applications, icons/hicolor, metainfo             the menu entry, its icon and
#                                                                    the AppStream description
#   <prefix>/share/man/man1/tavo.1, tavo-render.1                    manual pages
#   <prefix>/share/doc/tavo/copyright, changelog
# scripts/package.sh makes the Debian package and the tarball from it
# (`DESTDIR=<stage> cmake --install <build> --prefix /usr`); `cmake --install <build>` installs
# it directly. Nothing is written into a home folder: presets and settings are the user's.
#
# tavo_package_files builds everything the install takes; the tests build it too, so that the
# package test finds the release build complete.

set(TAVO_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(TAVO_PACKAGING_BUILD_DIR ${CMAKE_BINARY_DIR}/packaging)
set(TAVO_APP_ID audio.velmoreth.tavo)

# The release date as the changelog writes it (RFC 2822) and as seconds for reproducible
# timestamps (help2man, the tarball).
execute_process(COMMAND date -u -R -d "${TAVO_RELEASE_DATE} 12:00"
    OUTPUT_VARIABLE TAVO_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND date -u +%s -d "${TAVO_RELEASE_DATE} 12:00"
    OUTPUT_VARIABLE TAVO_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE)
set(TAVO_VERSION ${PROJECT_VERSION})
foreach(file ${TAVO_APP_ID}.metainfo.xml tavo.1 changelog)
    configure_file(${TAVO_PACKAGING_DIR}/${file} ${TAVO_PACKAGING_BUILD_DIR}/${file} @ONLY)
endforeach()
file(WRITE ${TAVO_PACKAGING_BUILD_DIR}/release-epoch "${TAVO_RELEASE_EPOCH}\n")

set(package_targets tavo_core_VST3 tavo_core_LV2 tavo_core_Standalone)
set(package_files)

# The renderer's manual page, from its --help and --version.
if(TARGET tavo-render)
    list(APPEND package_targets tavo-render)
    find_program(TAVO_HELP2MAN help2man)
    if(TAVO_HELP2MAN)
        set(render_man ${TAVO_PACKAGING_BUILD_DIR}/tavo-render.1)
        add_custom_command(OUTPUT ${render_man}
            COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TAVO_RELEASE_EPOCH}
                ${TAVO_HELP2MAN} --no-info --section=1
                    "--name=render audio files through the TAVO effect offline"
                    --output=${render_man} $<TARGET_FILE:tavo-render>
            DEPENDS tavo-render
            COMMENT "Writing the manual page of tavo-render"
            VERBATIM)
        list(APPEND package_files ${render_man})
    else()
        message(STATUS "help2man not found: the install has no manual page for tavo-render")
    endif()
    install(TARGETS tavo-render RUNTIME DESTINATION bin)
endif()

add_custom_target(tavo_package_files DEPENDS ${package_files})
add_dependencies(tavo_package_files ${package_targets})

install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:tavo_core_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
    DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:tavo_core_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
    DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
install(PROGRAMS $<TARGET_FILE:tavo_core_Standalone> DESTINATION bin RENAME tavo)
install(FILES ${TAVO_PACKAGING_DIR}/${TAVO_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${TAVO_PACKAGING_DIR}/${TAVO_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${TAVO_PACKAGING_BUILD_DIR}/${TAVO_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${TAVO_PACKAGING_BUILD_DIR}/tavo.1 ${package_files} DESTINATION share/man/man1)
install(FILES ${TAVO_PACKAGING_DIR}/copyright ${TAVO_PACKAGING_BUILD_DIR}/changelog DESTINATION share/doc/tavo)
