# Runs check_include_order.cmake on made-up source trees, so a checker that
# passes everything cannot go unnoticed.
#   cmake -DCHECKER=<script> -DWORK_DIR=<scratch folder> -P include_order_selftest.cmake

include("${CMAKE_CURRENT_LIST_DIR}/checker_selftest.cmake")

# A tree that keeps the order: every folder reaches down, the turn drivers
# reach the turn loop, a generated header is left alone.
function(write_ordered_tree root)
  write_includes("${root}/common/text.h")
  write_includes("${root}/platform/paths.h" "common/text.h")
  write_includes("${root}/config/providers.cpp" "platform/paths.h" "build_settings.h")
  write_includes("${root}/runtime_kernel/exec_policy.cpp" "config/providers.cpp")
  write_includes("${root}/tools/dispatch.cpp" "runtime_kernel/exec_policy.cpp")
  write_includes("${root}/runtime/session.cpp" "tools/dispatch.cpp" "runtime/session.cpp")
  write_includes("${root}/agent/core.h" "runtime/session.cpp")
  write_includes("${root}/runtime/app_server_thread.cpp" "agent/core.h")
  write_includes("${root}/runtime/agent_spawn.cpp" "agent/core.h")
  write_includes("${root}/tool_impls/builtin_tools.cpp" "agent/core.h")
  write_includes("${root}/app/run.cpp" "tool_impls/builtin_tools.cpp" "config/providers.cpp")
  write_includes("${root}/main.cpp" "app/run.cpp")
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")

set(ordered "${WORK_DIR}/ordered/src")
write_ordered_tree("${ordered}")
expect_verdict("a tree in order" "${ordered}" ON "")

set(upward "${WORK_DIR}/upward/src")
write_ordered_tree("${upward}")
write_includes("${upward}/tools/dispatch.cpp" "runtime_kernel/exec_policy.cpp" "runtime/session.cpp")
expect_verdict("one planted include of a higher folder" "${upward}" OFF
               "src/tools/dispatch.cpp includes \"runtime/session.cpp\": tools may not include runtime")

set(config_up "${WORK_DIR}/config_up/src")
write_ordered_tree("${config_up}")
write_includes("${config_up}/config/settings.cpp" "app/run.cpp")
expect_verdict("config reaching the app above it" "${config_up}" OFF
               "src/config/settings.cpp includes \"app/run.cpp\": config may not include app")

set(other_runtime "${WORK_DIR}/other_runtime/src")
write_ordered_tree("${other_runtime}")
write_includes("${other_runtime}/runtime/trace_io.cpp" "agent/core.h")
expect_verdict("a runtime file that is no turn driver reaching agent/" "${other_runtime}" OFF
               "src/runtime/trace_io.cpp includes \"agent/core.h\": runtime may not include agent")

set(driver_up "${WORK_DIR}/driver_up/src")
write_ordered_tree("${driver_up}")
write_includes("${driver_up}/runtime/app_server.cpp" "tool_impls/builtin_tools.cpp")
expect_verdict("a turn driver reaching past agent/" "${driver_up}" OFF
               "src/runtime/app_server.cpp includes \"tool_impls/builtin_tools.cpp\"")

set(stray "${WORK_DIR}/stray/src")
write_ordered_tree("${stray}")
write_includes("${stray}/gadgets/thing.h" "common/text.h")
expect_verdict("a folder outside the order" "${stray}" OFF "gadgets/thing.h is in no known folder")

expect_verdict("a missing folder" "${WORK_DIR}/missing" OFF "SOURCE_DIR is not a folder")

file(REMOVE_RECURSE "${WORK_DIR}")
