# Fails when a file under SOURCE_DIR includes a header of a folder above its
# own, naming each such include. The folders, lowest first:
#   common  platform  config  runtime_kernel  tools  runtime  agent  tool_impls  app  shell
# A file may include its own folder and the folders below it. The turn drivers
# (runtime/app_server* and runtime/agent_spawn*) may also include agent/,
# where the turn loop lives. Files directly in SOURCE_DIR (the entry point)
# stand above everything. An include that names no file under SOURCE_DIR
# (a generated header) is not judged.
#   cmake -DSOURCE_DIR=<folder> -P check_include_order.cmake
if(NOT DEFINED SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "include order: SOURCE_DIR is not a folder: '${SOURCE_DIR}'")
endif()

set(layers common platform config runtime_kernel tools runtime agent tool_impls app shell)
list(LENGTH layers top_layer)

# The layer number of a path relative to SOURCE_DIR: the layer its first
# folder names.
function(layer_of relative out)
  if(NOT relative MATCHES "/")
    set(${out} ${top_layer} PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "/.*$" "" folder "${relative}")
  list(FIND layers "${folder}" best)
  if(best EQUAL -1)
    message(SEND_ERROR "include order: ${relative} is in no known folder: add its folder to the order")
    set(best ${top_layer})
  endif()
  set(${out} ${best} PARENT_SCOPE)
endfunction()

get_filename_component(source_root "${SOURCE_DIR}" ABSOLUTE)
get_filename_component(report_root "${source_root}" DIRECTORY)
file(GLOB_RECURSE files LIST_DIRECTORIES false "${source_root}/*.h" "${source_root}/*.cpp")
list(SORT files)
list(FIND layers agent agent_layer)

set(offenders 0)
foreach(path IN LISTS files)
  file(RELATIVE_PATH relative "${source_root}" "${path}")
  layer_of("${relative}" own)
  set(turn_driver OFF)
  if(relative MATCHES "^runtime/(app_server|agent_spawn)[^/]*$")
    set(turn_driver ON)
  endif()
  file(STRINGS "${path}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" target "${line}")
    if(NOT EXISTS "${source_root}/${target}")
      continue()
    endif()
    layer_of("${target}" wanted)
    if(wanted LESS_EQUAL own)
      continue()
    endif()
    if(turn_driver AND wanted EQUAL agent_layer)
      continue()
    endif()
    file(RELATIVE_PATH shown "${report_root}" "${path}")
    list(GET layers ${own} own_name)
    if(wanted LESS top_layer)
      list(GET layers ${wanted} wanted_name)
    else()
      set(wanted_name "the top")
    endif()
    message(SEND_ERROR "${shown} includes \"${target}\": ${own_name} may not include ${wanted_name}, which stands above it; move the shared part down or pass it in")
    math(EXPR offenders "${offenders} + 1")
  endforeach()
endforeach()

if(offenders GREATER 0)
  message(FATAL_ERROR "include order: ${offenders} include(s) against the order of folders")
endif()
list(LENGTH files checked)
message(STATUS "include order: ${checked} files include only their own and lower folders")
