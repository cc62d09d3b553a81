cmake_minimum_required(VERSION 3.25)
# Runs check_include_loops.cmake on made-up source trees, so a checker that
# passes everything cannot go unnoticed.
#   cmake -DCHECKER=<script> -DWORK_DIR=<scratch folder> -P include_loops_selftest.cmake

include("${CMAKE_CURRENT_LIST_DIR}/checker_selftest.cmake")

# A tree without a loop: a unit's source includes its own header, units
# share a lower one (a diamond), and a generated header is left alone.
function(write_tree_without_loops root)
  write_includes("${root}/common/result.h")
  write_includes("${root}/common/text.h" "common/result.h")
  write_includes("${root}/common/text.cpp" "common/text.h" "common/result.h")
  write_includes("${root}/common/files.h" "common/result.h")
  write_includes("${root}/common/files.cpp" "common/files.h" "common/text.h" "build_settings.h")
  write_includes("${root}/common/file_lock.h" "common/files.h")
  write_includes("${root}/common/file_lock.cpp" "common/file_lock.h" "common/text.h")
  write_includes("${root}/main.cpp" "common/file_lock.h" "common/text.h")
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")

set(clean "${WORK_DIR}/clean/src")
write_tree_without_loops("${clean}")
expect_verdict("a tree without loops" "${clean}" ON "include loops: 5 units")

# Two units whose sources include each other's headers: no header includes
# itself, the units do.
set(pair "${WORK_DIR}/pair/src")
write_tree_without_loops("${pair}")
write_includes("${pair}/common/files.cpp" "common/files.h" "common/file_lock.h")
expect_verdict("two units through their sources" "${pair}" OFF
               "include loop: common/file_lock -> common/files -> common/file_lock (src/common/file_lock.h includes \"common/files.h\"; src/common/files.cpp includes \"common/file_lock.h\")")

# Three units, one header to the next, across folders.
set(ring "${WORK_DIR}/ring/src")
write_tree_without_loops("${ring}")
write_includes("${ring}/agent/words.h" "agent/memory.h")
write_includes("${ring}/agent/memory.h" "runtime/fresh.h")
write_includes("${ring}/runtime/fresh.h" "agent/words.h")
expect_verdict("three units in a ring" "${ring}" OFF
               "include loop: agent/memory -> runtime/fresh -> agent/words -> agent/memory")

# Two loops apart are both named.
set(two "${WORK_DIR}/two/src")
write_tree_without_loops("${two}")
write_includes("${two}/common/text.h" "common/result.h" "common/icu.h")
write_includes("${two}/common/icu.h")
write_includes("${two}/common/icu.cpp" "common/text.h")
write_includes("${two}/tools/a.cpp" "tools/b.h")
write_includes("${two}/tools/b.cpp" "tools/a.h")
write_includes("${two}/tools/a.h")
write_includes("${two}/tools/b.h")
expect_verdict("two loops, first" "${two}" OFF "include loop: common/text -> common/icu -> common/text")
expect_verdict("two loops, second" "${two}" OFF "include loop: tools/a -> tools/b -> tools/a")
expect_verdict("two loops, counted" "${two}" OFF "include loops: 2 loop(s)")

expect_verdict("a missing folder" "${WORK_DIR}/missing" OFF "SOURCE_DIR is not a folder")

file(REMOVE_RECURSE "${WORK_DIR}")
