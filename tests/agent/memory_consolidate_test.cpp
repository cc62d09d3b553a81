// Checks of the time-limited memory run, the tool's arguments and the
// automatic run: a short wait instead of the shipped 180 seconds, the late
// run's writes, one run at a time, and a worker that breaks off.
#include "agent/memory_consolidate.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/memory_auto.h"
#include "runtime/session.h"
#include "platform/worker_owner.h"
#include "support/cancel_later.h"
#include "support/fake_provider.h"
#include "support/memory_run.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Member order counts, since the tests compare the whole text. The same answer serves a wait that
// ran out, a caller whose turn ended and a worker that ended without a reason to report.
const std::string k_timed_out = R"({"error":"memory consolidation timed out","ok":false,"schema":"kelo.memory_consolidate.v1"})";

// Polls for a file under HOME, at most `limit`.
bool wait_for_file(const testing::TempHome& home, std::string_view relative, std::chrono::milliseconds limit) {
    // The file is looked for before the clock is checked, so one that is already there is found
    // even with no time left. Being found says only that it exists: the callers wait for the
    // worker to finish before they compare its content.
    const Clock::time_point end = Clock::now() + limit;
    while (!home.read(relative)) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(MemoryConsolidateArgs, ClampTheLimitAndTakeOnlyABooleanFlag) {
    struct Case {
        Json args;
        uint64_t limit;
        bool dry_run;
    };
    // Clamping to 1..20 applies to non-negative integers only: 0 gives 1 and 25 gives 20. Other
    // values fall back to the default 6, so -3 gives 6 and not 1. The row with 3.0 is parsed from
    // text to keep it a floating-point number, which doesn't count as an integer.
    const Case cases[] = {
        {Json::object(), 6, false},
        {{{"limit_sessions", 0}}, 1, false},
        {{{"limit_sessions", 1}}, 1, false},
        {{{"limit_sessions", 19}}, 19, false},
        {{{"limit_sessions", 20}}, 20, false},
        {{{"limit_sessions", 25}}, 20, false},
        {{{"limit_sessions", -3}}, 6, false},
        {{{"limit_sessions", 2.5}}, 6, false},
        {must(parse_json(R"({"limit_sessions":3.0})")), 6, false},
        {{{"limit_sessions", "4"}}, 6, false},
        {{{"limit_sessions", nullptr}}, 6, false},
        {Json::array({3, true}), 6, false},
        {{{"dry_run", true}}, 6, true},
        {{{"dry_run", false}}, 6, false},
        {{{"dry_run", "true"}}, 6, false},
        {{{"dry_run", 1}}, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_compact(c.args));
        const MemoryConsolidateArgs read = memory_consolidate_args(c.args);
        EXPECT_EQ(read.limit_sessions, c.limit);
        EXPECT_EQ(read.dry_run, c.dry_run);
    }
}

TEST(MemoryAuto, OnlyExactlyZeroTurnsItOff) {
    struct Case {
        std::optional<std::string_view> value;
        bool enabled;
    };
    // The value is compared as it stands, without trimming or reading it as a number, so " 0" and
    // "00" leave the run on, and so do "off" and "false".
    const Case cases[] = {{std::nullopt, true}, {"0", false}, {" 0", true}, {"00", true},
                          {"", true},           {"off", true}, {"false", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? std::string(*c.value) : "unset");
        EXPECT_EQ(memory_auto_enabled(c.value), c.enabled);
    }
}

TEST(MemoryTimedRun, TheRunsOwnTextComesBackAndHandsTheFlagsOn) {
    // Atomic because the run can write them from a worker thread while the test thread reads them.
    std::atomic<uint64_t> limit{0};
    std::atomic<bool> dry{false};
    const MemoryRunOptions options{.run = [&](uint64_t l, bool d, const MemoryPipelineOptions&) {
        limit = l;
        dry = d;
        return std::string(R"({"ok":true})");
    }};
    EXPECT_EQ(memory_consolidate(Json{{"dry_run", true}, {"limit_sessions", 25}}, options), R"({"ok":true})");
    // The 25 passed in has become 20, so the limit is clamped before the run sees it.
    EXPECT_EQ(limit, 20u);
    EXPECT_TRUE(dry);
}

TEST(MemoryTimedRun, AWorkerThatBreaksOffAnswersAtOnce) {
    WorkerOwner workers;
    // Throws an int, which is no std::exception and carries no text, so the answer can only be the
    // general one. The wait of 20 s is far above the 10 s allowed below, so a quick answer must
    // come from noticing the break-off.
    const MemoryRunOptions silent{.wait = 20s,
                                  .run = [](uint64_t, bool, const MemoryPipelineOptions&) -> std::string { throw 1; },
                                  .workers = &workers};
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(consolidate_memory_with_timeout(6, false, silent), k_timed_out);
    EXPECT_LT(Clock::now() - start, 10s);

    // Here the exception has a text, and the answer must carry it after the prefix.
    const MemoryRunOptions failing{.run = [](uint64_t, bool, const MemoryPipelineOptions&) -> std::string {
                                       throw std::runtime_error("no resources");
                                   },
                                   .workers = &workers};
    EXPECT_EQ(consolidate_memory_with_timeout(6, false, failing),
              R"({"error":"memory runtime failed:no resources","ok":false,"schema":"kelo.memory_consolidate.v1"})");
    // A worker that ended by an exception must not go on counting as running.
    EXPECT_TRUE(workers.wait_idle(10s));
}

// The caller's own turn ends its wait while the run goes on like a late
// one; stopping the owner stops the run itself.
TEST(MemoryTimedRun, TheCallerStopsWaitingWithItsTurnAndTheOwnerStopsTheRun) {
    WorkerOwner workers;
    std::atomic<bool> finished{false};
    std::atomic<bool> stopped{false};
    // Ends on its own token or after 20 s, whichever comes first. The time limit keeps the test
    // from hanging if the token is never raised.
    const MemoryRunOptions slow{.run =
                                    [&](uint64_t, bool, const MemoryPipelineOptions& pipeline) {
                                        const Clock::time_point end = Clock::now() + 20s;
                                        while (!is_cancelled(pipeline.cancel) && Clock::now() < end)
                                            std::this_thread::sleep_for(5ms);
                                        // Tells the two ways out apart: false here would mean that
                                        // the loop ran into its time limit.
                                        stopped = is_cancelled(pipeline.cancel);
                                        finished = true;
                                        return std::string("done");
                                    },
                                .workers = &workers};
    CancelToken turn;
    // Same run and same owner. Only the caller's token is added, and it must stay alive until the
    // call has returned.
    MemoryRunOptions abandoned = slow;
    abandoned.caller_cancel = &turn;
    const testing::CancelLater later(turn, 100ms);
    EXPECT_EQ(consolidate_memory_with_timeout(6, false, abandoned), k_timed_out);
    // Well before the run's own 20 s.
    EXPECT_LT(Clock::now() - later.raised_at(), 10s);
    // Together with the count of one worker, this shows that the caller's token ended the wait
    // alone and did not reach the run.
    EXPECT_FALSE(finished);
    EXPECT_EQ(workers.running(), 1u);

    workers.cancel_all();
    // Needed for more than the checks: the run refers to local variables of this test, so it has
    // to end before they go out of scope.
    EXPECT_TRUE(workers.wait_idle(10s));
    EXPECT_TRUE(finished);
    EXPECT_TRUE(stopped);
}

TEST(MemoryTimedRun, RunsTakeTurnsAndALaterOneWaitsWithinItsOwnTime) {
    WorkerOwner workers;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    const MemoryRunOptions slow{.run =
                                    [&](uint64_t, bool, const MemoryPipelineOptions&) {
                                        // Raises the count before comparing it, so two runs at the
                                        // same time would record 2.
                                        most = std::max(most.load(), ++running);
                                        std::this_thread::sleep_for(150ms);
                                        --running;
                                        return std::string("done");
                                    },
                                .workers = &workers};
    // One element per caller, sized in advance, so the threads write to different places and need
    // no lock. They are read only after the joins.
    std::vector<std::string> answers(3);
    std::vector<std::thread> callers;
    for (size_t i = 0; i < answers.size(); ++i)
        callers.emplace_back([&, i] { answers[i] = consolidate_memory_with_timeout(6, false, slow); });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(most, 1);
    EXPECT_EQ(answers, std::vector<std::string>(3, "done"));

    // A run that cannot get its turn within its own wait times out and never
    // starts. The holder keeps its turn until the impatient one has answered.
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    MemoryRunOptions counted = slow;
    counted.run = [&](uint64_t, bool, const MemoryPipelineOptions&) {
        ++started;
        // Gives up after 20000 waits of 1 ms, about 20 s, so a failed check elsewhere can't leave
        // the holder waiting forever.
        for (int wait = 0; wait < 20000 && !release; ++wait) std::this_thread::sleep_for(1ms);
        return std::string("done");
    };
    std::string first;
    // The loop after this line waits until the run has begun. Otherwise the impatient call might
    // get the turn first and the test would check nothing.
    std::thread holder([&] { first = consolidate_memory_with_timeout(6, false, counted); });
    while (started == 0) std::this_thread::sleep_for(1ms);
    // Shares the counting run, so if it ever started, the count would become 2.
    MemoryRunOptions impatient = counted;
    impatient.wait = 20ms;
    EXPECT_EQ(consolidate_memory_with_timeout(6, false, impatient), k_timed_out);
    release = true;
    holder.join();
    EXPECT_EQ(first, "done");
    // Idle first, then the count: a start that came late, after the time-out was answered, would
    // still be seen.
    EXPECT_TRUE(workers.wait_idle(10s));
    EXPECT_EQ(started, 1);
}

class MemoryLateRun : public ::testing::Test {
protected:
    // The members are built before this body runs, so the session is stored in the temporary HOME.
    // It gives the run something to extract from.
    MemoryLateRun() {
        testing::store_session("session-a", {{{"content", "以后回答简短点"}, {"role", "user"}}});
    }
    // Runs before the members are destroyed, so a late run still finds its server, store and HOME.
    // Without the wait it could use them after their end.
    ~MemoryLateRun() override { EXPECT_TRUE(m_workers.wait_idle(20s)); }

    testing::TempHome m_home;
    testing::FakeProvider m_server{"sk-memory-late-key"};
    // Both mock variables are unset, so that a value from the surrounding environment can't
    // replace the fake server's replies.
    testing::ScopedEnv m_no_script{"KELO_AGENT_MOCK_SCRIPT", std::nullopt};
    testing::ScopedEnv m_no_mock{"KELO_MEMORY_EXTRACT_MOCK_JSON", std::nullopt};
    SessionStore m_store;
    CurrentSession m_window{m_store};
    // Declared last and so destroyed first, ahead of the things its workers use.
    WorkerOwner m_workers;
};

TEST_F(MemoryLateRun, ATimedOutRunStillWritesWhenItEnds) {
    // The delay of 400 ms against a wait of 100 ms makes the run outlast its caller.
    testing::queue_memory_run(m_server, testing::candidates_answer({}), testing::consolidation_reply("- 迟到的记忆"),
                              400ms);
    const MemoryRunOptions short_wait{.wait = 100ms, .pipeline = {.sessions = &m_store}, .workers = &m_workers};
    EXPECT_EQ(memory_consolidate(Json::object(), short_wait), k_timed_out);
    // Shows that the answer came before the write. Otherwise the file found below could be from a
    // run that ended in time.
    EXPECT_FALSE(m_home.read(".kelo/memory.md").has_value());
    ASSERT_TRUE(wait_for_file(m_home, ".kelo/memory.md", 20s));
    EXPECT_TRUE(m_workers.wait_idle(20s));
    EXPECT_EQ(m_home.read(".kelo/memory.md"), "- 迟到的记忆");
}

TEST_F(MemoryLateRun, TheAutomaticRunStartsInTheBackgroundUnlessTurnedOff) {
    {
        testing::ScopedEnv off("KELO_MEMORY_AUTO", "0");
        // With the run turned off no worker may be left and no request sent. The block ends the
        // setting before the second half begins.
        start_memory_auto_thread(&m_workers, m_window);
        EXPECT_TRUE(m_workers.wait_idle(10s));
        EXPECT_TRUE(m_server.requests().empty());
    }
    // Not exactly "0", so the run is on, even though it reads as zero.
    testing::ScopedEnv on("KELO_MEMORY_AUTO", "00");
    testing::queue_memory_run(m_server, testing::candidates_answer({}), testing::consolidation_reply("- 自动整理"),
                              200ms);
    // Start-up goes on while the run still streams.
    start_memory_auto_thread(&m_workers, m_window);
    // The delay of 200 ms leaves time for this look: a start-up that waited for the run would
    // already find the file.
    EXPECT_FALSE(m_home.read(".kelo/memory.md").has_value());
    ASSERT_TRUE(wait_for_file(m_home, ".kelo/memory.md", 20s));
    EXPECT_TRUE(m_workers.wait_idle(20s));
    EXPECT_EQ(m_home.read(".kelo/memory.md"), "- 自动整理");
    // One request for the extraction and one for the consolidation, matching the two queued
    // replies. The turned-off start added none.
    EXPECT_EQ(m_server.requests().size(), 2u);
    // Its session is a child of the window conversation's.
    const Json index = m_store.read_index();
    // Counted by parent id, so the stored session-a plays no part. The two requests together must
    // leave one child, not one each.
    size_t children = 0;
    for (const Json& entry : index["sessions"]) {
        if (entry["parent_session_id"] == m_window.id()) ++children;
    }
    EXPECT_EQ(children, 1u);
}

} // namespace
} // namespace kelo
