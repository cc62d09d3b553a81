# Shared by the self-tests of the source checks: writes made-up sources,
# runs a checker script on their folder and compares its verdict and output.
#   include(checker_selftest.cmake), then expect_verdict(...) with CHECKER set.

# Writes a file whose only content is the given include lines.
function(write_includes path)
  set(content "")
  foreach(target IN LISTS ARGN)
    string(APPEND content "#include \"${target}\"\n")
  endforeach()
  file(WRITE "${path}" "${content}")
endfunction()

# `want_text` is looked for in the output with every run of white space as
# one blank, because CMake wraps long messages.
function(expect_verdict desc folder want_ok want_text)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${folder} -P "${CHECKER}"
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${out}${err}")
  if(want_ok AND NOT code EQUAL 0)
    message(SEND_ERROR "${desc}: expected a pass, got exit ${code}:\n${text}")
  elseif(NOT want_ok AND code EQUAL 0)
    message(SEND_ERROR "${desc}: expected a failure, got a pass:\n${text}")
  endif()
  if(NOT want_text STREQUAL "")
    string(FIND "${text}" "${want_text}" found)
    if(found EQUAL -1)
      message(SEND_ERROR "${desc}: output lacks '${want_text}':\n${text}")
    endif()
  endif()
endfunction()
