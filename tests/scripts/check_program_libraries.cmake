cmake_minimum_required(VERSION 3.25)
# Fails unless PROGRAM names every library it uses where packaging tools
# look, and defines none of their symbols itself.
#   cmake -DPROGRAM=<file> -DLINKED=<library files> -DLOADED=<library files>
#         -P check_program_libraries.cmake
# LINKED libraries must be NEEDED entries of the program; LOADED ones (opened
# with dlopen on first use) must be named by its .note.dlopen. Of both, the
# program must define no symbol a library exports as its own, nor export one.
if(NOT DEFINED PROGRAM OR NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "program libraries: no program at '${PROGRAM}'")
endif()
find_program(READELF readelf REQUIRED)
find_program(NM nm REQUIRED)

function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "program libraries: ${ARGN} failed (${code}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# `nm -P` lines are "name type [value size]".
function(symbols out file kinds)
  run(text ${NM} -P ${ARGN} --defined-only "${file}")
  string(REPLACE "\n" ";" lines "${text}")
  list(FILTER lines INCLUDE REGEX "^[^ ]+ [${kinds}]( |$)")
  list(TRANSFORM lines REPLACE " .*" "")
  list(REMOVE_DUPLICATES lines)
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

run(dynamic ${READELF} -d "${PROGRAM}")
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${dynamic}")
list(TRANSFORM needed REPLACE ".*\\[(.*)\\]" "\\1")
# A program without the note is told so on the error output.
execute_process(COMMAND ${READELF} -p .note.dlopen "${PROGRAM}" OUTPUT_VARIABLE note ERROR_QUIET)

# Global definitions of the program (weak ones too), in its full symbol table
# and in what it exports.
symbols(defined "${PROGRAM}" "ABDGRSTVWi")
symbols(exported "${PROGRAM}" "ABDGRSTVWi" -D)
list(APPEND defined ${exported})
list(REMOVE_DUPLICATES defined)
list(LENGTH defined defined_count)

set(faults 0)
# The notes are read one after another: a misaligned one hides the rest.
execute_process(COMMAND ${READELF} -n "${PROGRAM}" OUTPUT_VARIABLE notes ERROR_VARIABLE notes_error)
if(notes_error MATCHES "[^\n]+")
  message(SEND_ERROR "${PROGRAM}'s notes do not read whole: ${CMAKE_MATCH_0}")
  math(EXPR faults "${faults} + 1")
endif()
foreach(library IN LISTS LINKED LOADED)
  run(library_dynamic ${READELF} -d "${library}")
  if(NOT library_dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]+)\\]")
    message(FATAL_ERROR "program libraries: ${library} has no soname")
  endif()
  set(soname "${CMAKE_MATCH_1}")
  if(library IN_LIST LINKED)
    if(NOT soname IN_LIST needed)
      message(SEND_ERROR "${PROGRAM} has no NEEDED entry for ${soname}")
      math(EXPR faults "${faults} + 1")
    endif()
  else()
    string(FIND "${note}" "\"${soname}\"" found)
    if(found EQUAL -1)
      message(SEND_ERROR "${PROGRAM}'s .note.dlopen does not name ${soname}")
      math(EXPR faults "${faults} + 1")
    endif()
  endif()
  # What the library defines as its own (weak definitions are the copies of
  # inline code every user of its headers may have).
  symbols(own "${library}" "BDGRSTi" -D)
  list(LENGTH own own_count)
  set(both ${defined} ${own})
  list(REMOVE_DUPLICATES both)
  list(LENGTH both both_count)
  math(EXPR shared "${defined_count} + ${own_count} - ${both_count}")
  if(shared GREATER 0)
    foreach(symbol IN LISTS own)
      if(symbol IN_LIST defined)
        message(SEND_ERROR "${PROGRAM} defines ${symbol}, which ${soname} defines")
      endif()
    endforeach()
    math(EXPR faults "${faults} + ${shared}")
  endif()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "program libraries: ${faults} fault(s) in ${PROGRAM}")
endif()
list(LENGTH LINKED linked_count)
list(LENGTH LOADED loaded_count)
message(STATUS "${PROGRAM}: ${linked_count} linked and ${loaded_count} loaded libraries named, none of their symbols defined")
