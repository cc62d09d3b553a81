// The fixture of the tests of running children (platform/process_spawn,
// process_run, child_process, detached_process): a fresh folder for each
// test, and `sh -c` children.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "platform/process_run.h"
#include "platform/process_spawn.h"

namespace kelo::testing {

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string m_dir;
};

SpawnOptions shell(std::string script);
// A run of `script` with a time limit of 20 seconds.
ProcessOptions shell_run(std::string script);
// The run's result; a child that cannot start fails the test.
ProcessResult must_run(const ProcessOptions& options);

} // namespace kelo::testing
