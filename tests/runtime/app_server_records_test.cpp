// Records the headless server cannot write (a full disk, a data folder it
// may not write in, the index lock held past its wait): every answer stays
// as it is, and standard error gets one line per kind of file, once.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "platform/process_start.h"
#include "support/fake_provider.h"
#include "support/file_size_limit.h"
#include "support/headless_process.h"
#include "support/held_lock.h"
#include "support/json_lines.h"
#include "support/read_only_folder.h"
#include "support/temp_home.h"
#include "support/told_records.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::text_event;

Json run_turn(testing::HeadlessProcess& server, const std::string& prompt, int id,
              std::chrono::milliseconds limit = 20s) {
    return server.call({{"id", id}, {"method", "thread.run"}, {"params", {{"prompt", prompt}}}}, limit);
}

// The answer of a turn that went as if everything was stored.
void expect_answered(const Json& response, const std::string& reply) {
    ASSERT_TRUE(response.contains("result")) << to_compact(response);
    EXPECT_EQ(response["result"]["ok"], true);
    EXPECT_EQ(response["result"]["reply"], reply);
}

TEST(HeadlessRecords, AFullDiskOrAFolderThatCannotBeWrittenIsToldOncePerKindOfFile) {
    enum class Fault { Full, ReadOnly };
    struct Case {
        const char* desc;
        Fault fault;
        std::string error;
    };
    const Case cases[] = {
        {"no room for a single byte", Fault::Full, "File too large"},
        {"a data folder the server may not write in", Fault::ReadOnly, "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const testing::TempHome home;
        testing::FakeProvider provider;
        provider.answer({text_event("hello")}, 2);
        std::optional<testing::ReadOnlyFolder> read_only;
        std::optional<testing::HeadlessProcess> server;
        if (c.fault == Fault::Full) {
            // The server keeps the limit it was started with.
            const testing::FileSizeLimit full(0);
            server.emplace();
        } else {
            read_only.emplace(home.path(), home.data_dir());
            server.emplace(testing::k_headless_arguments, std::vector<EnvironmentChange>{}, read_only->launcher());
        }
        const Json first = run_turn(*server, "first", 1);
        expect_answered(first, "hello");
        const std::string session = first["result"].value("session_id", "");
        expect_answered(run_turn(*server, "second", 2), "hello");
        ASSERT_TRUE(server->finish());

        std::vector<std::string> files;
        for (const testing::ToldRecord& line : testing::told_records(server->stderr_lines(), home.data_dir())) {
            files.push_back(line.file.starts_with("tasks") ? "tasks" : line.file);
            EXPECT_NE(line.error.find(c.error), std::string::npos) << line.error;
        }
        // The hook event of the prompt first, then the end of the turn:
        // rollout, task state, turn line; the second turn tells nothing new.
        EXPECT_EQ(files, (std::vector<std::string>{"hooks.jsonl", "sessions/" + session + ".jsonl", "tasks",
                                                   "trace.jsonl"}));
        EXPECT_TRUE(testing::lines_of(home.data_dir() + "/sessions/" + session + ".jsonl").empty());
    }
}

TEST(HeadlessRecords, AnIndexLockHeldPastItsWaitLosesOnlyTheSession) {
    const testing::TempHome home;
    testing::FakeProvider provider;
    provider.answer({text_event("hello")});
    const testing::HeldLock held(home.data_dir() + "/sessions/index.json");
    testing::HeadlessProcess server;
    // The store waits out its lock limit once before it gives the turn's session up.
    const Json response = run_turn(server, "first", 1, 60s);
    expect_answered(response, "hello");
    const std::string session = response["result"].value("session_id", "");

    const std::vector<testing::ToldRecord> lines = testing::told_records(server.stderr_lines(), home.data_dir());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].file, "sessions/" + session + ".jsonl");
    EXPECT_NE(lines[0].error.find("index.json.lock: still held by another writer"), std::string::npos)
        << lines[0].error;
    EXPECT_TRUE(testing::lines_of(home.data_dir() + "/sessions/" + session + ".jsonl").empty());
    // What does not need the index was stored.
    EXPECT_EQ(testing::lines_of(home.data_dir() + "/trace.jsonl", "kelo.trace.turn.v1").size(), 1u);
    EXPECT_TRUE(home.read(".kelo/tasks/latest.json"));
}

// A server marks the data folder as written by it before its first
// temporary file there, by its pid and its start (so that a later process
// that gets the pid again is not taken for it), and takes the mark away
// when it ends cleanly: the next start then has no folder to sweep.
TEST(HeadlessRecords, TheWriterMarkNamesPidAndStartAndGoesAtACleanEnd) {
    const testing::TempHome home;
    testing::FakeProvider provider;
    provider.answer({text_event("hello")});
    testing::HeadlessProcess server;
    expect_answered(run_turn(server, "hi", 1), "hello");
    const std::optional<ProcessStart> start = process_start(server.pid());
    ASSERT_TRUE(start);
    const std::string mark = home.data_dir() + "/writers/" + std::to_string(server.pid()) + "-" + std::to_string(start->ticks);
    EXPECT_TRUE(path_exists(mark)) << mark;
    const std::optional<ExitStatus> ended = server.finish();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->success());
    EXPECT_FALSE(path_exists(mark));
    EXPECT_TRUE(is_directory(home.data_dir() + "/writers"));
}

} // namespace
} // namespace kelo
