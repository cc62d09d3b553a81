// The session store of the real headless server on a data folder whose file
// system fails chosen operations (support/faulty_fs): writes taken and lost
// with the error at close, as on a network share over its quota; errors at
// fsync and rename; reads that fail once or every time. A read or write
// error is never taken for "nothing there": what did not reach the disk is
// cut back and told, what could not be read is never dropped from the
// index, and once the file system works again every session is listed with
// every turn it holds. Needs a FUSE mount in a namespace of the test's own
// (root, /dev/fuse); skips otherwise.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "support/faulty_fs.h"
#include "support/fake_provider.h"
#include "support/headless_process.h"
#include "support/store_checks.h"
#include "support/temp_home.h"
#include "support/told_records.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::answered_session;
using testing::expect_whole_store;
using testing::FaultEffect;
using testing::FsFault;
using testing::FsOperation;
using testing::run_turn;
using testing::sessions_of;
using testing::text_event;

constexpr std::string_view k_read_failed = "读取 session 失败:";
constexpr std::string_view k_write_fork_failed = "写 fork session 失败:";
constexpr std::string_view k_io_error = "Input/output error";

// The share over its quota: writes to files whose path holds `part` are
// taken and lost, and their close fails.
std::vector<FsFault> over_quota(const std::string& part) {
    return {{.operation = FsOperation::Write, .path_part = part, .effect = FaultEffect::Lose},
            {.operation = FsOperation::Flush, .path_part = part}};
}

// A data folder on the failing file system, for one test: the mount comes
// before the model's server, whose threads would keep the test process from
// taking a mount namespace of its own.
class FailingDisk {
public:
    static std::optional<std::string> mount(const testing::TempHome& home, std::unique_ptr<FailingDisk>& disk) {
        Result<std::unique_ptr<testing::FaultyFs>> fs = testing::FaultyFs::mount_over(home.data_dir());
        if (!fs) return fs.error().text;
        disk.reset(new FailingDisk(std::move(fs).value()));
        return std::nullopt;
    }

    // Arms the faults; each must have struck by the time of check_struck().
    void arm(const std::vector<FsFault>& faults) {
        for (const FsFault& fault : faults) m_armed.push_back(m_fs->add(fault));
    }
    void check_struck_and_clear() {
        for (size_t fault : m_armed) EXPECT_GE(m_fs->strikes(fault), 1) << "a fault never struck";
        m_armed.clear();
        m_fs->clear();
    }

private:
    explicit FailingDisk(std::unique_ptr<testing::FaultyFs> fs) : m_fs(std::move(fs)) {}

    std::unique_ptr<testing::FaultyFs> m_fs;
    std::vector<size_t> m_armed;
};

#define MOUNT_FAILING_DISK(home, disk)                                                              \
    std::unique_ptr<FailingDisk> disk;                                                              \
    if (std::optional<std::string> why = FailingDisk::mount(home, disk)) {                          \
        GTEST_SKIP() << "no FUSE file system for the data folder: " << *why;                        \
    }

// The entries session.list answers, by id.
std::map<std::string, Json> listed(testing::HeadlessProcess& server, int id = 1) {
    const Json answer = server.call({{"id", id}, {"method", "session.list"}});
    std::map<std::string, Json> entries;
    for (const Json& entry : answer["result"]["sessions"]) entries[entry.value("id", "")] = entry;
    return entries;
}

// Lines told on stderr for files below the data folder, with their error.
std::map<std::string, std::string> told(const testing::HeadlessProcess& server, const testing::TempHome& home) {
    std::map<std::string, std::string> files;
    for (const testing::ToldRecord& line : testing::told_records(server.stderr_lines(), home.data_dir())) {
        files[line.file] = line.error;
    }
    return files;
}

std::string new_session(testing::FakeProvider& provider, const std::string& prompt) {
    testing::HeadlessProcess server;
    provider.answer({text_event("noted")});
    const std::string session = answered_session(run_turn(server, {{"prompt", prompt}}));
    EXPECT_TRUE(server.finish());
    return session;
}

std::string rollout_of(const testing::TempHome& home, const std::string& session) {
    return home.read(".kelo/sessions/" + session + ".jsonl").value_or("<none>");
}

// Writes that the file system takes and then fails at close: the turn, the
// new session or the fork is not stored, and that is told. Before, nothing
// was told: the new session and the fork were listed with empty rollouts
// ("session 为空" on resume), and a continued session's entry counted a
// turn its rollout did not hold.
TEST(HeadlessFailingDisk, WritesThatFailAtCloseAreCutBackAndTold) {
    enum class Store { LaterTurn, NewSession, Fork };
    struct Case {
        const char* desc;
        Store store;
        std::vector<FsFault> faults;
    };
    const Case cases[] = {
        {"a later turn whose append fails at close", Store::LaterTurn, over_quota(".jsonl")},
        {"a later turn whose append fails at fsync",
         Store::LaterTurn,
         {{.operation = FsOperation::Fsync, .path_part = ".jsonl", .times = 1}}},
        {"a new session whose first lines fail at close", Store::NewSession, over_quota(".jsonl")},
        {"a fork whose copy fails at close", Store::Fork, over_quota(".jsonl")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const testing::TempHome home;
        MOUNT_FAILING_DISK(home, disk);
        testing::FakeProvider provider;
        const std::string earlier = new_session(provider, "before the share filled up");
        const std::string rollout_before = rollout_of(home, earlier);

        disk->arm(c.faults);
        testing::HeadlessProcess server;
        std::string lost;
        if (c.store == Store::Fork) {
            const Json forked = server.call({{"id", 1}, {"method", "session.fork"}, {"params", {{"session_id", earlier}}}});
            ASSERT_TRUE(forked.contains("error")) << to_compact(forked);
            const std::string message = forked["error"]["message"];
            EXPECT_EQ(message.rfind(k_write_fork_failed, 0), 0u) << message;
            EXPECT_NE(message.find(k_io_error), std::string::npos) << message;
        } else {
            provider.answer({text_event("the answer stands")});
            Json params = {{"prompt", "a turn the share takes and loses"}};
            if (c.store == Store::LaterTurn) params["session_id"] = earlier;
            const Json answer = run_turn(server, params);
            // A record that cannot be written never changes the reply.
            EXPECT_EQ(answer["result"]["reply"], "the answer stands") << to_compact(answer);
            lost = answered_session(answer);
            const std::map<std::string, std::string> lines = told(server, home);
            const auto rollout = lines.find("sessions/" + lost + ".jsonl");
            ASSERT_NE(rollout, lines.end()) << "the lost turn was not told";
            EXPECT_NE(rollout->second.find(k_io_error), std::string::npos) << rollout->second;
        }
        ASSERT_TRUE(server.finish());
        disk->check_struck_and_clear();

        EXPECT_EQ(rollout_of(home, earlier), rollout_before);
        if (c.store == Store::NewSession) {
            EXPECT_FALSE(path_exists(sessions_of(home) + "/" + lost + ".jsonl"));
        }
        testing::HeadlessProcess later;
        const std::map<std::string, Json> entries = listed(later);
        EXPECT_EQ(entries.size(), 1u) << "a session whose lines never reached the disk is listed";
        ASSERT_TRUE(entries.contains(earlier));
        EXPECT_EQ(entries.at(earlier)["turns"], 1);
        if (c.store == Store::NewSession) {
            const Json resumed = later.call({{"id", 2}, {"method", "session.resume"}, {"params", {{"session_id", lost}}}});
            EXPECT_EQ(resumed["error"]["message"].get<std::string>().rfind(k_read_failed, 0), 0u) << to_compact(resumed);
        }
        ASSERT_TRUE(later.finish());
        expect_whole_store(home, provider);
    }
}

// The index is made again from the rollouts while one of them cannot be
// read, once or every time: the list answers the others and tells it, and
// no index is written without that session. Before, the rebuilt index left
// it out without a word, for good.
TEST(HeadlessFailingDisk, AnIndexIsNeverMadeAgainWithoutARolloutThatCouldNotBeRead) {
    struct Case {
        const char* desc;
        std::optional<int> times;
    };
    const Case cases[] = {{"a read that fails once", 1}, {"a read that fails every time", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const testing::TempHome home;
        MOUNT_FAILING_DISK(home, disk);
        testing::FakeProvider provider;
        std::vector<std::string> sessions;
        for (const char* prompt : {"first", "second", "third"}) sessions.push_back(new_session(provider, prompt));
        ASSERT_TRUE(std::filesystem::remove(sessions_of(home) + "/index.json"));

        disk->arm({{.operation = FsOperation::Read, .path_part = sessions[1] + ".jsonl", .times = c.times}});
        testing::HeadlessProcess server;
        std::map<std::string, Json> entries = listed(server);
        EXPECT_EQ(entries.size(), 2u);
        EXPECT_TRUE(entries.contains(sessions[0]) && entries.contains(sessions[2]));
        const std::map<std::string, std::string> lines = told(server, home);
        ASSERT_TRUE(lines.contains("sessions/index.json")) << "the unreadable rollout was not told";
        EXPECT_NE(lines.at("sessions/index.json").find(sessions[1] + ".jsonl"), std::string::npos);
        EXPECT_NE(lines.at("sessions/index.json").find(k_io_error), std::string::npos);
        EXPECT_FALSE(path_exists(sessions_of(home) + "/index.json"));
        std::string during;
        if (!c.times) {
            // A turn's index update must not write the index without it either.
            provider.answer({text_event("noted")});
            during = answered_session(run_turn(server, {{"prompt", "while it cannot be read"}}, 2));
            EXPECT_FALSE(path_exists(sessions_of(home) + "/index.json"));
        }
        // Once the disk reads again, all of them.
        entries = listed(server, 3);
        if (!c.times) {
            EXPECT_EQ(entries.size(), 3u);
            EXPECT_FALSE(entries.contains(sessions[1]));
            EXPECT_TRUE(entries.contains(during)) << "the list leaves out a session that can be read";
            ASSERT_TRUE(server.finish());
            disk->check_struck_and_clear();
            testing::HeadlessProcess later;
            entries = listed(later);
            ASSERT_TRUE(later.finish());
        } else {
            ASSERT_TRUE(server.finish());
            disk->check_struck_and_clear();
        }
        std::vector<std::string> expected = sessions;
        if (!during.empty()) expected.push_back(during);
        EXPECT_EQ(entries.size(), expected.size());
        for (const std::string& session : expected) {
            ASSERT_TRUE(entries.contains(session)) << session;
            EXPECT_EQ(entries.at(session)["turns"], 1) << session;
        }
        EXPECT_TRUE(path_exists(sessions_of(home) + "/index.json"));
        expect_whole_store(home, provider);
    }
}

// One read of the pending mark that fails leaves every mark: the session
// whose index entry could not be written is listed once the mark reads
// again. Before, the failed read counted as no marks and removed the file,
// and the session was never listed.
TEST(HeadlessFailingDisk, APendingMarkThatCannotBeReadOnceStays) {
    const testing::TempHome home;
    MOUNT_FAILING_DISK(home, disk);
    testing::FakeProvider provider;
    (void)new_session(provider, "an earlier one");
    const std::string pending = sessions_of(home) + "/index.pending";

    disk->arm({{.operation = FsOperation::Fsync, .path_part = "index.json.tmp"}});
    const std::string unindexed = new_session(provider, "a session the index misses");
    disk->check_struck_and_clear();
    const std::optional<std::string> marks = home.read(".kelo/sessions/index.pending");
    ASSERT_TRUE(marks.has_value()) << "no pending mark to read";

    disk->arm({{.operation = FsOperation::Read, .path_part = "index.pending", .times = 1}});
    testing::HeadlessProcess server;
    EXPECT_FALSE(listed(server).contains(unindexed));
    const std::map<std::string, std::string> lines = told(server, home);
    ASSERT_TRUE(lines.contains("sessions/index.pending")) << "the failed read was not told";
    EXPECT_NE(lines.at("sessions/index.pending").find(k_io_error), std::string::npos);
    EXPECT_EQ(home.read(".kelo/sessions/index.pending"), marks);
    // The next read works.
    const std::map<std::string, Json> entries = listed(server, 2);
    ASSERT_TRUE(entries.contains(unindexed));
    EXPECT_EQ(entries.at(unindexed)["first_prompt"], "a session the index misses");
    EXPECT_EQ(entries.at(unindexed)["turns"], 1);
    EXPECT_FALSE(path_exists(pending));
    ASSERT_TRUE(server.finish());
    disk->check_struck_and_clear();
    expect_whole_store(home, provider);
}

// Turns of a session that has an entry, while the index cannot be updated:
// each turn is stored and told, and the next index write that succeeds
// brings the entry up to its rollout. Before, the entry kept its old count
// and date for good.
TEST(HeadlessFailingDisk, AnEntryCountsEveryTurnOnceTheIndexCanBeWritten) {
    struct Case {
        const char* desc;
        std::vector<FsFault> faults;
    };
    const Case cases[] = {
        {"the index's fsync fails", {{.operation = FsOperation::Fsync, .path_part = "index.json.tmp"}}},
        {"the index's rename fails", {{.operation = FsOperation::Rename, .path_part = "index.json.tmp"}}},
        {"the index's writes are lost and its close fails", over_quota("index.json.tmp")},
        {"the index cannot be read", {{.operation = FsOperation::Read, .path_part = "sessions/index.json"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const testing::TempHome home;
        MOUNT_FAILING_DISK(home, disk);
        testing::FakeProvider provider;
        const std::string session = new_session(provider, "a conversation that goes on");
        const std::optional<std::string> index_before = home.read(".kelo/sessions/index.json");

        disk->arm(c.faults);
        for (int turn = 2; turn <= 3; ++turn) {
            testing::HeadlessProcess server;
            provider.answer({text_event("turn " + std::to_string(turn))});
            EXPECT_EQ(answered_session(run_turn(server, {{"prompt", "go on"}, {"session_id", session}})), session);
            ASSERT_TRUE(server.finish());
            const std::map<std::string, std::string> lines = told(server, home);
            ASSERT_TRUE(lines.contains("sessions/index.json")) << "the failed update was not told";
            EXPECT_NE(lines.at("sessions/index.json").find(k_io_error), std::string::npos);
            EXPECT_FALSE(lines.contains("sessions/" + session + ".jsonl")) << "the turn itself was lost";
        }
        disk->check_struck_and_clear();
        EXPECT_EQ(home.read(".kelo/sessions/index.json"), index_before);

        // Three turns in the rollout, each a run of its own turn id.
        std::vector<std::string> turn_ids;
        for (const std::string& line : testing::output_lines(rollout_of(home, session))) {
            const std::string turn = must(parse_json(line)).value("turn_id", "");
            if (turn_ids.empty() || turn_ids.back() != turn) turn_ids.push_back(turn);
        }
        ASSERT_EQ(turn_ids.size(), 3u);
        testing::HeadlessProcess later;
        std::map<std::string, Json> entries = listed(later);
        ASSERT_TRUE(entries.contains(session));
        EXPECT_EQ(entries.at(session)["turns"], 3);
        EXPECT_EQ(entries.at(session)["first_prompt"], "a conversation that goes on");
        EXPECT_FALSE(path_exists(sessions_of(home) + "/index.pending"));
        // And it counts on from there.
        provider.answer({text_event("turn 4")});
        EXPECT_EQ(answered_session(run_turn(later, {{"prompt", "once more"}, {"session_id", session}}, 2)), session);
        entries = listed(later, 3);
        EXPECT_EQ(entries.at(session)["turns"], 4);
        ASSERT_TRUE(later.finish());
        EXPECT_TRUE(told(later, home).empty());
        expect_whole_store(home, provider);
    }
}

} // namespace
} // namespace kelo
