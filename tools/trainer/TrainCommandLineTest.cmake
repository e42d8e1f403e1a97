# Runs tavo-train as a user would and checks exit codes, messages and the files it leaves.
#   cmake -DTRAIN=<tavo-train> -DPAIR=<tavo-train-pair> -DWORK_DIR=<scratch folder> -DCASE=<name>
#         -P TrainCommandLineTest.cmake
# Every case starts from an empty WORK_DIR/<case>.

cmake_minimum_required(VERSION 3.22)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/CommandLineTestSupport.cmake)

# run(<expected: ok|fail|any> <args...>): sets out, err and status in the caller.
macro(run expected)
    run_tool(${TRAIN} tavo-train ${expected} ${ARGN})
endmacro()

# pair(<dry> <wet> <tavo-train-pair options...>)
function(pair dry wet)
    execute_process(COMMAND ${PAIR} --dry ${dry} --wet ${wet} ${ARGN}
        WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc ERROR_VARIABLE stderr OUTPUT_QUIET)
    check("rc EQUAL 0" "tavo-train-pair ${ARGN} failed: ${stderr}")
endfunction()

# A value printed with five decimals, in units of 1e-5, for integer comparison.
function(hundred_thousandths text variable)
    string(REGEX MATCH "^([0-9]+)\\.([0-9][0-9][0-9][0-9][0-9])$" matched "${text}")
    check("matched" "\"${text}\" is not a number with five decimals")
    math(EXPR value "${CMAKE_MATCH_1} * 100000 + 1${CMAKE_MATCH_2} - 100000")
    set(${variable} ${value} PARENT_SCOPE)
endfunction()

function(expect_no_model name)
    check("NOT EXISTS ${dir}/${name}" "left ${name} behind")
    check("NOT EXISTS ${dir}/${name}.part" "left ${name}.part behind")
endfunction()

# Four seconds at 96 kHz cut into clips of 0.5 s: six for training, two held out; chunks of
# 2048 samples. Batches of two, so that most start with chunks that are all warm-up (only the
# first clip has none), as with longer recordings. About two seconds of training on two threads.
set(short --clip-seconds 0.5 --warm-up 0.1 --validation-every 4 --chunks 2048 --batch 2 --group 1 --threads 2 --seed 1)

if(CASE STREQUAL "Help")
    run(ok --help)
    check("out MATCHES \"--align\" AND out MATCHES \"minutes per minute of recording\"" "help lacks --align or the training time:\n${out}")
    run(fail --no-such-option)
    check("err MATCHES \"unknown option --no-such-option\"" "wrong message: ${err}")
    run(fail --input dry.wav --output model.json)
    check("err MATCHES \"--input and --target go together\"" "wrong message: ${err}")
    run(fail --voicing 1 --output model.json --envelope-weight -0.5)
    check("err MATCHES \"--envelope-weight must not be negative\"" "wrong message: ${err}")
    run(fail --voicing 1 --output model.json --focus-seconds 0)
    check("err MATCHES \"--focus-seconds must be positive\"" "wrong message: ${err}")
    run(fail --voicing 1 --output model.json --select best)
    check("err MATCHES \"--select expects loss or esr, not .best.\"" "wrong message: ${err}")

elseif(CASE STREQUAL "LearnsASaturation")
    # The target is 0.5 tanh (2 x) of programme peaking at -6 dBFS.
    pair(dry.wav wet.wav --seconds 4 --shape tanh)
    run(ok --input dry.wav --target wet.wav --output model.json --epochs 8 ${short} --log epochs.csv)
    check("out MATCHES \"alignment: the target lags the input by 0 samples\"" "no lag reported:\n${out}")
    check("out MATCHES \"6 training and 2 validation clips\"" "wrong split:\n${out}")
    string(REGEX MATCHALL "epoch +[0-9]+/8 [^\n]* left [0-9]+:[0-9][0-9]" progress "${out}")
    list(LENGTH progress lines)
    check("lines EQUAL 8" "expected 8 progress lines with the time left:\n${out}")

    string(REGEX MATCH "wrote model.json: best epoch [0-9]+ of 8, validation esr ([0-9.]+) \\(untrained ([0-9.]+)\\)" final "${out}")
    check("final" "no final line with the ESR:\n${out}")
    set(trained ${CMAKE_MATCH_1})
    set(untrained ${CMAKE_MATCH_2})
    hundred_thousandths(${trained} trainedEsr)
    hundred_thousandths(${untrained} untrainedEsr)
    math(EXPR doubled "2 * ${trainedEsr}")
    check("doubled LESS_EQUAL untrainedEsr AND untrainedEsr GREATER 0" "validation ESR ${untrained} -> ${trained}: not halved")

    check("EXISTS ${dir}/model.json" "no model written")
    file(READ ${dir}/model.json model)
    check("model MATCHES \"weight_ih\"" "model.json is not a model file")
    check("NOT EXISTS ${dir}/model.json.checkpoint" "checkpoint left behind after a finished run")
    file(STRINGS ${dir}/epochs.csv log)
    list(LENGTH log logLines)
    check("logLines EQUAL 9" "log has ${logLines} lines, expected a header and 8 epochs")

    # The model on a take it never saw: within a few times what it reached on its own validation
    # clips (about 0.005 here against 0.001), far from the untrained network's 3.9.
    pair(other.wav otherWet.wav --seconds 2 --shape tanh --seed 8)
    run(ok --input other.wav --target otherWet.wav --evaluate model.json)
    string(REGEX MATCH "evaluated model.json on 2.0 s: esr ([0-9.]+), pre-emphasised ([0-9.]+)" evaluated "${out}")
    check("evaluated" "no evaluation line:\n${out}")
    hundred_thousandths(${CMAKE_MATCH_1} heldOutEsr)
    check("heldOutEsr LESS 2000" "held-out ESR ${CMAKE_MATCH_1}, validation ${trained}, untrained ${untrained}")
    run(fail --input other.wav --target otherWet.wav --evaluate model.json --output again.json)
    check("err MATCHES \"--evaluate FILE.json goes with --input DRY.wav --target WET.wav and without --output\"" "wrong message: ${err}")

elseif(CASE STREQUAL "Misaligned")
    # lag | message
    foreach(entry "480|lags the input by 480 samples .5.00 ms" "-37|leads the input by 37 samples")
        string(REPLACE "|" ";" parts "${entry}")
        list(GET parts 0 delay)
        list(GET parts 1 expected)
        pair(dry.wav wet.wav --seconds 4 --delay ${delay})
        run(fail --input dry.wav --target wet.wav --output model.json --epochs 1 ${short})
        check("err MATCHES \"${expected}\" AND err MATCHES \"--align\"" "delay ${delay}: wrong message: ${err}")
        expect_no_model(model.json)
        check("NOT EXISTS ${dir}/model.json.checkpoint" "delay ${delay}: trained although refused")
    endforeach()

    # Within the tolerance: reported and trained on.
    pair(dry.wav wet.wav --seconds 4 --delay 2)
    run(ok --input dry.wav --target wet.wav --output model.json --epochs 1 ${short})
    check("out MATCHES \"lags the input by 2 samples\"" "small lag not reported:\n${out}")

elseif(CASE STREQUAL "Align")
    pair(dry.wav wet.wav --seconds 4 --delay 480)
    run(ok --input dry.wav --target wet.wav --output model.json --epochs 2 ${short} --align)
    check("out MATCHES \"lags the input by 480 samples\" AND out MATCHES \"aligned: target shifted by 480 samples\"" "no alignment reported:\n${out}")
    check("EXISTS ${dir}/model.json" "no model written")

elseif(CASE STREQUAL "PairWarnings")
    pair(dry.wav same.wav --seconds 4 --shape copy)
    run(ok --input dry.wav --target same.wav --output same.json --epochs 1 ${short})
    check("err MATCHES \"warning: the target is the same as the input\"" "no warning for an unprocessed target: ${err}")

    pair(dry.wav silent.wav --seconds 4 --shape silent)
    # Whether a network learns to mute is beside the point here.
    run(any --input dry.wav --target silent.wav --output silent.json --epochs 1 ${short})
    check("err MATCHES \"warning: the target is silent\"" "no warning for a silent target: ${err}")
    check("NOT out MATCHES \"alignment:\"" "a lag measured against silence:\n${out}")

elseif(CASE STREQUAL "NotLearnt")
    # A learning rate too small to move the weights: a failure, with the checkpoint kept.
    pair(dry.wav wet.wav --seconds 4 --shape tanh)
    run(fail --input dry.wav --target wet.wav --output model.json --epochs 2 ${short} --lr 1e-9,1e-9)
    check("status EQUAL 2" "exit status ${status}, expected 2")
    check("err MATCHES \"training did not learn\" AND err MATCHES \"model.json.checkpoint\"" "wrong message: ${err}")
    expect_no_model(model.json)
    check("EXISTS ${dir}/model.json.checkpoint" "checkpoint not kept")

elseif(CASE STREQUAL "BadInputs")
    run(fail --input missing.wav --target missing.wav --output model.json)
    check("err MATCHES \"cannot find the audio file missing.wav\"" "wrong message: ${err}")
    file(WRITE ${dir}/text.wav "this is not audio")
    run(fail --input text.wav --target text.wav --output model.json)
    check("err MATCHES \"cannot read text.wav as audio\"" "wrong message: ${err}")

    pair(dry.wav wet.wav --seconds 4 --rate 96000)
    pair(dry48.wav wet48.wav --seconds 4 --rate 48000)
    run(fail --input dry.wav --target wet48.wav --output model.json)
    check("err MATCHES \"different sample rates\"" "wrong message: ${err}")

    # A float WAV of four samples, the third a NaN.
    execute_process(COMMAND printf "RIFF\\x34\\x00\\x00\\x00WAVEfmt \\x10\\x00\\x00\\x00\\x03\\x00\\x01\\x00\\x00\\x77\\x01\\x00\\x00\\xdc\\x05\\x00\\x04\\x00\\x20\\x00data\\x10\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x3f\\x00\\x00\\xc0\\x7f\\x00\\x00\\x00\\x00"
        OUTPUT_FILE ${dir}/nan.wav RESULT_VARIABLE rc)
    check("rc EQUAL 0" "could not write nan.wav")
    run(fail --input nan.wav --target dry.wav --output model.json)
    check("err MATCHES \"nan.wav holds a NaN or infinite sample at 0.000 s .sample 2, channel 1.\"" "wrong message: ${err}")
    expect_no_model(model.json)

else()
    message(FATAL_ERROR "unknown case ${CASE}")
endif()
