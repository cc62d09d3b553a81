# Opens the page with ?replay in headless Chromium and reads the result its
# built-in self-check writes on the body.
# -DCHROMIUM=... -DPAGE=.../index.html -DWORK_DIR=<a folder of its own>
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/home)
# A profile and HOME of its own: Chromium writes its crash database under HOME.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK_DIR}/home
          ${CHROMIUM} --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking
          --disable-component-update --disable-sync --user-data-dir=${WORK_DIR}/profile
          --virtual-time-budget=10000 --dump-dom "file://${PAGE}?replay"
  OUTPUT_VARIABLE dom
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 150)
file(REMOVE_RECURSE ${WORK_DIR})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "chromium failed (${status}):\n${errors}")
endif()
string(REGEX MATCH "<body[^>]*>" body "${dom}")
if(NOT body MATCHES "data-replay-done=\"true\"")
  message(FATAL_ERROR "the self-check did not finish; body: '${body}'")
endif()
if(NOT body MATCHES "data-replay-ok=\"true\"")
  message(FATAL_ERROR "the self-check failed; body: '${body}'")
endif()
message(STATUS "self-check passed: ${body}")
