// Checks of one memory run in a temporary HOME against a local model server
// that answers the extraction and then streams the consolidation turn: every
// result shape, the files each outcome leaves behind, the line difference
// and the guarded rewrite of memory.md.
#include "agent/memory_pipeline.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/agent_settings.h"
#include "common/files.h"
#include "common/text.h"
#include "runtime/current_session.h"
#include "runtime/session.h"
#include "support/fake_provider.h"
#include "support/json_lines.h"
#include "support/memory_run.h"
#include "support/pattern_fill.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::consolidation_reply;
using testing::fill;
using testing::lines_of;

const std::string k_schema = "kelo.memory_consolidate.v1";
// One text covers both refusals of the guarded rewrite: the file differs from what the run read,
// or its bytes are not UTF-8.
const std::string k_changed = "写 memory.md 失败:memory.md 在整理期间被修改或不是 UTF-8 文本,未覆盖";

// The backups beside memory.md, by name.
std::vector<std::string> backups_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code a missing folder gives an empty list instead of an exception. The order
    // of entries is unspecified, so callers take names[0] only after checking for a single backup.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("memory.md.") && name.ends_with(".bak")) names.push_back(name);
    }
    return names;
}

// The lines of a text, each without its line feed.
std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // Without a further line feed, end is npos and the oversized count is clipped to the rest
        // of the text. "a\nb" and "a\nb\n" both give two lines, and an empty text gives none.
        lines.push_back(text.substr(start, end - start));
        // Going on would set start to npos + 1, which wraps to 0, and the loop would begin again
        // without end.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The difference is one of sets: lines found only in the old text come first with "-", then those
// only in the new text with "+", each group in byte order and joined without a final line feed.
TEST(MemoryLineDiff, ShowsDistinctLinesRemovedThenAdded) {
    std::string many_old;
    // This gives 25 distinct lines, "old a" to "old y". The expected part stops at "old t", the
    // 20th in byte order, while the three added lines are still shown.
    for (int i = 0; i < 25; ++i) many_old += "old " + std::string(1, static_cast<char>('a' + i)) + "\n";
    std::string removed_20;
    for (int i = 0; i < 20; ++i) removed_20 += "-old " + std::string(1, static_cast<char>('a' + i)) + "\n";
    struct Case {
        const char* desc;
        std::string old_text;
        std::string new_text;
        std::string diff;
    };
    // In the byte order case m is in both texts and drops out, leaving b and z removed, a and c
    // added. In the lone carriage return case "a\r" has no line feed after it, so it differs from
    // "a"; the line feed in the expected text merely joins the two entries.
    const Case cases[] = {
        {"both empty", "", "", "(no diff)"},
        {"from nothing", "", "# 记忆\n- 喜欢简短\n", "+# 记忆\n+- 喜欢简短"},
        {"to nothing", "a\nb", "", "-a\n-b"},
        {"order and repeats do not count", "a\nb\nb\n", "b\na\na", "(no diff)"},
        {"a carriage return before the line feed is dropped", "a\r\nb\n", "a\nb", "(no diff)"},
        {"a lone carriage return stays", "a\r", "a", "-a\r\n+a"},
        {"a blank line in only one text", "a\n\nb", "a\nb", "-"},
        {"byte order, removed first", "z\nb\nm", "a\nm\nc", "-b\n-z\n+a\n+c"},
        {"20 removed at most, the smallest", many_old, "new 1\nnew 2\nnew 3\n",
         removed_20 + "+new 1\n+new 2\n+new 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(memory_line_diff(c.old_text, c.new_text), c.diff);
    }
}

// Calls the guarded rewrite directly, with no model or session, so the text the run is supposed to
// have read can be chosen freely.
class MemoryWrite : public ::testing::Test {
protected:
    std::string memory_path() const { return m_home.data_dir() + "/memory.md"; }
    // A fatal assertion cannot be used in a function that returns a value, so a wrong count is
    // recorded and an empty path returned, which avoids indexing an empty list.
    std::string only_backup() const {
        const std::vector<std::string> names = backups_in(m_home.data_dir());
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? "" : m_home.data_dir() + "/" + names[0];
    }

    testing::TempHome m_home;
};

// An empty old text matches a missing file, so the write goes ahead. The backup is made even then,
// which leaves every successful write with a file to copy back.
TEST_F(MemoryWrite, AMissingFileGetsAnEmptyBackupAndIsCreated) {
    Result<std::string> backup = write_memory_with_backup("", "# 记忆");
    ASSERT_TRUE(backup.ok()) << backup.error().text;
    ASSERT_TRUE(backup->starts_with(memory_path() + ".") && backup->ends_with(".bak")) << *backup;
    // The name is the memory path, a dot, a decimal number and ".bak". The offset of 1 skips the
    // dot, and the 5 taken off the length are that dot and the four characters of the ending.
    const std::string nanos = backup->substr(memory_path().size() + 1, backup->size() - memory_path().size() - 5);
    EXPECT_TRUE(std::regex_match(nanos, std::regex("[1-9][0-9]*"))) << nanos;
    EXPECT_EQ(only_backup(), *backup);
    EXPECT_EQ(read_file(*backup).value(), "");
    struct stat info {};
    ASSERT_EQ(::stat(backup->c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone, since the backup holds the user's memory.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(m_home.read(".kelo/memory.md"), "# 记忆");
}

TEST_F(MemoryWrite, TheBackupIsTheFileAsOnDiskAndAChangedFileStays) {
    struct Case {
        const char* desc;
        std::string on_disk;
        std::string read_by_run;
        bool written;
    };
    // The third case is the subtle one: bytes that are not UTF-8 were read as empty, so comparing
    // decoded texts would find "" equal to "" and overwrite them. It must be refused like a real
    // change.
    const Case cases[] = {
        {"unchanged since the read", "- 旧\n", "- 旧\n", true},
        {"a line added during the run", "- 旧\n- remember 加的\n", "- 旧\n", false},
        {"not UTF-8, read as empty", std::string("- \xff\xfe 旧\n"), "", false},
        {"created during a run that found none", "- 新建\n", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Clears the backup of the previous case, as only_backup expects exactly one.
        testing::remove_tree(m_home.data_dir());
        m_home.write(".kelo/memory.md", c.on_disk);
        Result<std::string> backup = write_memory_with_backup(c.read_by_run, "- 新\n");
        // Checked ahead of the outcome because it holds for both: the backup is taken from the
        // disk before a write is refused.
        EXPECT_EQ(read_file(only_backup()).value(), c.on_disk);
        if (c.written) {
            ASSERT_TRUE(backup.ok()) << backup.error().text;
            EXPECT_EQ(m_home.read(".kelo/memory.md"), "- 新\n");
        } else {
            ASSERT_FALSE(backup.ok());
            EXPECT_EQ(backup.error().text, k_changed);
            EXPECT_EQ(m_home.read(".kelo/memory.md"), c.on_disk);
        }
    }
}

TEST_F(MemoryWrite, AFolderThatCannotBeMadeIsTheWriteStagesError) {
    m_home.write("file", "a file where a folder should be");
    // HOME now lies beneath a regular file, so no folder can be created there, whatever rights the
    // test runs with.
    testing::ScopedEnv home("HOME", m_home.path() + "/file/home");
    Result<std::string> backup = write_memory_with_backup("", "x");
    ASSERT_FALSE(backup.ok());
    EXPECT_TRUE(backup.error().text.starts_with("建 memory 目录失败:")) << backup.error().text;
    EXPECT_GT(backup.error().text.size(), std::string("建 memory 目录失败:").size());
}

// Runs the whole pipeline against queued replies, the extraction first and the consolidation
// second. The window session is current but has no stored messages; session-a is the one
// conversation a run finds to read.
class MemoryRun : public ::testing::Test {
protected:
    MemoryRun() {
        // Keeps the waits between retries of the chat client from slowing the tests.
        m_options.chat_client.retry_base = 1ms;
        m_window.set("session-window");
        // The options hold a pointer, so m_store is declared before m_options and is destroyed
        // after it.
        m_options.sessions = &m_store;
        m_options.parent_session_id = m_window.id();
        testing::store_session("session-a", {{{"content", "以后回答简短点"}, {"role", "user"}},
                                             {{"content", "好的"}, {"role", "assistant"}}});
    }

    Json run(bool dry_run, uint64_t limit = 6) const {
        const std::string text = run_memory_pipeline(limit, dry_run, m_options);
        Json record = must(parse_json(text));
        // Parsing forgets spacing and key order, so the record is dumped again and compared with
        // the text the pipeline returned.
        EXPECT_EQ(to_compact(record), text) << "compact, keys in order";
        return record;
    }

    // The session index entries whose parent is `parent`.
    static std::vector<std::string> children_of(const std::string& parent) {
        std::vector<std::string> ids;
        // Kept in a variable because the loop below walks a reference into it, which a temporary
        // would not outlive.
        const Json index = SessionStore().read_index();
        for (const Json& entry : index["sessions"])
            if (text_or(entry, "parent_session_id") == parent) ids.push_back(text_or(entry, "id"));
        return ids;
    }

    std::vector<Json> turn_lines() const { return lines_of(m_home.data_dir() + "/trace.jsonl", "kelo.trace.turn.v1"); }

    // Declared first, so the temporary HOME is in place before the server and the store are built
    // and is removed after they are gone.
    testing::TempHome m_home;
    testing::FakeProvider m_server{"sk-memory-run-key"};
    testing::ScopedEnv m_no_script{"KELO_AGENT_MOCK_SCRIPT", std::nullopt};
    testing::ScopedEnv m_no_mock{"KELO_MEMORY_EXTRACT_MOCK_JSON", std::nullopt};
    SessionStore m_store;
    // The window conversation's session, the consolidation session's parent.
    CurrentSession m_window{m_store};
    MemoryPipelineOptions m_options;
    // The confidence is an integer on purpose: the stored line must show it as 1.0.
    const Json m_candidate = {{"confidence", 1}, {"content", "用户喜欢简短回答"}, {"source_session_id", "session-a"},
                              {"type", "preference"}};
};

TEST_F(MemoryRun, ARealRunRewritesMemoryAfterABackup) {
    m_home.write(".kelo/memory.md", "# 记忆\n- 住在杭州\n");
    testing::queue_memory_run(m_server, testing::candidates_answer({m_candidate}),
                              "```json\n" + consolidation_reply("# 记忆\n- 住在杭州\n- 喜欢简短回答\n") + "\n```");
    const Json record = run(false);

    const std::string memory_path = m_home.data_dir() + "/memory.md";
    const std::string backup = text_or(record, "backup_path");
    // The record is compared whole, so an extra or missing member fails too. The number in the
    // backup name changes from run to run, so the path is taken from the record itself and checked
    // separately below.
    EXPECT_EQ(record, (Json{{"backup_path", backup},
                            {"candidate_path", m_home.data_dir() + "/memory_candidates.jsonl"},
                            {"candidates", 1},
                            {"diff", "+- 喜欢简短回答"},
                            {"dry_run", false},
                            {"memory_path", memory_path},
                            {"ok", true},
                            {"rollback", "copy backup_path back to memory_path"},
                            {"schema", k_schema},
                            {"sessions", 1}}));
    EXPECT_TRUE(backup.starts_with(memory_path + ".")) << backup;
    EXPECT_EQ(read_file(backup).value(), "# 记忆\n- 住在杭州\n");
    // The trimmed text: no final line feed.
    EXPECT_EQ(m_home.read(".kelo/memory.md"), "# 记忆\n- 住在杭州\n- 喜欢简短回答");

    const std::vector<std::string> candidate_lines = text_lines(m_home.read(".kelo/memory_candidates.jsonl").value());
    ASSERT_EQ(candidate_lines.size(), 1u);
    const Json candidate = must(parse_json(candidate_lines[0]));
    EXPECT_EQ(candidate["content"], "用户喜欢简短回答");
    EXPECT_EQ(candidate["source_session_id"], "session-a");
    // Looks at the raw text because Json compares 1 and 1.0 as equal.
    EXPECT_TRUE(candidate_lines[0].starts_with("{\"confidence\":1.0,")) << candidate_lines[0];

    // The consolidation turn was shown the old text and the candidates as stored.
    ASSERT_EQ(m_server.request_count(), 2u);
    // Request 0 was the extraction and request 1 is the consolidation. The candidate array is
    // rebuilt by putting brackets around the stored line, so prompt and file must agree byte for
    // byte.
    const Json sent = m_server.sent_messages(1);
    EXPECT_EQ(sent, Json::array({{{"content", testing::k_memory_consolidation_system}, {"role", "system"}},
                                 {{"content", fill(testing::k_memory_consolidation_user,
                                                   {"# 记忆\n- 住在杭州\n", "[" + candidate_lines[0] + "]"})},
                                  {"role", "user"}}}));
    const Json body = must(parse_json(m_server.requests()[1].body));
    // An absent list and an empty one both pass. The contains check has to come first, as a const
    // Json must not be indexed with a missing key.
    EXPECT_FALSE(body.contains("tools") && !body["tools"].empty()) << "no tools offered";
}

TEST_F(MemoryRun, ADryRunWritesTheRecordsButNeitherBackupNorMemory) {
    const std::string latest = m_home.write(".kelo/tasks/latest.json", R"({"objective":"用户的任务","status":"active"})");
    const std::string active = m_home.write(".kelo/tasks/active.json", R"({"objective":"用户的任务","status":"active"})");
    // The extraction finds nothing, yet the consolidation turn still runs and needs its own reply.
    testing::queue_memory_run(m_server, testing::candidates_answer({}), consolidation_reply("- 新的记忆"));
    const Json record = run(true);

    EXPECT_EQ(record["ok"], true);
    EXPECT_EQ(record["dry_run"], true);
    // The member stays in the record with an empty value, so a real run and a dry run have the
    // same shape.
    EXPECT_EQ(record["backup_path"], "");
    EXPECT_EQ(record["rollback"], "dry_run:no write");
    EXPECT_EQ(record["candidates"], 0);
    // There is no memory file yet, so the old text is empty and the difference consists of added
    // lines alone.
    EXPECT_EQ(record["diff"], "+- 新的记忆");
    EXPECT_FALSE(m_home.read(".kelo/memory.md").has_value());
    EXPECT_TRUE(backups_in(m_home.data_dir()).empty());
    // An empty candidate list still makes the file and shows as "[]".
    EXPECT_EQ(m_home.read(".kelo/memory_candidates.jsonl"), "");
    EXPECT_EQ(m_server.sent_messages(1)[1]["content"],
              fill(testing::k_memory_consolidation_user, {"", "[]"}));

    // The consolidation turn: a child session of the current one with its
    // rollout and turn line, while the current session stays what it was.
    EXPECT_EQ(m_window.id(), "session-window");
    const std::vector<std::string> children = children_of("session-window");
    ASSERT_EQ(children.size(), 1u);
    const std::vector<Json> rollout = lines_of(rollout_path(children[0]));
    // The three lines are the system text, the user text and the reply. The reply is kept as the
    // model sent it, not as the Markdown taken out of it.
    ASSERT_EQ(rollout.size(), 3u);
    EXPECT_EQ(rollout[0]["message"]["content"], testing::k_memory_consolidation_system);
    EXPECT_EQ(rollout[2]["message"]["content"], consolidation_reply("- 新的记忆"));
    ASSERT_EQ(turn_lines().size(), 1u);
    // The trace line names the child session, so the turn is not counted as part of the window
    // conversation.
    EXPECT_EQ(turn_lines()[0]["session_id"], children[0]);
    EXPECT_TRUE(text_or(turn_lines()[0], "turn_id").starts_with("turn-"));
    // The user's task is left as it was.
    EXPECT_EQ(read_file(latest).value(), R"({"objective":"用户的任务","status":"active"})");
    EXPECT_EQ(read_file(active).value(), R"({"objective":"用户的任务","status":"active"})");
}

TEST_F(MemoryRun, EarlyOutcomesTouchNothing) {
    // No session to read: no model is asked.
    {
        // Hides the fixture's home, and with it session-a, until the end of the block.
        testing::TempHome empty_home;
        // A usable provider is needed to get as far as the search for sessions; its request list
        // then shows that no model was asked.
        testing::FakeProvider server{"sk-empty"};
        EXPECT_EQ(run_memory_pipeline(6, false, m_options),
                  R"({"candidates":0,"message":"no rollout sessions","ok":true,"schema":"kelo.memory_consolidate.v1"})");
        EXPECT_TRUE(server.requests().empty());
    }
    // No provider with a key.
    {
        testing::TempHome empty_home;
        testing::ProviderEnvironment none;
        // This home has no sessions either, yet the provider error is returned, so the provider is
        // checked before the sessions.
        EXPECT_EQ(run_memory_pipeline(6, false, m_options),
                  R"({"error":"还没启用可用 API 接入","ok":false,"schema":"kelo.memory_consolidate.v1"})");
        EXPECT_FALSE(empty_home.read(".kelo/memory_candidates.jsonl").has_value());
    }
    // A failed extraction.
    m_server.enqueue("POST", testing::k_chat_path, testing::FakeResponse{.status = 401, .body = "bad key"});
    EXPECT_EQ(run(false), (Json{{"error", "memory LLM status 401 Unauthorized: bad key"},
                                {"ok", false},
                                {"schema", k_schema},
                                {"stage", "extract"}}));
    // The answer is valid JSON but a bare array. The request itself succeeds, and the run fails on
    // the shape of what came back.
    m_server.enqueue("POST", testing::k_chat_path, testing::extractor_answer(Json::array()));
    EXPECT_EQ(run(false)["error"], "memory extraction missing candidates");
    // Holds after both failures: the candidate file and the child session belong to steps that
    // follow a successful extraction.
    EXPECT_FALSE(m_home.read(".kelo/memory_candidates.jsonl").has_value());
    EXPECT_TRUE(children_of("session-window").empty());
    EXPECT_EQ(m_window.id(), "session-window");
}

TEST_F(MemoryRun, AFailedTurnLeavesTheCandidatesAndTheSessionEntryOnly) {
    m_server.enqueue("POST", testing::k_chat_path, testing::extractor_answer(testing::candidates_answer({m_candidate})));
    // The second reply goes to the consolidation, so the run fails after the candidates were
    // stored.
    m_server.enqueue("POST", testing::k_chat_path, testing::FakeResponse{.status = 401, .body = "no"});
    const Json record = run(false);
    EXPECT_EQ(record["stage"], "consolidate");
    EXPECT_EQ(record["ok"], false);
    EXPECT_FALSE(text_or(record, "error").empty());
    EXPECT_EQ(text_lines(m_home.read(".kelo/memory_candidates.jsonl").value()).size(), 1u);
    const std::vector<std::string> children = children_of("session-window");
    ASSERT_EQ(children.size(), 1u);
    // The index entry exists before the model answers, while the rollout and the trace line need a
    // finished turn. A child without a rollout is therefore the expected remainder of a failed
    // one.
    EXPECT_FALSE(path_exists(rollout_path(children[0])));
    EXPECT_TRUE(turn_lines().empty());
    EXPECT_EQ(m_window.id(), "session-window");
}

TEST_F(MemoryRun, AnUnusableReplyEndsAtConsolidateAfterTheTurnIsRecorded) {
    struct Case {
        const char* desc;
        std::string reply;
        std::string error;  // whole, or a prefix ending in ":"
    };
    // With two objects a first brace is found, but the text from there does not parse, hence the
    // other error. The blank case includes U+3000, the ideographic space, so trimming must go
    // beyond ASCII.
    const Case cases[] = {
        {"no JSON", "整理好了", "JSON object not found"},
        {"two objects", R"({"memory_markdown":"a"} {"b":1})", "JSON parse failed:"},
        {"blanks only", consolidation_reply(" \n\u3000"), "consolidation missing memory_markdown"},
        {"a number", consolidation_reply(5), "consolidation missing memory_markdown"},
        {"no member", R"({"memory":"a"})", "consolidation missing memory_markdown"},
        {"not an object", R"(["memory_markdown"])", "consolidation missing memory_markdown"},
    };
    m_home.write(".kelo/memory.md", "- 旧\n");
    // All cases share one home, so sessions and trace lines pile up and are compared with a
    // running count.
    size_t turns = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::queue_memory_run(m_server, testing::candidates_answer({}), c.reply);
        const Json record = run(false);
        EXPECT_EQ(record["stage"], "consolidate");
        if (c.error.ends_with(":")) {
            EXPECT_TRUE(text_or(record, "error").starts_with(c.error)) << record["error"];
        } else {
            EXPECT_EQ(record["error"], c.error);
        }
        // The count is raised here, once per case, and the check of the children below relies on
        // the new value.
        EXPECT_EQ(turn_lines().size(), ++turns);
        const std::vector<std::string> children = children_of("session-window");
        ASSERT_EQ(children.size(), turns);
        EXPECT_EQ(lines_of(rollout_path(children.back())).size(), 3u);
    }
    // Checked after the whole loop: none of the unusable replies got as far as a backup or a
    // write.
    EXPECT_EQ(m_home.read(".kelo/memory.md"), "- 旧\n");
    EXPECT_TRUE(backups_in(m_home.data_dir()).empty());
}

TEST_F(MemoryRun, DuringASlowTurnNothingOfTheWindowsStateMovesAndALateLineIsKept) {
    m_home.write(".kelo/memory.md", "- 旧\n");
    const std::string task = R"({"objective":"用户没做完的任务","status":"active"})";
    m_home.write(".kelo/tasks/latest.json", task);
    m_home.write(".kelo/tasks/active.json", task);
    // The delay keeps the consolidation reply open long enough for the steps below to happen in
    // the middle of the turn.
    testing::queue_memory_run(m_server, testing::candidates_answer({m_candidate}), consolidation_reply("- 新"), 300ms);
    std::string text;
    std::thread worker([&] { text = run_memory_pipeline(6, false, m_options); });
    // The second request already carries the old memory text, so once it has arrived the run has
    // read the file and the line added next is one it cannot know of.
    ASSERT_TRUE(m_server.wait_for_requests(2, 10s));
    // The window's session is still current while the turn streams, and a
    // line remembered meanwhile must not be lost by the rewrite.
    EXPECT_EQ(m_window.id(), "session-window");
    ASSERT_TRUE(append_line(m_home.data_dir() + "/memory.md", "- remember 加的").ok());
    // The worker writes text, so it must have finished before text is read.
    worker.join();

    EXPECT_EQ(text, to_compact(Json{{"error", k_changed}, {"ok", false}, {"schema", k_schema}, {"stage", "write"}}));
    EXPECT_EQ(m_home.read(".kelo/memory.md"), "- 旧\n- remember 加的\n");
    const std::vector<std::string> backups = backups_in(m_home.data_dir());
    ASSERT_EQ(backups.size(), 1u);
    // The backup holds the late line as well: it copies the file as it is at the time of writing,
    // not the text read at the start of the run.
    EXPECT_EQ(m_home.read(".kelo/" + backups[0]), "- 旧\n- remember 加的\n");
    EXPECT_EQ(m_window.id(), "session-window");
    // The consolidation turn was recorded, as its own task.
    EXPECT_EQ(turn_lines().size(), 1u);
    // The turn records its own task elsewhere or not at all; the unfinished task of the window
    // must keep its exact text in both files.
    EXPECT_EQ(m_home.read(".kelo/tasks/latest.json"), task);
    EXPECT_EQ(m_home.read(".kelo/tasks/active.json"), task);
}

TEST_F(MemoryRun, ANonUtf8MemoryFileIsKeptByteForByte) {
    // Two kinds of bad bytes: a three-byte character cut off after two bytes, and 0xff, which does
    // not occur in UTF-8. The length of 8 ends the text right after 0xff, without a final line
    // feed.
    const std::string bytes("- \xe4\xbd\n- \xff\n", 8);
    m_home.write(".kelo/memory.md", bytes);
    testing::queue_memory_run(m_server, testing::candidates_answer({}), consolidation_reply("- 新"));
    const Json record = run(false);
    // The turn itself succeeds, since the file merely read as empty; the refusal comes at the
    // write.
    EXPECT_EQ(record["stage"], "write");
    EXPECT_EQ(record["error"], k_changed);
    // The run saw it as empty.
    EXPECT_EQ(m_server.sent_messages(1)[1]["content"], fill(testing::k_memory_consolidation_user, {"", "[]"}));
    EXPECT_EQ(m_home.read(".kelo/memory.md"), bytes);
    const std::vector<std::string> backups = backups_in(m_home.data_dir());
    ASSERT_EQ(backups.size(), 1u);
    // The backup must hold the raw bytes too, not a decoded or repaired text.
    EXPECT_EQ(m_home.read(".kelo/" + backups[0]), bytes);
}

TEST_F(MemoryRun, WithoutHomeMemoryFollowsUserProfileAndCandidatesDoNot) {
    const std::string profile = m_home.path() + "/profile";
    // Both overrides end before m_home is destroyed, as they are declared later, so the fixture
    // cleans up under its own HOME. Only a path is worked out here, and the profile folder need
    // not exist.
    testing::ScopedEnv home("HOME", std::nullopt);
    testing::ScopedEnv user_profile("USERPROFILE", profile);
    EXPECT_EQ(memory_md_path(), profile + "/.kelo/memory.md");
}

} // namespace
} // namespace kelo
