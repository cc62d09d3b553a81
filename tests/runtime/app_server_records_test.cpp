// Records the headless server cannot write (a full disk, a data folder it
// may not write in, the index lock held past its wait): every answer stays
// as it is, and standard error gets one line per kind of file, once.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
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

// The names under the data folder that hold ".tmp", relative to it.
std::vector<std::string> temporary_files(const testing::TempHome& home) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.data_dir())) {
        const std::string relative = entry.path().string().substr(home.data_dir().size() + 1);
        if (relative.find(".tmp") != std::string::npos) found.push_back(relative);
    }
    return found;
}

// What killed writers left under the fixed temporary names (a cut task
// record, a cut index) is written over by the next turn's rewrites and
// renamed into place: nothing of it stays, and the files read whole.
TEST(HeadlessRecords, AKilledWritersTemporaryFilesAreWrittenOverByTheNextTurn) {
    const testing::TempHome home;
    testing::FakeProvider provider;
    provider.answer({text_event("hello")});
    home.write(".kelo/tasks/latest.json.tmp", "{\"task");
    home.write(".kelo/sessions/index.json.tmp", "{\"schema\":");
    testing::HeadlessProcess server;
    expect_answered(run_turn(server, "after the kill", 1), "hello");
    ASSERT_TRUE(server.finish());
    EXPECT_TRUE(temporary_files(home).empty()) << ::testing::PrintToString(temporary_files(home));
    const Result<Json> task = parse_json(home.read(".kelo/tasks/latest.json").value_or(""));
    ASSERT_TRUE(task.ok());
    EXPECT_NE(to_compact(*task).find("after the kill"), std::string::npos);
    const Result<Json> index = parse_json(home.read(".kelo/sessions/index.json").value_or(""));
    ASSERT_TRUE(index.ok());
    EXPECT_EQ((*index)["sessions"].size(), 1u);
}

// A server killed in the middle of rewriting the session index (its file
// size limit strikes there: SIGXFSZ ends it) leaves the index as it was and
// one temporary file under the index's fixed name. Each further kill leaves
// that same one, and the next server that writes the index writes over it:
// however often writers are killed, nothing piles up, and no start looks
// for leftovers. A killed turn's session is listed from its mark.
TEST(HeadlessRecords, AServerKilledMidRewriteLeavesOneTemporaryFileThatTheNextWriterTakesOver) {
    const testing::TempHome home;
    testing::FakeProvider provider;
    constexpr int k_kills = 4;
    provider.answer({text_event("hello")}, k_kills + 2);
    {
        testing::HeadlessProcess server;
        expect_answered(run_turn(server, "first", 1), "hello");
        ASSERT_TRUE(server.finish());
    }
    // An index far larger than anything a turn writes before it: the limit
    // below strikes only in the index's rewrite.
    const std::string index_path = home.data_dir() + "/sessions/index.json";
    Result<Json> index = parse_json(read_file(index_path).value_or(""));
    ASSERT_TRUE(index.ok());
    ASSERT_EQ((*index)["sessions"].size(), 1u);
    const Json entry = (*index)["sessions"][0];
    constexpr int k_padding = 4000;
    for (int n = 0; n < k_padding; ++n) {
        Json padding = entry;
        padding["id"] = "padding-" + std::to_string(n);
        (*index)["sessions"].push_back(std::move(padding));
    }
    const std::string planted = to_pretty(*index);
    constexpr size_t k_limit = 256 * 1024;
    ASSERT_GT(planted.size(), 2 * k_limit);
    ASSERT_TRUE(write_file_atomic(index_path, planted).ok());

    const std::vector<std::string> limited = {"prlimit", "--fsize=" + std::to_string(k_limit)};
    for (int kill = 0; kill < k_kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        testing::HeadlessProcess server(testing::k_headless_arguments, {}, limited);
        server.send(to_compact(Json{{"id", 1}, {"method", "thread.run"}, {"params", {{"prompt", "killed"}}}}) + "\n");
        EXPECT_FALSE(server.read_line()) << "the turn was answered";
        const std::optional<ExitStatus> ended = server.finish();
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->kind, ExitKind::Signalled);
        EXPECT_EQ(ended->code, SIGXFSZ);
        // The index as it was, and the one cut temporary file beside it.
        EXPECT_EQ(read_file(index_path).value_or(""), planted);
        EXPECT_EQ(temporary_files(home), std::vector<std::string>{"sessions/index.json.tmp"});
        EXPECT_EQ(read_file(index_path + ".tmp").value_or("").size(), k_limit);
    }
    EXPECT_FALSE(path_exists(home.data_dir() + "/writers"));

    testing::HeadlessProcess server;
    expect_answered(run_turn(server, "after", 1), "hello");
    const Json listed = server.call({{"id", 2}, {"method", "session.list"}});
    ASSERT_TRUE(server.finish());
    EXPECT_TRUE(temporary_files(home).empty()) << ::testing::PrintToString(temporary_files(home));
    // The padding, the first session, the first killed turn's (its rollout
    // was whole and marked; every later server was killed indexing it, before
    // a turn of its own) and the last one.
    std::map<std::string, int> prompts;
    for (const Json& session : listed["result"]["sessions"]) ++prompts[session.value("first_prompt", "")];
    EXPECT_EQ(prompts, (std::map<std::string, int>{{"after", 1}, {"first", k_padding + 1}, {"killed", 1}}));
}

} // namespace
} // namespace kelo
