# Mends the bundle description that the framework's LV2 build step (juce_lv2_helper) writes, so
# that lv2_validate finds nothing wrong with it. Runs after that step on every link of the LV2
# target (cmake/Lv2Bundle.cmake):
#   cmake -DBUNDLE=<TAVO.lv2> -P cmake/Lv2TurtleFix.cmake
#
# Only statements that contradict the LV2 vocabularies change; the plug-in URI, every port (index,
# symbol, kind), the parameters' URIs, ranges and defaults and the state a host stores stay as
# the framework writes them. Each edit must find the generator's text exactly as expected: a
# framework whose output differs stops the build instead of shipping a half-mended file.
#
# dsp.ttl
#   - the switches are lv2:Parameter (patch properties), but are called toggled and enumerated
#     with lv2:portProperty, a property of ports only. The vocabulary's two-state parameter is
#     one whose values are atom:Bool: hosts (the framework's own LV2 hosting among them) show
#     it as a switch, the wrapper reads a Bool like any number, and the "Off" / "On" scale
#     points, the default and the state the plug-in stores stay as they were
#   - the plug-in carries doap:maintainer and doap:release, properties of a doap:Project: it
#     says that it is one
#   - the Program key of the state (the framework stores the current program with every state
#     and in the bundle's preset) is used without being described: it is described
# ui.ttl
#   - ui:noUserResize is a feature, not extension data; opts:interface is extension data, not a
#     feature: each is left in its own list only
cmake_minimum_required(VERSION 3.22)

if(NOT BUNDLE OR NOT IS_DIRECTORY "${BUNDLE}")
    message(FATAL_ERROR "Lv2TurtleFix: BUNDLE \"${BUNDLE}\" is not an LV2 bundle folder")
endif()

# replace_exactly(<var> <name> <expected count: a number or "some"> <regex> <replacement>)
function(replace_exactly var name expected regex replacement)
    # (counted through a marker: the matches themselves may hold ";", CMake's list separator)
    string(REGEX REPLACE "${regex}" "@TAVO-MATCH@" marked "${${var}}")
    string(REGEX MATCHALL "@TAVO-MATCH@" found "${marked}")
    list(LENGTH found count)
    if((expected STREQUAL "some" AND count EQUAL 0) OR (NOT expected STREQUAL "some" AND NOT count EQUAL expected))
        message(FATAL_ERROR "Lv2TurtleFix: ${file_name}: expected ${expected} x ${name}, found ${count}; "
            "the framework's LV2 description has changed, check cmake/Lv2TurtleFix.cmake against it")
    endif()
    string(REGEX REPLACE "${regex}" "${replacement}" result "${${var}}")
    set(${var} "${result}" PARENT_SCOPE)
endfunction()

# dsp.ttl
set(file_name dsp.ttl)
file(READ "${BUNDLE}/${file_name}" dsp)
replace_exactly(dsp "switches described with port properties" some
    "\trdfs:range atom:Float ;\n(\tlv2:default [01] ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 1)\t ;\n\tlv2:portProperty lv2:enumeration , lv2:toggled ;\n"
    "\trdfs:range atom:Bool ;\n\\1 ;\n")
string(FIND "${dsp}" "\n\tlv2:portProperty " at)
if(NOT at EQUAL -1)
    message(FATAL_ERROR "Lv2TurtleFix: dsp.ttl: a parameter other than a switch carries port properties; "
        "describe it in cmake/Lv2TurtleFix.cmake")
endif()
replace_exactly(dsp "the plug-in's type" 1
    "\n\ta lv2:Plugin ;\n\tdoap:name " "\n\ta lv2:Plugin , doap:Project ;\n\tdoap:name ")
foreach(prefix rdf rdfs xsd plug)
    string(FIND "${dsp}" "@prefix ${prefix}: " at)
    if(at EQUAL -1)
        message(FATAL_ERROR "Lv2TurtleFix: dsp.ttl declares no prefix ${prefix}:")
    endif()
endforeach()
string(FIND "${dsp}" "\nplug:Program\n" at)
if(NOT at EQUAL -1)
    message(FATAL_ERROR "Lv2TurtleFix: dsp.ttl already describes plug:Program")
endif()
string(APPEND dsp "plug:Program\n"
    "\ta rdf:Property ;\n"
    "\trdfs:label \"Program\" ;\n"
    "\trdfs:comment \"Index of the current program, stored with the plug-in's state.\" ;\n"
    "\trdfs:range xsd:int .\n")
file(WRITE "${BUNDLE}/${file_name}.mended" "${dsp}")

# ui.ttl
set(file_name ui.ttl)
file(READ "${BUNDLE}/${file_name}" ui)
replace_exactly(ui "ui:noUserResize as extension data" 1
    "(\tlv2:extensionData\n([^;]*\n)?)\t\tui:noUserResize ,\n" "\\1")
replace_exactly(ui "opts:interface as a feature" 1
    "(\tlv2:optionalFeature\n[^;]*)\t\topts:interface ,\n" "\\1")
file(WRITE "${BUNDLE}/${file_name}.mended" "${ui}")

foreach(file_name dsp.ttl ui.ttl)
    file(RENAME "${BUNDLE}/${file_name}.mended" "${BUNDLE}/${file_name}")
endforeach()
