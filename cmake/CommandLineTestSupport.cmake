# Shared by the command-line tests of the tools (cmake -P scripts): an empty folder per case and
# the two checks every case uses. The including script sets CASE and WORK_DIR.

set(dir ${WORK_DIR}/${CASE})
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})

# check(<condition as if() would read it> <message>)
function(check condition message)
    cmake_language(EVAL CODE "if(${condition})\n set(holds TRUE)\nelse()\n set(holds FALSE)\nendif()")
    if(NOT holds)
        message(FATAL_ERROR "${CASE}: ${message}")
    endif()
endfunction()

# run_tool(<program> <name> <expected: ok|fail|any> <args...>): runs the program in the case's
# folder; sets out, err and status in the caller.
function(run_tool program name expected)
    execute_process(COMMAND ${program} ${ARGN}
        WORKING_DIRECTORY ${dir}
        RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
    if(expected STREQUAL "ok" AND NOT rc EQUAL 0)
        message(FATAL_ERROR "${CASE}: ${name} ${ARGN} failed (${rc}):\n${stdout}\n${stderr}")
    elseif(expected STREQUAL "fail" AND rc EQUAL 0)
        message(FATAL_ERROR "${CASE}: ${name} ${ARGN} succeeded but should have failed:\n${stdout}\n${stderr}")
    endif()
    set(out "${stdout}" PARENT_SCOPE)
    set(err "${stderr}" PARENT_SCOPE)
    set(status "${rc}" PARENT_SCOPE)
endfunction()
