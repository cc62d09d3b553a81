/*
 * Runs the command true to its end and hands back the pid it had, noted before the wait, so the id
 * belongs to a process that has finished.
 */
#include "support/gone_process.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "platform/child_process.h"

namespace kelo::testing {

pid_t gone_process_id() {
    Result<std::unique_ptr<ChildProcess>> child = ChildProcess::spawn({.spawn = {.argv = {"true"}}});
    if (!child) {
        ADD_FAILURE() << child.error().text;
        return 0;
    }
    const pid_t pid = (*child)->pid();
    EXPECT_TRUE((*child)->wait_for(std::chrono::seconds(20)));
    return pid;
}

} // namespace kelo::testing
