cmake_minimum_required(VERSION 3.25)
# Runs check_program_libraries.cmake on a program that defines a function of
# libsimdjson and one of libicuuc, links none of the libraries and carries
# misaligned dlopen notes that name none of them, so a checker that passes
# everything cannot go unnoticed.
#   cmake -DCHECKER=<script> -DPROGRAM=<that program> -DLINKED=... -DLOADED=... -P program_libraries_selftest.cmake
execute_process(COMMAND "${CMAKE_COMMAND}" -DPROGRAM=${PROGRAM} "-DLINKED=${LINKED}" "-DLOADED=${LOADED}" -P "${CHECKER}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
# CMake wraps long messages: every run of white space counts as one blank.
string(REGEX REPLACE "[ \t\r\n]+" " " text "${out}${err}")
if(code EQUAL 0)
  message(FATAL_ERROR "the checker passed a program that defines a library's function:\n${text}")
endif()
foreach(want "defines _ZN8simdjson13validate_utf8EPKcm, which libsimdjson.so" "has no NEEDED entry for libsimdjson.so"
             "has no NEEDED entry for libicuuc.so" ".note.dlopen does not name libcurl.so"
             "notes do not read whole")
  string(FIND "${text}" "${want}" found)
  if(found EQUAL -1)
    message(SEND_ERROR "the checker's output lacks '${want}':\n${text}")
  endif()
endforeach()
# ICU's functions carry the major version the program was built against.
if(NOT text MATCHES "defines u_strToLower_[0-9]+, which libicuuc\\.so\\.[0-9]+ defines")
  message(SEND_ERROR "the checker's output lacks the impersonated ICU function:\n${text}")
endif()
