# An LV2 bundle as hosts and plug-in managers check it: lv2_validate (lv2-dev, with sordi) finds
# no error in its description, which still names the plug-in URI, the ports and parameters that
# hosts store in their sessions, and carries the project's version.
#   cmake -DBUNDLE=<TAVO.lv2> -DVERSION=<project version> -DURI=<plug-in URI> -P Lv2ValidateTest.cmake
# Used on the built bundle and on the one inside the package.
cmake_minimum_required(VERSION 3.22)

find_program(LV2_VALIDATE lv2_validate)
if(NOT LV2_VALIDATE)
    message(FATAL_ERROR "lv2_validate is missing (Debian packages lv2-dev and sordi; scripts/dependencies.sh installs them)")
endif()
file(GLOB ttl_files ${BUNDLE}/*.ttl)
if(NOT ttl_files)
    message(FATAL_ERROR "${BUNDLE} holds no .ttl file")
endif()

execute_process(COMMAND ${LV2_VALIDATE} ${ttl_files}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(report "${out}${err}")
string(REGEX MATCH "Found ([0-9]+) errors" found "${report}")
if(NOT found)
    message(FATAL_ERROR "lv2_validate gave no summary (${rc}):\n${report}")
endif()
if(NOT CMAKE_MATCH_1 EQUAL 0 OR NOT rc EQUAL 0)
    message(FATAL_ERROR "lv2_validate: ${found} (exit ${rc}):\n${report}")
endif()
message(STATUS "lv2_validate: ${found}")

file(READ ${BUNDLE}/manifest.ttl manifest)
file(READ ${BUNDLE}/dsp.ttl dsp)
string(FIND "${manifest}" "<${URI}>\n\ta lv2:Plugin ;" at)
if(at EQUAL -1)
    message(FATAL_ERROR "manifest.ttl does not describe <${URI}> as the plug-in")
endif()

# What a host keeps in a session: the ports by index and symbol, the parameters by URI.
set(index 0)
foreach(symbol audio_in_1 audio_in_2 audio_out_1 audio_out_2 in out latency freeWheeling enabled)
    if(NOT dsp MATCHES "lv2:index ${index} ;\n[^]]*lv2:symbol \"${symbol}\"" AND NOT dsp MATCHES "lv2:symbol \"${symbol}\" ;\n[^]]*lv2:index ${index} ;")
        message(FATAL_ERROR "dsp.ttl: no port ${index} with the symbol ${symbol}")
    endif()
    math(EXPR index "${index} + 1")
endforeach()
if(dsp MATCHES "lv2:index ${index} ;")
    message(FATAL_ERROR "dsp.ttl: a port beyond ${symbol}")
endif()
foreach(id intrimKnob outtrimKnob drymixKnob driveKnob outPKnob lpKnob hpKnob
           ultraButton powerButton AGButton CLButton OVDButton HPSButton)
    if(NOT dsp MATCHES "\nplug:${id}\n\ta lv2:Parameter ;")
        message(FATAL_ERROR "dsp.ttl: no parameter plug:${id}")
    endif()
endforeach()

string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 1 minor)
list(GET parts 2 micro)
foreach(expected "lv2:minorVersion ${minor} ;" "lv2:microVersion ${micro} ;" "doap:revision \"${VERSION}\" ;")
    string(FIND "${dsp}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "dsp.ttl lacks ${expected}")
    endif()
endforeach()
