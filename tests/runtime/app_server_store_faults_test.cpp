// The session store of the real headless server under faults of the world:
// a full disk (a file-size limit, or a small tmpfs), no inodes left, a lock
// holder that never lets go, a lock file that is a folder, a wall clock that
// stands still, a rollout past the cap. Each fault must leave records that
// tell the truth; once the space is back every readable session is listed,
// once, every stored file parses, and every later model request is well
// formed (each tool call answered right after it).
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"
#include "runtime/session.h"
#include "support/chat_messages.h"
#include "support/fake_provider.h"
#include "support/file_size_limit.h"
#include "support/frozen_clock.h"
#include "support/headless_process.h"
#include "support/held_lock.h"
#include "support/peak_memory.h"
#include "support/small_tmpfs.h"
#include "support/store_checks.h"
#include "support/temp_home.h"
#include "support/told_records.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::answered_session;
using testing::delta_event;
using testing::expect_whole_store;
using testing::run_turn;
using testing::sessions_of;
using testing::text_event;
using testing::well_formed;

constexpr std::string_view k_write_fork_failed = "写 fork session 失败:";

// A model answer asking for `count` calls of list_dir at once.
Json calls_event(size_t count, const std::string& folder) {
    Json calls = Json::array();
    for (size_t i = 0; i < count; ++i) {
        calls.push_back(Json{{"index", i},
                             {"id", "call-" + std::to_string(i)},
                             {"function", {{"name", "list_dir"}, {"arguments", to_compact(Json{{"path", folder}})}}}});
    }
    return delta_event({{"tool_calls", calls}});
}

// One turn that asks for six tool calls, then answers.
void queue_turn_with_calls(testing::FakeProvider& provider, const std::string& folder) {
    provider.answer({calls_event(6, folder)});
    provider.answer({text_event("listed")});
}

// Sessions of one short turn each, as earlier runs leave them: an index
// larger than one session's rollout.
void seed_sessions(int count) {
    SessionStore store;
    for (int i = 0; i < count; ++i) {
        const std::string id = "session-" + std::to_string(1000 + i);
        (void)store.append_rollout(id, "turn-" + std::to_string(i),
                             MessageList{testing::message("system", "s"), testing::message("user", "earlier " + std::to_string(i)),
                                         testing::message("assistant", "a")},
                             1);
    }
}

size_t file_size_of(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
}

// A turn's lines go in one write: when the disk is full in the middle of it
// the rollout is cut back to what it held (a new one is not made at all),
// and the failure is told. Before, the rollout kept an assistant line with
// six calls and no results after it, which every later request carried.
TEST(HeadlessStoreFaults, ATurnIsStoredWholeOrNotAtAll) {
    struct Case {
        const char* desc;
        // The turn that meets the full disk continues an earlier one.
        bool continues;
    };
    const Case cases[] = {
        {"the first turn of a new session", false},
        {"a later turn of a session", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const testing::TempHome home;
        testing::FakeProvider provider;
        std::string session;
        size_t stored_bytes = 0;
        if (c.continues) {
            testing::HeadlessProcess first;
            provider.answer({text_event("hello")});
            session = answered_session(run_turn(first, {{"prompt", "first"}}));
            ASSERT_TRUE(first.finish());
            stored_bytes = file_size_of(sessions_of(home) + "/" + session + ".jsonl");
            ASSERT_GT(stored_bytes, 0u);
        }
        const std::string rollout_before = home.read(".kelo/sessions/" + session + ".jsonl").value_or("");
        std::optional<testing::HeadlessProcess> server;
        {
            // Room for the small files, not for the turn's six results.
            const testing::FileSizeLimit full(stored_bytes + 2000);
            server.emplace();
        }
        queue_turn_with_calls(provider, home.path());
        Json params = {{"prompt", "list my home six times"}};
        if (c.continues) params["session_id"] = session;
        const std::string cut = answered_session(run_turn(*server, params));
        ASSERT_TRUE(server->finish());
        const std::string rollout = sessions_of(home) + "/" + cut + ".jsonl";
        if (c.continues) {
            EXPECT_EQ(cut, session);
            EXPECT_EQ(home.read(".kelo/sessions/" + cut + ".jsonl"), rollout_before);
        } else {
            EXPECT_FALSE(path_exists(rollout)) << "a session file without its first whole line";
        }
        std::vector<std::string> told;
        for (const testing::ToldRecord& line : testing::told_records(server->stderr_lines(), home.data_dir())) {
            told.push_back(line.file);
            if (line.file.ends_with(".jsonl") && line.file.starts_with("sessions/")) {
                EXPECT_NE(line.error.find("File too large"), std::string::npos) << line.error;
            }
        }
        EXPECT_NE(std::find(told.begin(), told.end(), "sessions/" + cut + ".jsonl"), told.end());
        expect_whole_store(home, provider);
    }
}

// A session whose index update failed is listed once the index can be
// written: its pending mark stays until then. Before, it was never listed
// again, though it could be resumed by its id.
TEST(HeadlessStoreFaults, ASessionWhoseIndexUpdateFailedIsListedOnceTheIndexCanBeWritten) {
    const testing::TempHome home;
    testing::FakeProvider provider;
    seed_sessions(40);
    const size_t index_bytes = file_size_of(sessions_of(home) + "/index.json");
    ASSERT_GT(index_bytes, 5000u);

    std::optional<testing::HeadlessProcess> server;
    {
        const testing::FileSizeLimit no_room_for_the_index(index_bytes - 1000);
        server.emplace();
    }
    provider.answer({text_event("hello")});
    const std::string session = answered_session(run_turn(*server, {{"prompt", "a session the index misses"}}));
    ASSERT_TRUE(server->finish());
    const std::vector<testing::ToldRecord> told = testing::told_records(server->stderr_lines(), home.data_dir());
    ASSERT_FALSE(told.empty());
    bool index_told = false;
    for (const testing::ToldRecord& line : told) index_told = index_told || line.file == "sessions/index.json";
    EXPECT_TRUE(index_told);
    EXPECT_EQ(file_size_of(sessions_of(home) + "/index.json"), index_bytes);
    EXPECT_TRUE(path_exists(sessions_of(home) + "/index.pending"));

    testing::HeadlessProcess later;
    const Json listed = later.call({{"id", 1}, {"method", "session.list"}});
    int found = 0;
    for (const Json& entry : listed["result"]["sessions"]) {
        if (entry.value("id", "") != session) continue;
        ++found;
        EXPECT_EQ(entry["first_prompt"], "a session the index misses");
        EXPECT_EQ(entry["turns"], 1);
    }
    EXPECT_EQ(found, 1);
    EXPECT_FALSE(path_exists(sessions_of(home) + "/index.pending"));
    ASSERT_TRUE(later.finish());
    expect_whole_store(home, provider);
}

// No session file exists before its first lines are whole: a new session
// on a full disk leaves none at all. Before, it left an empty rollout that
// answered "session 为空" when resumed.
TEST(HeadlessStoreFaults, ANewSessionOnAFullDiskLeavesNoFile) {
    const testing::TempHome home;
    testing::FakeProvider provider;
    std::optional<testing::HeadlessProcess> server;
    {
        const testing::FileSizeLimit full(0);
        server.emplace();
    }
    provider.answer({text_event("hello")});
    const std::string session = answered_session(run_turn(*server, {{"prompt", "nowhere to go"}}));
    ASSERT_TRUE(server->finish());
    EXPECT_FALSE(path_exists(sessions_of(home) + "/" + session + ".jsonl"));
    testing::HeadlessProcess later;
    const Json resumed = later.call({{"id", 1}, {"method", "session.resume"}, {"params", {{"session_id", session}}}});
    EXPECT_EQ(resumed["error"]["message"].get<std::string>().rfind("读取 session 失败:", 0), 0u) << to_compact(resumed);
    ASSERT_TRUE(later.finish());
    expect_whole_store(home, provider);
}

// The same faults from a real file system: a tmpfs with no inode, or no
// byte, left. Needs a mount namespace (root, or the right to make one).
TEST(HeadlessStoreFaults, ASmallFileSystemThatFillsUpLosesOnlyTheTurnsThatDidNotFit) {
    const testing::TempHome home;
    Result<std::unique_ptr<testing::SmallTmpfs>> disk = testing::SmallTmpfs::mount_over(home.data_dir());
    if (!disk) GTEST_SKIP() << "no file system of its own for the test: " << disk.error().text;
    struct Case {
        const char* desc;
        void (testing::SmallTmpfs::*fill)();
    };
    const Case cases[] = {
        {"no inode left", &testing::SmallTmpfs::use_up_inodes},
        {"no space left", &testing::SmallTmpfs::use_up_space},
    };
    testing::FakeProvider provider;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        std::string earlier;
        {
            testing::HeadlessProcess first;
            provider.answer({text_event("hello")});
            earlier = answered_session(run_turn(first, {{"prompt", "before the disk filled"}}));
            ASSERT_TRUE(first.finish());
        }
        const std::string rollout_before = home.read(".kelo/sessions/" + earlier + ".jsonl").value_or("");
        ((**disk).*c.fill)();
        std::string lost;
        {
            testing::HeadlessProcess full;
            provider.answer({text_event("hello")});
            lost = answered_session(run_turn(full, {{"prompt", "a new session on a full disk"}}));
            queue_turn_with_calls(provider, home.path());
            (void)run_turn(full, {{"prompt", "more"}, {"session_id", earlier}}, 2);
            ASSERT_TRUE(full.finish());
            EXPECT_FALSE(testing::told_records(full.stderr_lines(), home.data_dir()).empty());
        }
        EXPECT_FALSE(path_exists(sessions_of(home) + "/" + lost + ".jsonl"));
        EXPECT_EQ(home.read(".kelo/sessions/" + earlier + ".jsonl"), rollout_before);
        (**disk).give_back();
        expect_whole_store(home, provider);
    }
}

// session.fork tells what it could not do: an error when the fork could not
// be stored, or the answer with the failure told (and the fork listed once
// the index can be written) when only its index entry is missing. One lock
// wait at most. Before, each of these answered success, told nothing, and
// the fork was never listed; a stopped holder cost two waits.
TEST(HeadlessStoreFaults, AForkTellsWhatItCouldNotDo) {
    enum class Fault { HeldLock, RoomForTheRolloutOnly, LockIsAFolder };
    struct Case {
        const char* desc;
        Fault fault;
        // The error's words after k_write_fork_failed; none: the fork answers.
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"the index lock held past its wait", Fault::HeldLock, "still held by another writer"},
        {"room for the fork's rollout, not for the index", Fault::RoomForTheRolloutOnly, std::nullopt},
        {"a folder in place of the lock file", Fault::LockIsAFolder, "Is a directory"},
    };
    constexpr std::chrono::milliseconds k_wait = 3000ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const testing::TempHome home;
        testing::FakeProvider provider;
        seed_sessions(40);
        const std::string source = "session-1000";
        const std::string index = sessions_of(home) + "/index.json";
        const size_t rollouts = 40;
        std::optional<testing::HeldLock> held;
        if (c.fault == Fault::HeldLock) held.emplace(index);
        if (c.fault == Fault::LockIsAFolder) {
            ASSERT_EQ(::unlink((index + ".lock").c_str()), 0);
            ASSERT_TRUE(create_directories(index + ".lock").ok());
        }
        std::optional<testing::HeadlessProcess> server;
        {
            std::optional<testing::FileSizeLimit> limit;
            if (c.fault == Fault::RoomForTheRolloutOnly) limit.emplace(file_size_of(index) - 1000);
            server.emplace(testing::k_headless_arguments,
                           std::vector<EnvironmentChange>{{"KELO_SESSION_LOCK_WAIT_MS", std::to_string(k_wait.count())}});
        }
        ASSERT_EQ(server->call({{"id", 0}, {"method", "initialize"}})["result"]["server"], "kelo-app");
        const auto start = std::chrono::steady_clock::now();
        const Json forked = server->call(
            {{"id", 1}, {"method", "session.fork"}, {"params", {{"session_id", source}, {"until_turn_id", "turn-0"}}}}, 60s);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(server->finish());
        const std::vector<testing::ToldRecord> told = testing::told_records(server->stderr_lines(), home.data_dir());
        size_t rollouts_after = 0;
        for (const auto& entry : std::filesystem::directory_iterator(sessions_of(home))) {
            if (entry.path().extension() == ".jsonl") ++rollouts_after;
        }
        std::string fork_id;
        if (c.error) {
            ASSERT_TRUE(forked.contains("error")) << to_compact(forked);
            EXPECT_EQ(forked["error"]["code"], -32001);
            const std::string message = forked["error"]["message"];
            EXPECT_EQ(message.rfind(k_write_fork_failed, 0), 0u) << message;
            EXPECT_NE(message.find(*c.error), std::string::npos) << message;
            // Nothing half done: no rollout of the fork, nothing to tell beside the answer.
            EXPECT_EQ(rollouts_after, rollouts);
            EXPECT_TRUE(told.empty());
            // One wait; a second one would take the answer past twice the limit.
            if (c.fault == Fault::HeldLock) {
                EXPECT_LT(elapsed, 2 * k_wait);
            }
        } else {
            ASSERT_TRUE(forked.contains("result")) << to_compact(forked);
            fork_id = forked["result"]["fork_session_id"];
            EXPECT_EQ(rollouts_after, rollouts + 1);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].file, "sessions/index.json");
            EXPECT_NE(told[0].error.find("File too large"), std::string::npos) << told[0].error;
        }
        held.reset();
        if (c.fault == Fault::LockIsAFolder) testing::remove_tree(index + ".lock");

        testing::HeadlessProcess later;
        const Json listed = later.call({{"id", 1}, {"method", "session.list"}});
        int found = 0;
        for (const Json& entry : listed["result"]["sessions"]) {
            if (entry.value("id", "") != fork_id) continue;
            ++found;
            EXPECT_EQ(entry["parent_session_id"], source);
            EXPECT_EQ(entry["forked_from_turn_id"], "turn-0");
            EXPECT_EQ(entry["turns"], 0);
        }
        EXPECT_EQ(found, fork_id.empty() ? 0 : 1);
        ASSERT_TRUE(later.finish());
        expect_whole_store(home, provider);
    }
}

// Ids come from the wall clock. Two processes whose clock gives the same
// reading (one that stands still, or one set before 1970) must still get
// sessions, tasks and forks of their own. Before, the second conversation
// was appended into the first's session.
TEST(HeadlessStoreFaults, ProcessesWhoseClockStandsStillGetIdsOfTheirOwn) {
    struct Case {
        const char* desc;
        int64_t nanos;
    };
    const Case cases[] = {
        {"a clock that stands still", 1767225600123456789},
        {"a clock before 1970", -86400 * int64_t{1000000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const testing::TempHome home;
        testing::FakeProvider provider;
        const std::vector<std::string> prompts = {"the first conversation", "the second conversation"};
        std::vector<std::string> sessions;
        std::string fork;
        for (const std::string& prompt : prompts) {
            testing::HeadlessProcess server(testing::k_headless_arguments, testing::frozen_clock_environment(c.nanos));
            provider.answer({text_event("noted")});
            sessions.push_back(answered_session(run_turn(server, {{"prompt", prompt}})));
            if (sessions.size() == 2) {
                const Json forked =
                    server.call({{"id", 2}, {"method", "session.fork"}, {"params", {{"session_id", sessions[0]}}}});
                ASSERT_TRUE(forked.contains("result")) << to_compact(forked);
                fork = forked["result"]["fork_session_id"];
            }
            ASSERT_TRUE(server.finish());
        }
        ASSERT_NE(sessions[0], sessions[1]);
        EXPECT_NE(fork, sessions[0]);
        EXPECT_NE(fork, sessions[1]);
        for (size_t i = 0; i < prompts.size(); ++i) {
            std::vector<std::string> users;
            for (const std::string& line : testing::output_lines(home.read(".kelo/sessions/" + sessions[i] + ".jsonl").value_or(""))) {
                const Json record = must(parse_json(line));
                EXPECT_EQ(record["session_id"], sessions[i]);
                if (record["role"] == "user") users.push_back(record["message"]["content"]);
            }
            EXPECT_EQ(users, std::vector<std::string>{prompts[i]});
        }
        // A task of each turn, each in its own file.
        std::map<std::string, std::string> task_sessions;
        for (const auto& entry : std::filesystem::directory_iterator(home.data_dir() + "/tasks")) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with("task-")) continue;
            const Json task = must(parse_json(read_file(entry.path().string()).value()));
            EXPECT_EQ(name, task["task_id"].get<std::string>() + ".json");
            task_sessions[task["task_id"]] = task["session_id"];
        }
        ASSERT_EQ(task_sessions.size(), 2u);
        std::set<std::string> filed;
        for (const auto& [task, session] : task_sessions) filed.insert(session);
        EXPECT_EQ(filed, (std::set<std::string>{sessions[0], sessions[1]}));
        expect_whole_store(home, provider);
    }
}

// A rollout of one session past the whole-file cap of 64 MiB: it is read
// line by line (the cap on one line) and its `seq` from its end, so it can
// be resumed, continued and forked in little memory. Before, each failed
// with "file too large" and the next line's seq started at 1 again.
TEST(HeadlessStoreFaults, ASessionPastTheCapStaysASession) {
    const testing::TempHome home;
    testing::FakeProvider provider;
    const std::string session = "session-long";
    const std::string path = sessions_of(home) + "/" + session + ".jsonl";
    ASSERT_TRUE(create_directories(sessions_of(home)).ok());
    uint64_t lines = 0;
    {
        std::ofstream out(path, std::ios::binary);
        const std::string words(900, 'w');
        while (static_cast<size_t>(out.tellp()) <= k_session_file_byte_limit + testing::k_mebibyte) {
            const bool user = lines % 2 == 0;
            const std::string role = lines == 0 ? "system" : user ? "user" : "assistant";
            out << to_compact(Json{{"message", {{"content", words}, {"role", role}}},
                                   {"role", role},
                                   {"schema", "kelo.rollout.message.v1"},
                                   {"seq", lines + 1},
                                   {"session_id", session},
                                   {"turn_boundary", user},
                                   {"turn_id", "turn-" + std::to_string(lines / 2)}})
                << "\n";
            ++lines;
        }
    }
    SessionStore().update_index(session, "long", std::nullopt, std::nullopt, lines / 2);
    struct Case {
        const char* desc;
        Json request;
    };
    const Case cases[] = {
        {"resumed", {{"method", "session.resume"}, {"params", {{"session_id", session}}}}},
        {"forked", {{"method", "session.fork"}, {"params", {{"session_id", session}}}}},
        {"continued by a turn", {{"method", "thread.run"}, {"params", {{"prompt", "go on"}, {"session_id", session}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::HeadlessProcess server(testing::k_headless_arguments, testing::without_asan_quarantine());
        ASSERT_EQ(server.call({{"id", 0}, {"method", "initialize"}})["result"]["server"], "kelo-app");
        const size_t idle = testing::peak_resident_bytes(server.pid()).value_or(0);
        if (c.request["method"] == "thread.run") provider.answer({text_event("going on")});
        Json request = c.request;
        request["id"] = 1;
        const Json response = server.call(request, 120s);
        ASSERT_TRUE(response.contains("result")) << to_compact(response).substr(0, 300);
        size_t allowance = 24 * testing::k_mebibyte;
#ifdef __SANITIZE_ADDRESS__
        allowance += allowance / 2;
#endif
        EXPECT_LT(testing::peak_resident_bytes(server.pid()).value_or(0), idle + allowance);
        ASSERT_TRUE(server.finish());
        if (c.request["method"] == "session.fork") {
            // Every line, each naming the fork.
            const std::string fork = response["result"]["fork_session_id"];
            EXPECT_EQ(file_size_of(sessions_of(home) + "/" + fork + ".jsonl"),
                      file_size_of(path) + lines * (fork.size() - session.size()));
        }
        if (c.request["method"] == "thread.run") {
            // The turn's lines number on from the last one.
            const std::vector<std::string> tail =
                testing::output_lines(read_file(path, {.max_bytes = 4096, .tail = true}).value());
            ASSERT_GE(tail.size(), 2u);
            EXPECT_EQ(must(parse_json(tail[tail.size() - 2]))["seq"], lines + 1);
            EXPECT_EQ(must(parse_json(tail.back()))["seq"], lines + 2);
            EXPECT_TRUE(well_formed(provider.sent_messages(provider.request_count() - 1)));
        }
    }
}

}  // namespace
}  // namespace kelo
