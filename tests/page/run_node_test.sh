#!/bin/sh
# Runs one page test file with node's test runner.
# usage: run_node_test.sh DEPS_DIR WORK_DIR TEST_FILE
# Skips (77) when the setup test found npm's registry unreachable.
set -u
deps=$1
work=$2
test_file=$3
if [ -f "$deps/registry-unreachable" ]; then
    cat "$deps/registry-unreachable"
    exit 77
fi
# Chromium writes under HOME and the temporary folder: both are the test's own.
rm -rf "$work"
mkdir -p "$work/home" "$work/tmp"
HOME="$work/home" TMPDIR="$work/tmp" node --test --test-reporter=spec "$test_file"
status=$?
rm -rf "$work"
exit $status
