# Runs tavo-render as a user would and checks exit codes, messages and the files it leaves.
#   cmake -DRENDER=<tavo-render> -DVERSION=<project version> -DWORK_DIR=<scratch folder> -DCASE=<name>
#         -P RenderCommandLineTest.cmake
# Every case starts from an empty WORK_DIR/<case>.

cmake_minimum_required(VERSION 3.22)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/CommandLineTestSupport.cmake)

# run(<expected: ok|fail|any> <args...>): sets out, err and status in the caller.
macro(run expected)
    run_tool(${RENDER} tavo-render ${expected} ${ARGN})
endmacro()

# The format tag, channel count, bit depth and data size of a WAV file (first "fmt " and
# "data" chunks), read from its bytes.
function(read_wav file prefix)
    file(READ ${file} hex HEX)
    string(FIND "${hex}" "666d7420" fmtAt)   # "fmt "
    string(FIND "${hex}" "64617461" dataAt)  # "data"
    check("NOT fmtAt EQUAL -1 AND NOT dataAt EQUAL -1" "${file} has no fmt or data chunk")
    # little-endian fields: fmt tag +8 (2 bytes), channels +10 (2), bits +22 (2); data size +4 (4)
    foreach(field tag:8:2 channels:10:2 bits:22:2)
        string(REPLACE ":" ";" parts ${field})
        list(GET parts 0 name)
        list(GET parts 1 offset)
        math(EXPR at "${fmtAt} + 2 * ${offset}")
        string(SUBSTRING "${hex}" ${at} 4 bytes)
        string(SUBSTRING "${bytes}" 2 2 high)
        string(SUBSTRING "${bytes}" 0 2 low)
        math(EXPR value "0x${high}${low}")
        set(${prefix}_${name} ${value} PARENT_SCOPE)
    endforeach()
    math(EXPR at "${dataAt} + 8")
    string(SUBSTRING "${hex}" ${at} 8 bytes)
    set(swapped "")
    foreach(i 6 4 2 0)
        string(SUBSTRING "${bytes}" ${i} 2 b)
        string(APPEND swapped ${b})
    endforeach()
    math(EXPR size "0x${swapped}")
    set(${prefix}_dataBytes ${size} PARENT_SCOPE)
endfunction()

function(expect_no_output name)
    check("NOT EXISTS ${dir}/${name}" "left ${name} behind")
    check("NOT EXISTS ${dir}/${name}.part" "left ${name}.part behind")
endfunction()

# A short 16-bit PCM WAV written byte by byte: frames of a rising ramp.
function(write_pcm16 file channels frames)
    math(EXPR blockAlign "2 * ${channels}")
    math(EXPR byteRate "48000 * ${blockAlign}")
    math(EXPR dataBytes "${frames} * ${blockAlign}")
    math(EXPR riffBytes "36 + ${dataBytes}")
    set(bytes "")
    macro(le value count)
        set(v ${value})
        foreach(k RANGE 1 ${count})
            math(EXPR b "${v} % 256")
            math(EXPR v "${v} / 256")
            math(EXPR b "${b}" OUTPUT_FORMAT HEXADECIMAL)
            string(SUBSTRING "${b}" 2 -1 b)
            string(LENGTH "${b}" l)
            if(l EQUAL 1)
                set(b "0${b}")
            endif()
            string(APPEND bytes "\\x${b}")
        endforeach()
    endmacro()
    string(APPEND bytes "RIFF")
    le(${riffBytes} 4)
    string(APPEND bytes "WAVEfmt ")
    le(16 4)
    le(1 2)
    le(${channels} 2)
    le(48000 4)
    le(${byteRate} 4)
    le(${blockAlign} 2)
    le(16 2)
    string(APPEND bytes "data")
    le(${dataBytes} 4)
    math(EXPR last "${frames} * ${channels} - 1")
    foreach(n RANGE 0 ${last})
        math(EXPR sample "(${n} * 97) % 4096")
        le(${sample} 2)
    endforeach()
    execute_process(COMMAND printf "${bytes}" OUTPUT_FILE ${file} RESULT_VARIABLE rc)
    check("rc EQUAL 0" "could not write ${file}")
endfunction()

# 8 s at 48 kHz, stereo, 32-bit float.
set(demoDataBytes 3072000)

if(CASE STREQUAL "Help")
    run(ok --help)
    check("out MATCHES \"--set ID=VALUE\"" "no usage text")
    run(fail --no-such-option)
    check("err MATCHES \"unknown option --no-such-option\"" "wrong message: ${err}")
    # The project's version, whatever else is on the line.
    run(ok --version --no-such-option)
    check("out STREQUAL \"tavo-render (TAVO) ${VERSION}\n\"" "wrong version line: ${out}")

elseif(CASE STREQUAL "ListParameters")
    run(ok --list-parameters)
    foreach(id intrimKnob outtrimKnob drymixKnob driveKnob outPKnob lpKnob hpKnob
               ultraButton powerButton AGButton CLButton OVDButton HPSButton)
        check("out MATCHES \"${id}\"" "${id} missing from the list")
    endforeach()
    check("out MATCHES \"driveKnob +Compress +0.01 .. 1.5\"" "driveKnob listed wrongly:\n${out}")

elseif(CASE STREQUAL "DemoProgramme")
    # An odd block size: the last block is a short one.
    run(ok --block 300 --set driveKnob=0.8 --set OVDButton=on)
    check("EXISTS ${dir}/tavo-demo.wav" "no tavo-demo.wav")
    expect_no_output(tavo-demo.wav.part)
    read_wav(${dir}/tavo-demo.wav wav)
    check("wav_tag EQUAL 3 AND wav_bits EQUAL 32 AND wav_channels EQUAL 2" "not stereo 32-bit float")
    check("wav_dataBytes EQUAL demoDataBytes" "length ${wav_dataBytes} bytes, expected ${demoDataBytes}")
    check("out MATCHES \"latency: +[0-9]+ samples\" AND out MATCHES \"block 300\"" "report incomplete:\n${out}")

elseif(CASE STREQUAL "FileRoundTrip")
    # The demo's output as input, with the latency compensated: the length stays the same.
    run(ok -q -o demo.wav)
    run(ok demo.wav out.wav --compensate-latency --block 64)
    read_wav(${dir}/out.wav wav)
    check("wav_dataBytes EQUAL demoDataBytes" "compensated length ${wav_dataBytes} bytes, expected ${demoDataBytes}")
    check("out MATCHES \"compensated\"" "report does not mention the compensation")

elseif(CASE STREQUAL "MonoSameFormat")
    write_pcm16(${dir}/mono.wav 1 1000)
    run(ok mono.wav out.wav --format same --block 128)
    read_wav(${dir}/out.wav wav)
    check("wav_tag EQUAL 1 AND wav_bits EQUAL 16 AND wav_channels EQUAL 1" "not mono 16-bit PCM")
    check("wav_dataBytes EQUAL 2000" "length ${wav_dataBytes} bytes, expected 2000")
    check("out MATCHES \"Mono\"" "report does not say mono:\n${out}")

elseif(CASE STREQUAL "Preset")
    # Every processor writes Default.rcp into the preset folder under HOME.
    run(ok --list-parameters)
    set(preset $ENV{HOME}/Documents/Velmoreth/Presets/TAVO/Default.rcp)
    check("EXISTS ${preset}" "no Default.rcp under HOME")
    run(ok --preset ${preset} -o out.wav)
    check("EXISTS ${dir}/out.wav" "no output with a preset")
    file(WRITE ${dir}/bad.rcp "not a preset")
    run(fail --preset bad.rcp -o bad.wav)
    check("err MATCHES \"not a TAVO preset\"" "wrong message: ${err}")
    expect_no_output(bad.wav)
    # One byte over the size limit: refused for its size, before it is read and parsed.
    string(REPEAT "x" 1048577 huge)
    file(WRITE ${dir}/huge.rcp "${huge}")
    run(fail --preset huge.rcp -o bad.wav)
    check("err MATCHES \"too large\"" "wrong message: ${err}")
    expect_no_output(bad.wav)
    run(fail --preset missing.rcp -o bad.wav)
    check("err MATCHES \"does not exist\"" "wrong message: ${err}")
    expect_no_output(bad.wav)

elseif(CASE STREQUAL "BadParameters")
    # id=value | message
    foreach(entry
            "noSuchKnob=1|unknown parameter ID .noSuchKnob."
            "driveKnob=2|out of range"
            "driveKnob=0.001|out of range"
            "hpKnob=19.9|out of range"
            "driveKnob=abc|needs a number"
            "driveKnob=0.5x|needs a number"
            "driveKnob=nan|needs a number"
            "OVDButton=2|is a switch")
        string(REPLACE "|" ";" parts "${entry}")
        list(GET parts 0 setting)
        list(GET parts 1 expected)
        run(fail --set ${setting} -o out.wav)
        check("err MATCHES \"${expected}\"" "--set ${setting}: wrong message: ${err}")
        expect_no_output(out.wav)
    endforeach()
    run(fail --set driveKnob -o out.wav)
    check("err MATCHES \"ID=VALUE\"" "--set without =: wrong message: ${err}")
    run(fail --block 0)
    run(fail --block 1x)
    run(fail --format mp3)

elseif(CASE STREQUAL "BadInputs")
    run(fail missing.wav out.wav)
    check("err MATCHES \"does not exist\"" "wrong message: ${err}")
    expect_no_output(out.wav)
    file(WRITE ${dir}/text.wav "this is not audio")
    run(fail text.wav out.wav)
    check("err MATCHES \"not a WAV or AIFF\"" "wrong message: ${err}")
    expect_no_output(out.wav)
    write_pcm16(${dir}/three.wav 3 100)
    run(fail three.wav out.wav)
    check("err MATCHES \"3 channels\"" "wrong message: ${err}")
    expect_no_output(out.wav)
    run(fail -o out.mp3)
    check("err MATCHES \"must end in .wav\"" "wrong message: ${err}")
    expect_no_output(out.mp3)
    run(fail -o out.aiff)
    check("err MATCHES \"cannot hold 32-bit\"" "wrong message: ${err}")
    expect_no_output(out.aiff)
    write_pcm16(${dir}/in.wav 1 100)
    run(fail in.wav in.wav)
    check("err MATCHES \"overwrite the input\"" "wrong message: ${err}")
    # An output folder that cannot be written.
    run(fail -o no/such/folder/out.wav)
    check("err MATCHES \"cannot write\"" "wrong message: ${err}")

else()
    message(FATAL_ERROR "unknown case ${CASE}")
endif()
