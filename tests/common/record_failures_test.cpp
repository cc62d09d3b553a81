/*
 * Checks that a RecordFailures object passes on the first failure of each RecordFile kind and
 * drops the rest. Failures reach it by report() directly or by report_record_failure, which goes
 * to the sink installed for the process. The last test reports from several threads at once.
 */
#include "common/record_failures.h"

#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(RecordFailures, TellsTheFirstFailureOfEachKindOnce) {
    std::vector<std::string> told;
    RecordFailures failures(
        [&](const RecordFailure& failure) { told.push_back(failure.path + " | " + failure.error); });
    failures.report(RecordFile::Trace, "/h/.kelo/trace.jsonl", "append: /h/.kelo/trace.jsonl: File too large");
    failures.report(RecordFile::Trace, "/h/.kelo/trace.jsonl", "again");
    failures.report(RecordFile::Rollout, "/h/.kelo/sessions/s.jsonl", "lock: held");
    // Another path but the same kind, so it is dropped: the kind decides, not the path. Of the
    // five reports, three are told.
    failures.report(RecordFile::Rollout, "/h/.kelo/sessions/t.jsonl", "lock: held");
    failures.report(RecordFile::TaskState, "/h/.kelo/tasks", "mkdir: Permission denied");
    EXPECT_EQ(told, (std::vector<std::string>{
                        "/h/.kelo/trace.jsonl | append: /h/.kelo/trace.jsonl: File too large",
                        "/h/.kelo/sessions/s.jsonl | lock: held",
                        "/h/.kelo/tasks | mkdir: Permission denied",
                    }));
}

TEST(RecordFailures, WritersTellTheSinkTheProcessInstalled) {
    std::vector<std::string> told;
    RecordFailures sink([&](const RecordFailure& failure) { told.push_back(failure.path + " | " + failure.error); });
    // Without a sink a failure goes nowhere.
    report_record_failure(RecordFile::Hooks, "/h/.kelo/hooks.jsonl", make_error("x"));
    // The earlier "x" did not use up the Hooks kind, so "append: y" still counts as the first.
    install_record_failures(&sink);
    report_record_failure(RecordFile::Hooks, "/h/.kelo/hooks.jsonl", make_error("append: y"));
    report_record_failure(RecordFile::Hooks, "/h/.kelo/hooks.jsonl", make_error("append: z"));
    // The sink is a local passed by pointer, so it must be uninstalled before it goes out of
    // scope.
    install_record_failures(nullptr);
    // This sink has told no Trace failure yet, so the silence comes from the uninstall and not
    // from the once-per-kind rule.
    report_record_failure(RecordFile::Trace, "/h/.kelo/trace.jsonl", make_error("w"));
    EXPECT_EQ(told, (std::vector<std::string>{"/h/.kelo/hooks.jsonl | append: y"}));
}

TEST(RecordFailures, WritersOnManyThreadsTellEachKindOnce) {
    std::mutex mutex;
    std::vector<RecordFile> told;
    RecordFailures failures([&](const RecordFailure& failure) {
        // Guards told here, so the test does not rely on callbacks coming one at a time.
        std::lock_guard lock(mutex);
        told.push_back(failure.file);
    });
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 8; ++writer) {
        writers.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                failures.report(RecordFile::SessionIndex, "index", "e");
                failures.report(RecordFile::Hooks, "hooks", "e");
            }
        });
    }
    // Joining first makes it right to read told below without the lock.
    for (std::thread& writer : writers) writer.join();
    // 8 writers with 200 rounds of two reports make 3200 calls, and two are told. Which kind comes
    // first is left open.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NE(told[0], told[1]);
}

} // namespace
} // namespace kelo
