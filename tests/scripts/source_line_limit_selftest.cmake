# Runs check_source_line_limit.cmake on made-up folders, so a checker that
# passes everything cannot go unnoticed.
#   cmake -DCHECKER=<script> -DWORK_DIR=<scratch folder> -P source_line_limit_selftest.cmake

# Writes `count` lines of text, the last one without a line break when `open_end` is set.
function(write_lines path count open_end)
  string(REPEAT "int x;\n" ${count} content)
  if(open_end)
    string(REGEX REPLACE "\n$" "" content "${content}")
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/checker_selftest.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")

set(short "${WORK_DIR}/short/src")
write_lines("${short}/a.cpp" 1499 OFF)
write_lines("${short}/deep/b.h" 1499 ON)
file(WRITE "${short}/empty.h" "")
expect_verdict("files of 1499 lines" "${short}" ON "")

set(exact "${WORK_DIR}/exact/src")
write_lines("${exact}/a.cpp" 10 OFF)
write_lines("${exact}/deep/long.cpp" 1500 OFF)
expect_verdict("a nested file of exactly 1500 lines" "${exact}" OFF "src/deep/long.cpp has 1500 lines")

set(open_end "${WORK_DIR}/open_end/src")
write_lines("${open_end}/tail.h" 1500 ON)
expect_verdict("1500 lines, the last without a line break" "${open_end}" OFF "src/tail.h has 1500 lines")

set(two "${WORK_DIR}/two/src")
write_lines("${two}/one.cpp" 1600 OFF)
write_lines("${two}/two.cpp" 2000 OFF)
expect_verdict("two long files" "${two}" OFF "src/one.cpp has 1600 lines")
expect_verdict("two long files, second named" "${two}" OFF "src/two.cpp has 2000 lines")

expect_verdict("a missing folder" "${WORK_DIR}/missing" OFF "SOURCE_DIR is not a folder")

file(REMOVE_RECURSE "${WORK_DIR}")
