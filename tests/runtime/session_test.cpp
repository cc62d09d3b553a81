/*
 * Runs the session store against real files in a temporary home: rollouts of JSON lines, the
 * shared index.json, its lock and its pending mark. Tests write through append_rollout,
 * update_index, create_session or fork, then look at the files themselves as well as at the
 * answers of read_index, list and the loaders, so both bytes and answers are pinned.
 * CurrentSession sits on top of the store and holds the id in use. Later tests damage the index,
 * race threads, kill a child process or use up a resource limit, and check which updates survive.
 */
#include "runtime/session.h"

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <functional>
#include <limits>
#include <set>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/record_failures.h"
#include "common/text.h"
#include "runtime/current_session.h"
#include "runtime/redact.h"
#include "support/date_window.h"
#include "support/chat_messages.h"
#include "support/json_lines.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using testing::lines_of;
using testing::message;

// Error texts are compared byte for byte. A reader's reason follows k_read_failed and
// k_corrupt_rollout, so these are matched as prefixes, while k_empty_session and k_fork_empty are
// the whole text.
constexpr std::string_view k_read_failed = "读取 session 失败:";
constexpr std::string_view k_corrupt_rollout = "session JSONL 损坏:";
constexpr std::string_view k_empty_session = "session 为空";
constexpr std::string_view k_make_folder_failed = "建 session 目录失败:";
constexpr std::string_view k_fork_empty = "fork 失败:源 session 为空";
constexpr std::string_view k_write_fork_failed = "写 fork session 失败:";

// Answers a copy, so an entry taken before an update does not show it and has to be asked for
// again. An index member that is no object makes value() throw when it is reached before the
// match; tests that plant such members pick entries by position instead.
std::optional<Json> entry_in(const kelo::SessionStore& store, std::string_view id) {
    const Json index = store.read_index();
    for (const Json& entry : index["sessions"]) {
        if (entry.value("id", "") == id) return entry;
    }
    return std::nullopt;
}

// With the error code overload a missing folder gives an empty list instead of an exception. The
// order of a directory iterator is unspecified, hence the sort before names are compared. Callers
// that compare a whole folder must count index.json and index.json.lock once the index has been
// written.
std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Searching backwards from position 0 can match at the start and nowhere else.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// A new index entry without its dates, which must both be the local time of
// the one write within the window.
Json undated(Json entry, const testing::DateWindow& window) {
    EXPECT_TRUE(window.holds(entry["created_at"]));
    EXPECT_EQ(entry["updated_at"], entry["created_at"]);
    // Just this copy loses its dates. What is left can be compared as one object, so a member
    // nobody expected fails the test as well.
    entry.erase("created_at");
    entry.erase("updated_at");
    return entry;
}

// The fixture hides the class it tests, which is why the store is spelled kelo::SessionStore
// throughout. The test framework builds a new fixture for each test, so no files or ids in use
// carry over from one to the next.
class SessionStore : public ::testing::Test {
protected:
    std::string sessions_dir() const { return m_home.data_dir() + "/sessions"; }
    std::optional<Json> index_entry(std::string_view id) const { return entry_in(m_store, id); }
    // The order of these members matters: the home must stand before the store is used and outlive
    // it, and m_session is initialised from m_store.
    testing::TempHome m_home;
    kelo::SessionStore m_store;
    CurrentSession m_session{m_store};
};

TEST_F(SessionStore, FirstAppendTakesTheWholeListAndLaterOnesOnlyTheTurn) {
    // Made ahead of the first write, so that the dates of the writes fall within it.
    const testing::DateWindow window;
    const MessageList first = {message("system", "rules for " + m_home.path() + "/work"), message("user", "hello\nworld"),
                               message("assistant", "hi")};
    // The last argument is the index of the turn's first message. No rollout exists yet, so the
    // system message before index 1 is written too, and the boundary flag goes to the user message
    // instead of the first line.
    m_store.append_rollout("s1", "turn-1", first, 1);

    std::vector<Json> records = lines_of(rollout_path("s1"));
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const Json expected = {
            {"message", redact_json(first[i])},
            {"role", first[i]["role"]},
            {"schema", "kelo.rollout.message.v1"},
            {"seq", i + 1},
            {"session_id", "s1"},
            {"turn_boundary", i == 1},
            {"turn_id", "turn-1"},
        };
        EXPECT_EQ(records[i], expected);
    }
    // The comparison above would accept whatever redact_json makes of the text; this one pins the
    // result, the home path shortened to a tilde.
    EXPECT_EQ(records[0]["message"]["content"], "rules for ~/work");
    // Parsing hides the layout, so the raw bytes are checked too: no blanks between members, and
    // keys in sorted order with the message first.
    const std::string raw = read_file(rollout_path("s1")).value();
    EXPECT_TRUE(starts_with(raw, "{\"message\":{\"content\":\"rules for ~/work\",\"role\":\"system\"},\"role\":")) << raw;

    Json entry = index_entry("s1").value();
    const Json created = entry["created_at"];
    // The prompt comes from the user message, not from the system message ahead of it, and its
    // line feed has become a blank.
    EXPECT_EQ(undated(entry, window), (Json{{"first_prompt", "hello world"},
                                            {"forked_from_turn_id", ""},
                                            {"id", "s1"},
                                            {"parent_session_id", ""},
                                            {"turns", 1}}));

    // Blank lines do not count towards the numbering.
    ASSERT_TRUE(append_line(rollout_path("s1"), "   ").ok());
    ASSERT_TRUE(append_line(rollout_path("s1"), "").ok());
    // The caller passes the whole conversation again. With five messages and a turn start of 3,
    // the messages at 3 and 4 are written; they get seq 4 and 5, although the two blank lines make
    // them the sixth and seventh lines of the file.
    MessageList second = first;
    second.push_back(message("user", "again"));
    second.push_back(message("assistant", "done"));
    m_store.append_rollout("s1", "turn-2", second, 3);

    records = lines_of(rollout_path("s1"));
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[3]["seq"], 4);
    EXPECT_EQ(records[3]["turn_boundary"], true);
    EXPECT_EQ(records[3]["turn_id"], "turn-2");
    EXPECT_EQ(records[3]["message"], second[3]);
    EXPECT_EQ(records[4]["seq"], 5);
    EXPECT_EQ(records[4]["turn_boundary"], false);
    entry = index_entry("s1").value();
    EXPECT_EQ(entry["turns"], 2);
    EXPECT_EQ(entry["first_prompt"], "hello world");
    // The update moves updated_at on, never back, and keeps created_at.
    EXPECT_EQ(entry["created_at"], created);
    // Both writes may fall within the same second, so equal dates have to pass; the texts are
    // compared as strings, where a later date must not sort first.
    EXPECT_TRUE(window.holds(entry["updated_at"]));
    EXPECT_GE(entry["updated_at"].get<std::string>(), created.get<std::string>());
}

TEST_F(SessionStore, TurnStartAtTheEnd) {
    const MessageList list = {message("system", "s"), message("user", "u")};
    // The list holds two messages. A start of 2 is its end and 7 lies past it, so the second and
    // third appends have nothing to write: the rollout stays at two lines and the turn count at 1,
    // and no index past the list is read.
    m_store.append_rollout("existing", "t1", list, 1);
    m_store.append_rollout("existing", "t2", list, 2);
    m_store.append_rollout("existing", "t3", list, 7);
    EXPECT_EQ(lines_of(rollout_path("existing")).size(), 2u);
    EXPECT_EQ(index_entry("existing").value()["turns"], 1);

    // A new rollout takes the whole list even then, with no turn boundary.
    m_store.append_rollout("fresh", "t1", list, 2);
    const std::vector<Json> records = lines_of(rollout_path("fresh"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["turn_boundary"], false);
    EXPECT_EQ(records[1]["turn_boundary"], false);
    // Counting goes by appends that wrote something, not by boundary flags: this rollout has no
    // flag set, yet one turn.
    EXPECT_EQ(index_entry("fresh").value()["turns"], 1);
}

// An append answers the session's parent as its entry names it: a child's
// given at its start, a fork's source, none for a session without one.
TEST_F(SessionStore, AnAppendAnswersTheParentOfItsEntry) {
    const MessageList list = {message("system", "s"), message("user", "u")};
    // Creating a session writes its index entry before any rollout exists, and the first append
    // then finds the parent there.
    const std::string child = m_store.create_session("session-parent");
    StoredTurn stored = m_store.append_rollout(child, "t1", list, 1);
    EXPECT_EQ(stored.session_id, child);
    EXPECT_EQ(stored.parent_session_id, "session-parent");
    // The entry keeps the parent it was made with.
    stored = m_store.append_rollout(child, "t2", list, 1);
    EXPECT_EQ(stored.parent_session_id, "session-parent");

    // The fork names the session it was copied from, not that session's own parent: the answer is
    // child and not session-parent.
    const std::string fork = m_store.fork(child, std::nullopt).value();
    stored = m_store.append_rollout(fork, "t3", list, 1);
    EXPECT_EQ(stored.session_id, fork);
    EXPECT_EQ(stored.parent_session_id, child);

    stored = m_store.append_rollout("orphan", "t1", list, 1);
    EXPECT_EQ(stored.session_id, "orphan");
    // No parent has two spellings here: an append answers an empty string, while parent_id answers
    // no value for the same entry.
    EXPECT_EQ(stored.parent_session_id, "");
    EXPECT_EQ(m_store.parent_id("orphan"), std::nullopt);
    EXPECT_EQ(m_store.parent_id(fork), child);
}

TEST_F(SessionStore, MessagesWithoutRoleOrNotObjects) {
    // An odd message is stored as it is instead of being dropped, with a null role beside it.
    // Dropping it would shift the numbers of those that follow.
    m_store.append_rollout("odd", "t", MessageList{Json{{"content", "x"}}, Json("loose"), message("user", "u")}, 2);
    const std::vector<Json> records = lines_of(rollout_path("odd"));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0]["role"].is_null());
    EXPECT_TRUE(records[1]["role"].is_null());
    EXPECT_EQ(records[1]["message"], "loose");
    EXPECT_EQ(records[2]["role"], "user");
}

TEST_F(SessionStore, EmptyIdOrEmptyListWritesNothing) {
    m_store.append_rollout("", "t", MessageList{message("user", "u")}, 0);
    m_store.append_rollout("s", "t", MessageList{}, 0);
    // Both calls return before any setup, so not even the folder is created.
    EXPECT_FALSE(path_exists(sessions_dir()));
}

TEST_F(SessionStore, IdsThatAreNoPlainNamesAreRefusedBeforeAnyFileIsTouched) {
    // What "../victim" and "a/b" would reach if they were used as file names.
    const std::string victim = R"({"message":{"role":"user","content":"leak"},"turn_id":"t"})" "\n";
    // These files make the refusals meaningful. If an id were used as a path, loading "../victim"
    // would succeed and give "leak"; without the files the load would fail anyway and prove
    // nothing.
    m_home.write(".kelo/victim.jsonl", victim);
    m_home.write(".kelo/sessions/a/b.jsonl", victim);
    m_home.write(".kelo/sessions/other.jsonl", victim);
    // The length is given for the id with a NUL inside, since a plain literal would end at "a".
    // Backslash and colon are refused as well as the slash, and so are names made of dots alone,
    // whereas the accepted names further down show that a leading dot or a non-ASCII character is
    // fine.
    const std::string bad_ids[] = {"", "../victim", "a/b", "..\\victim", "c:x", std::string("a\0b", 3), ".", "..", "..."};
    for (const std::string& id : bad_ids) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(is_plain_session_id(id));
        Result<MessageList> loaded = m_store.load_messages(id);
        ASSERT_FALSE(loaded.ok());
        EXPECT_TRUE(starts_with(loaded.error().text, k_read_failed)) << loaded.error().text;
        Result<std::string> forked = m_store.fork(id, std::nullopt);
        ASSERT_FALSE(forked.ok());
        EXPECT_TRUE(starts_with(forked.error().text, k_read_failed)) << forked.error().text;
        // These two calls are checked through what they leave behind: a new rollout, an index or a
        // lock file would show up in the folder listings below.
        m_store.append_rollout(id, "t", MessageList{message("user", "u")}, 0);
        m_store.update_index(id, "p", std::nullopt, std::nullopt, 1);
    }
    EXPECT_EQ(folder_entries(m_home.data_dir()), (std::vector<std::string>{"sessions", "victim.jsonl"}));
    EXPECT_EQ(folder_entries(sessions_dir()), (std::vector<std::string>{"a", "other.jsonl"}));
    EXPECT_EQ(folder_entries(sessions_dir() + "/a"), std::vector<std::string>{"b.jsonl"});
    EXPECT_EQ(m_home.read(".kelo/victim.jsonl"), victim);
    EXPECT_EQ(m_home.read(".kelo/sessions/a/b.jsonl"), victim);

    for (std::string_view id : {"session-1", ".hidden", "a.b", "会话"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(is_plain_session_id(id));
    }
}

TEST(SessionSummary, FirstPromptSummary) {
    struct Case {
        const char* desc;
        std::string text;
        std::string expected;
    };
    // The limit applies to the text kept, not to the result: 121 characters become the first 120
    // plus three dots, 123 in all, while exactly 120 stay untouched.
    const std::string a120(120, 'a');
    std::string chinese_121;
    // This character takes three bytes in UTF-8, so the text is 363 bytes long and the cut must
    // fall at byte 360. A limit in bytes would keep 40 characters.
    for (int i = 0; i < 121; ++i) chinese_121 += "字";
    const Case cases[] = {
        {"trimmed", "  hi \t", "hi"},
        {"Unicode white space trimmed", "\u3000hi\u3000", "hi"},
        {"line feeds become blanks, carriage returns stay", "a\nb\r\nc", "a b\r c"},
        {"120 characters whole", a120, a120},
        {"121 characters cut", a120 + "b", a120 + "..."},
        {"counted in characters", chinese_121, chinese_121.substr(0, 120 * 3) + "..."},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(summarize_first_prompt(c.text), c.expected);
    }
}

TEST_F(SessionStore, IndexUpdateKeepsWhatItDoesNotOwn) {
    const testing::DateWindow window;
    // The entries carry counts that are no natural numbers and prompts that are empty, set or not
    // a string. A text, a negative and a fraction count as 0, so one append makes them 1. A prompt
    // that is missing, empty or no string is filled in, and a set one stays.
    m_home.write(".kelo/sessions/index.json", R"({
  "extra": {"kept": true},
  "schema": "kelo.sessions.index.v1",
  "sessions": [
    {"id": "a", "turns": "x", "first_prompt": "", "created_at": "old", "parent_session_id": "p", "forked_from_turn_id": "f"},
    {"id": "b", "turns": -3, "first_prompt": "kept"},
    {"id": "c", "turns": 1.5},
    {"id": "d", "turns": 18446744073709551615, "first_prompt": 7},
    "not an entry"
  ]
})");
    for (const char* id : {"a", "b", "c", "d"}) {
        m_store.append_rollout(id, "t", MessageList{message("system", "s"), message("user", "new prompt")}, 1);
    }
    const Json index = m_store.read_index();
    EXPECT_EQ(index["extra"], (Json{{"kept", true}}));
    ASSERT_EQ(index["sessions"].size(), 5u);
    const Json& a = index["sessions"][0];
    EXPECT_EQ(a["turns"], 1);
    EXPECT_EQ(a["first_prompt"], "new prompt");
    EXPECT_EQ(a["created_at"], "old");
    EXPECT_EQ(a["parent_session_id"], "p");
    EXPECT_EQ(a["forked_from_turn_id"], "f");
    EXPECT_TRUE(window.holds(a["updated_at"]));
    EXPECT_EQ(index["sessions"][1]["turns"], 1);
    EXPECT_EQ(index["sessions"][1]["first_prompt"], "kept");
    EXPECT_EQ(index["sessions"][2]["turns"], 1);
    // This count is already the largest 64-bit value. It stays there, as adding one would wrap it
    // round to 0.
    EXPECT_EQ(index["sessions"][3]["turns"], std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(index["sessions"][3]["first_prompt"], "new prompt");
    // Members that are no entries keep their place and their value, so an update does not clear
    // away what it cannot interpret.
    EXPECT_EQ(index["sessions"][4], "not an entry");
    // Pretty-printed with two spaces.
    EXPECT_TRUE(starts_with(read_file(session_index_path()).value(), "{\n  \"extra\": {\n    \"kept\": true\n  },"));
}

TEST_F(SessionStore, LoadingMessages) {
    struct Case {
        const char* desc;
        std::optional<std::string> content;
        std::string error_prefix;
        bool error_is_whole = false;
    };
    // The line between damage and emptiness is whether something parsed. Text of which no line is
    // JSON is corrupt; lines that parse but have no message member, and blank lines, make an empty
    // session.
    const Case failures[] = {
        {"missing rollout", std::nullopt, std::string(k_read_failed)},
        {"no line parses", "{oops\n{\"message\":{\"role\":\"us\n", std::string(k_corrupt_rollout)},
        {"records without a message", "{\"seq\":1}\n[1]\n", std::string(k_empty_session), true},
        {"blank lines only", "\n  \n\r\n", std::string(k_empty_session), true},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.desc);
        // The loop variable is a reference into the array, so the difference of addresses is the
        // case's index, and each case has a rollout of its own.
        const std::string id = std::string("load-") + std::to_string(&c - failures);
        if (c.content) m_home.write(".kelo/sessions/" + id + ".jsonl", *c.content);
        Result<MessageList> loaded = m_store.load_messages(id);
        ASSERT_FALSE(loaded.ok());
        if (c.error_is_whole) {
            EXPECT_EQ(loaded.error().text, c.error_prefix);
        } else {
            EXPECT_TRUE(starts_with(loaded.error().text, c.error_prefix)) << loaded.error().text;
            EXPECT_GT(loaded.error().text.size(), c.error_prefix.size()) << "the reader's reason follows";
        }
    }

    // Lines a killed writer cut short (one through a character) are passed over wherever they stand.
    m_home.write(".kelo/sessions/good.jsonl",
                 "{\"message\":{\"role\":\"system\"}}\r\n\n{\"message\":{\"content\":\"\xe4\xbd\n{\"seq\":2}\n"
                 "{\"message\":null}\n{oops\n{\"message\":\"x\"}\n{\"message\":{\"role\":\"assis");
    Result<MessageList> loaded = m_store.load_messages("good");
    ASSERT_TRUE(loaded.ok()) << loaded.error().text;
    // A message member that is present counts even when it is null or a plain string, while
    // {"seq":2} has none and gives nothing. With the blank line and the three lines that do not
    // parse left out, three of the eight lines remain.
    EXPECT_EQ(*loaded, (MessageList{Json{{"role", "system"}}, Json(nullptr), Json("x")}));
}

class SessionFork : public SessionStore {
protected:
    // Four turns of one session, each appended as the turn loop does.
    void SetUp() override {
        MessageList list = {message("system", "sys")};
        for (int turn = 1; turn <= 4; ++turn) {
            // Taken before the turn's messages are added, so it points at the user message: 1, 3,
            // 5 and 7. The first append also writes the system line, which gives 3 + 2 + 2 + 2 = 9
            // records.
            const size_t start = list.size();
            list.push_back(message("user", "q" + std::to_string(turn)));
            list.push_back(message("assistant", "a" + std::to_string(turn)));
            m_store.append_rollout("source", "t" + std::to_string(turn), list, start);
        }
        m_source = lines_of(rollout_path("source"));
        ASSERT_EQ(m_source.size(), 9u);
    }
    // The source as read back from disk, against which copies are compared record by record.
    std::vector<Json> m_source;
};

TEST_F(SessionFork, CopiesThePrefixUpToTheTurnWithFreshNumbers) {
    struct Case {
        const char* desc;
        std::optional<std::string> until;
        size_t copied;
    };
    // The until turn is included. Turn t1 has three lines with the system line, and t2 adds two
    // more, so stopping there copies five. An id that does not occur is no error: the end of the
    // turn is never found and all nine lines are copied.
    const Case cases[] = {
        {"at the second turn", "t2", 5},
        {"at the first turn, system line included", "t1", 3},
        {"unknown turn copies everything", "nope", 9},
        {"no turn copies everything", std::nullopt, 9},
    };
    // Forking must not switch the conversation in use, so a recognisable id is set first and
    // checked after each fork.
    m_session.set("current-x");
    const testing::DateWindow window;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        Result<std::string> fork = m_store.fork("source", c.until);
        ASSERT_TRUE(fork.ok()) << fork.error().text;
        EXPECT_TRUE(starts_with(*fork, "session-"));
        const std::vector<Json> copied = lines_of(rollout_path(*fork));
        ASSERT_EQ(copied.size(), c.copied);
        for (size_t i = 0; i < copied.size(); ++i) {
            // Just the session id and the number change in a copy. Turn ids, boundary flags and
            // messages have to stay, since the expectation starts from the source record.
            Json expected = m_source[i];
            expected["session_id"] = *fork;
            expected["seq"] = i + 1;
            EXPECT_EQ(copied[i], expected) << i;
        }
        // The fork starts with no turns of its own, whatever it copied, and its prompt is found in
        // the copied lines. The requested turn id is recorded as given, even "nope", which matched
        // nothing.
        EXPECT_EQ(undated(index_entry(*fork).value_or(Json()), window),
                  (Json{{"first_prompt", "q1"},
                        {"forked_from_turn_id", c.until.value_or("")},
                        {"id", *fork},
                        {"parent_session_id", "source"},
                        {"turns", 0}}));
        EXPECT_EQ(m_session.id(), "current-x");
    }
}

TEST_F(SessionFork, LinesThatAreNoRecords) {
    const std::string t1 = R"({"message":{"content":"q1","role":"user"},"turn_id":"t1"})";
    const std::string t2 = R"({"message":{"content":"a2","role":"assistant"},"turn_id":"t2"})";
    const std::string t3 = R"({"message":{"content":"q3","role":"user"},"turn_id":"t3"})";
    struct Case {
        const char* desc;
        std::string content;
        std::optional<std::string> until;
        std::vector<std::string> copied_contents;
    };
    // A line can be valid JSON without being a record, such as 7 or null, and its effect depends
    // on where it stands. Before the until turn it is skipped; after a t2 record, null ends the
    // copy, so the second t2 record is left out. A line that does not parse ends nothing: in the
    // last case both t2 records are copied, and t3 is what stops it.
    const Case cases[] = {
        {"skipped before the until turn", t1 + "\n7\n" + t2 + "\n" + t3 + "\n", "t2", {"q1", "a2"}},
        {"after the until turn one ends the copy", t1 + "\n" + t2 + "\nnull\n" + t2 + "\n" + t3 + "\n", "t2",
         {"q1", "a2"}},
        {"skipped without an until turn", t1 + "\n[1]\n" + t3 + "\n", std::nullopt, {"q1", "q3"}},
        // A line that does not parse is as if it were not there, also past the until turn.
        {"cut lines are passed over", t1 + "\n{\"mess\n" + t2 + "\n{\"turn_id\":\"t2\n" + t2 + "\n" + t3 + "\n{\"x", "t2",
         {"q1", "a2", "a2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string source = "odd-" + std::to_string(&c - cases);
        m_home.write(".kelo/sessions/" + source + ".jsonl", c.content);
        Result<std::string> fork = m_store.fork(source, c.until);
        ASSERT_TRUE(fork.ok()) << fork.error().text;
        std::vector<std::string> copied;
        for (const Json& record : lines_of(rollout_path(*fork))) copied.push_back(record["message"]["content"]);
        EXPECT_EQ(copied, c.copied_contents);
    }
}

TEST_F(SessionFork, FailuresWriteNoSession) {
    m_home.write(".kelo/sessions/blank.jsonl", "\n \n");
    m_home.write(".kelo/sessions/broken.jsonl", "not json\n{\"turn_id\":\"t1\"\n");
    struct Case {
        const char* desc;
        const char* source;
        std::string error_prefix;
    };
    const Case cases[] = {
        {"missing source", "missing", std::string(k_read_failed)},
        {"nothing to copy", "blank", std::string(k_fork_empty)},
        {"corrupt line", "broken", std::string(k_corrupt_rollout)},
    };
    // Taken once the unusable sources are in place, so that any difference afterwards comes from
    // the failed forks.
    const std::vector<std::string> before = folder_entries(sessions_dir());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        Result<std::string> fork = m_store.fork(c.source, std::nullopt);
        ASSERT_FALSE(fork.ok());
        EXPECT_TRUE(starts_with(fork.error().text, c.error_prefix)) << fork.error().text;
    }
    EXPECT_EQ(m_store.fork("blank", std::nullopt).error().text, k_fork_empty);
    EXPECT_EQ(folder_entries(sessions_dir()), before);
    // The one entry is that of the source made in SetUp. The two files written by hand have none,
    // and a failed fork adds none.
    EXPECT_EQ(m_store.read_index()["sessions"].size(), 1u);
}

TEST_F(SessionStore, NewSessionsListInCreationOrder) {
    // Asking for the current id makes one up when there is none, but that alone puts nothing into
    // the index: the session list is still empty.
    Json listed = m_store.list(m_session.id());
    EXPECT_EQ(listed["schema"], "kelo.sessions.index.v1");
    EXPECT_EQ(listed["sessions"], Json::array());
    const std::string fresh = listed["active_session_id"];
    EXPECT_TRUE(starts_with(fresh, "session-"));
    EXPECT_EQ(m_session.id(), fresh);

    const std::string a = m_session.start_new();
    const std::string b = m_store.create_session("parent-x");
    // Creating a session does not make it the current one, so b is set by hand before the next
    // start.
    m_session.set(b);
    const std::string c = m_session.start_new();
    EXPECT_NE(a, b);
    listed = m_store.list(m_session.id());
    EXPECT_EQ(listed["active_session_id"], c);
    // The id made up at the beginning is not among them, because it was neither started nor
    // written to.
    ASSERT_EQ(listed["sessions"].size(), 3u);
    EXPECT_EQ(listed["sessions"][0]["id"], a);
    EXPECT_EQ(listed["sessions"][1]["id"], b);
    EXPECT_EQ(listed["sessions"][2]["id"], c);
    EXPECT_EQ(listed["sessions"][1]["parent_session_id"], "parent-x");
    EXPECT_EQ(listed["sessions"][1]["turns"], 0);
    EXPECT_EQ(listed["sessions"][1]["first_prompt"], "");
    EXPECT_EQ(m_store.parent_id(b), "parent-x");
    EXPECT_EQ(m_store.parent_id(a), std::nullopt);
    EXPECT_EQ(m_store.parent_id("unknown"), std::nullopt);
    // An entry comes first and the rollout with the first append, so a listed session may well
    // have no file.
    EXPECT_FALSE(path_exists(rollout_path(a)));

    std::vector<std::string> started;
    // Start events are recorded by start_new and create_session, in the order of the calls. An id
    // made up on demand or passed to set records none.
    for (const Json& event : lines_of(m_home.data_dir() + "/hooks.jsonl")) {
        EXPECT_EQ(event["lifecycle"], "session_start");
        started.push_back(event["payload"]["session_id"]);
    }
    EXPECT_EQ(started, (std::vector<std::string>{a, b, c}));

    m_session.set("x");
    EXPECT_EQ(m_session.id(), "x");
    // An empty id means that there is no current session. The next question makes a new one and
    // holds on to it, so that repeated calls agree.
    m_session.set("");
    const std::string remade = m_session.id();
    EXPECT_TRUE(starts_with(remade, "session-"));
    EXPECT_EQ(m_session.id(), remade);
}

TEST_F(SessionStore, CreatedSessionsLeaveTheCurrentOneAlone) {
    const std::string current = m_session.start_new();
    const std::string child = m_store.create_session(current);
    EXPECT_NE(child, current);
    EXPECT_TRUE(starts_with(child, "session-"));
    EXPECT_EQ(m_session.id(), current);
    EXPECT_EQ(m_store.parent_id(child), current);
    EXPECT_EQ(m_store.list(m_session.id())["active_session_id"], current);
    const std::vector<Json> events = lines_of(m_home.data_dir() + "/hooks.jsonl");
    // The first event belongs to the current session and the second to the child: one created for
    // a parent is announced like any other.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["lifecycle"], "session_start");
    EXPECT_EQ(events[1]["payload"]["session_id"], child);
    EXPECT_FALSE(path_exists(rollout_path(child)));
}

TEST_F(SessionStore, AnUnusableIndexIsKeptAsideBeforeTheRewrite) {
    struct Case {
        const char* desc;
        std::string content;
    };
    // Each text names an entry that cannot be recovered from a rollout, since there are none here.
    // Keeping the damaged bytes aside is what preserves it.
    const Case cases[] = {
        {"not JSON", "{\"sessions\": [{\"id\": \"precious\"}"},
        {"not an object", "[{\"id\": \"precious\"}]"},
        {"sessions not an array", "{\"sessions\": {\"id\": \"precious\"}}"},
    };
    const std::string elsewhere = m_home.path() + "/dotfiles/index.json";
    for (const bool linked : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.desc);
            SCOPED_TRACE(linked ? "the index a link to a file elsewhere" : "the index a file");
            // Without this, the file set aside by the previous case would be found again and the
            // count of one would fail.
            testing::remove_tree(sessions_dir());
            if (linked) {
                m_home.write("dotfiles/index.json", c.content);
                // In the linked case the content goes outside the sessions folder, so the folder
                // has to be made before a link can be placed in it.
                ASSERT_TRUE(create_directories(sessions_dir()).ok());
                ASSERT_EQ(::symlink(elsewhere.c_str(), (sessions_dir() + "/index.json").c_str()), 0);
            } else {
                m_home.write(".kelo/sessions/index.json", c.content);
            }
            const std::string id = m_session.start_new();
            const Json index = m_store.read_index();
            ASSERT_EQ(index["sessions"].size(), 1u);
            EXPECT_EQ(index["sessions"][0]["id"], id);
            std::vector<std::string> kept;
            for (const std::string& name : folder_entries(sessions_dir())) {
                if (starts_with(name, "index.json.bad-")) kept.push_back(name);
            }
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(read_file(sessions_dir() + "/" + kept[0]).value(), c.content);
            // The link stays, and what it leads to is the new index.
            struct stat info {};
            // Looks at the link itself, where stat would follow it. A new index renamed over the
            // path would turn the link into a plain file and leave the file it leads to with the
            // old content.
            ASSERT_EQ(::lstat((sessions_dir() + "/index.json").c_str(), &info), 0);
            EXPECT_EQ(S_ISLNK(info.st_mode), linked);
            if (linked) {
                EXPECT_TRUE(contains(read_file(elsewhere).value_or(""), id));
            }
        }
    }

    // A missing sessions member is no damage: it is added, the rest is kept.
    testing::remove_tree(sessions_dir());
    m_home.write(".kelo/sessions/index.json", "{\"note\": \"x\"}");
    const std::string id = m_session.start_new();
    // The whole object is compared, so this also shows that no schema member is added to an index
    // that had none.
    EXPECT_EQ(m_store.read_index(), (Json{{"note", "x"}, {"sessions", Json::array({index_entry(id).value()})}}));
    // Nothing but the index and its lock: no temporary file is left.
    EXPECT_EQ(folder_entries(sessions_dir()), (std::vector<std::string>{"index.json", "index.json.lock"}));
}

TEST_F(SessionStore, ConcurrentAppendsAndIndexUpdatesDoNotInterleave) {
    constexpr int k_threads = 4;
    constexpr int k_turns = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < k_turns; ++i) {
                // The threads share one rollout, so finding the last number, writing the lines and
                // counting the turn must not mix with another thread's append. Creating sessions
                // in the same loop makes a second kind of index update compete with it.
                m_store.append_rollout("shared", "turn-" + std::to_string(t) + "-" + std::to_string(i),
                                       MessageList{message("system", "s"), message("user", "u"), message("assistant", "a")},
                                       1);
                m_store.create_session();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    const std::vector<Json> records = lines_of(rollout_path("shared"));
    // The first append writes all three messages, every later one two.
    ASSERT_EQ(records.size(), static_cast<size_t>(3 + (k_threads * k_turns - 1) * 2));
    std::set<uint64_t> seqs;
    for (const Json& record : records) seqs.insert(record["seq"].get<uint64_t>());
    // There are as many different numbers as records and the highest equals their count, so no two
    // appends worked from the same last record.
    EXPECT_EQ(seqs.size(), records.size());
    EXPECT_EQ(*seqs.rbegin(), records.size());
    EXPECT_EQ(index_entry("shared").value()["turns"], k_threads * k_turns);
    // The 40 created sessions and the shared one. An update that wrote back an index read before
    // another's write would lose an entry.
    EXPECT_EQ(m_store.read_index()["sessions"].size(), static_cast<size_t>(k_threads * k_turns + 1));
}

TEST_F(SessionStore, AnAppendAfterACutLineLeavesEveryOtherRecordWhole) {
    m_store.append_rollout("cut", "turn-1", MessageList{message("system", "s"), message("user", "q1"), message("assistant", "a1")},
                   1);
    const std::string path = rollout_path("cut");
    // The last record of a writer killed mid-write, cut inside a character.
    const std::string whole = read_file(path).value();
    // The two bytes at the end begin a character of three. There is no line feed after them, so
    // the next write would continue on this very line.
    const std::string cut = "{\"message\":{\"content\":\"\xe5\x9b";
    ASSERT_TRUE(write_file_atomic(path, whole + cut).ok());

    m_store.append_rollout("cut", "turn-2",
                   MessageList{message("system", "s"), message("user", "q1"), message("assistant", "a1"),
                               message("user", "q2"), message("assistant", "a2")},
                   3);
    const std::string after = read_file(path).value();
    // The append closes the cut line with a line feed before its own records. Without it the first
    // new record would be glued to the remains and be unreadable too. The cut bytes themselves are
    // kept.
    EXPECT_EQ(after.substr(0, whole.size() + cut.size() + 1), whole + cut + "\n");
    Result<MessageList> loaded = m_store.load_messages("cut");
    ASSERT_TRUE(loaded.ok()) << loaded.error().text;
    std::vector<std::string> contents;
    for (const Json& loaded_message : *loaded) contents.push_back(loaded_message["content"]);
    EXPECT_EQ(contents, (std::vector<std::string>{"s", "q1", "a1", "q2", "a2"}));
    // Numbers go on from the last whole record, read from the end.
    const std::vector<std::string> lines = split(after, '\n');
    ASSERT_GE(lines.size(), 5u);
    // Entries 0 to 2 are whole, 3 is the cut line and 4 is the new question. It is the fifth line
    // but has number 4, because a line that does not parse is not counted.
    EXPECT_EQ(must(parse_json(lines[4]))["seq"], 4);
    EXPECT_EQ(index_entry("cut").value()["turns"], 2);
}

// Runs `script` with /bin/sh in a child process, its arguments as $1, $2, …
void run_shell(const std::string& script, std::vector<std::string> arguments) {
    // With -c the word after the script becomes $0, so the second "sh" is there to let the
    // arguments start at $1.
    std::vector<std::string> words = {"sh", "-c", script, "sh"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which therefore must not grow or change from
    // here until the child has been spawned.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A failed assertion leaves just this function, not the test that called it, so callers check
    // the result of the script themselves.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << script;
}

// A text that is not found fails the test but leaves the input unchanged, so that a caller goes on
// with something well defined.
std::string replaced_once(std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string listed_text(kelo::SessionStore& store, std::string_view active) {
    std::string text;
    store.append_list(text, active);
    return text;
}

TEST_F(SessionStore, AnIndexEditedByAnotherProcessBetweenTwoUpdatesIsSeen) {
    struct Case {
        const char* desc;
        const char* parent;
        // $1 the index, $2 the edited text.
        const char* script;
    };
    // Each script leaves one sign of a change. The rename keeps size and time, which leaves the
    // file's identity. The first rewrite keeps file and size and sets the time far back, so asking
    // whether the file is newer would miss it. The last changes the length and does not rely on
    // the time, which may be too coarse to differ.
    const Case cases[] = {
        {"replaced by a rename with the same size and modification time", "p",
         R"(cp "$2" "$1.new" && touch -r "$1" "$1.new" && mv "$1.new" "$1")"},
        {"rewritten in place with the same size", "p", R"(cat "$2" > "$1" && touch -d @1000000000 "$1")"},
        {"rewritten in place with another size", "pp", R"(cat "$2" > "$1")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::remove_tree(sessions_dir());
        m_store.update_index("first", std::nullopt, "q", std::nullopt, 0);
        // The second update works on what this process holds of the index.
        m_store.update_index("second", std::nullopt, "first", std::nullopt, 0);
        // Asking before the edit makes sure that the store has had every chance to hold the old
        // index.
        EXPECT_EQ(m_store.parent_id("second"), "first");
        const std::string before = read_file(session_index_path()).value();
        const std::string edited = replaced_once(before, R"("parent_session_id": "q")",
                                                 std::string(R"("parent_session_id": ")") + c.parent + "\"");
        const std::string edited_path = m_home.write("edited.json", edited);
        run_shell(c.script, {session_index_path(), edited_path});
        // Shows that the edit took place; otherwise the expectations below would blame the store
        // for a script that did nothing.
        ASSERT_EQ(read_file(session_index_path()).value(), edited);

        // A single lookup, the list and an update each have to notice the edit. The update matters
        // most: built on the old content, it would write the other process's change away.
        EXPECT_EQ(m_store.parent_id("first"), c.parent);
        EXPECT_EQ(must(parse_json(listed_text(m_store, m_session.id())))["sessions"][0]["parent_session_id"], c.parent);
        m_store.update_index("third", std::nullopt, std::nullopt, std::nullopt, 0);
        const Json index = m_store.read_index();
        ASSERT_EQ(index["sessions"].size(), 3u);
        EXPECT_EQ(index["sessions"][0]["parent_session_id"], c.parent);
        EXPECT_EQ(index["sessions"][2]["id"], "third");
    }
}

TEST_F(SessionStore, EveryLayoutOfAnIndexIsReadAndUpdatedAlike) {
    // The dates are empty because the results are compared with their dates blanked. The member
    // that is no object must come through in each layout, in its place.
    const Json index = {
        {"extra", {{"kept", Json::array({1, "two"})}}},
        {"schema", "kelo.sessions.index.v1"},
        {"sessions", Json::array({Json{{"created_at", ""}, {"first_prompt", ""}, {"forked_from_turn_id", ""},
                                       {"id", "a"}, {"parent_session_id", "root"}, {"turns", 4}, {"updated_at", ""}},
                                  "not an entry"})},
    };
    // The same index with two spaces, with none, with four, and written by hand with keys in
    // another order and line breaks inside an entry. Looking for text at expected places would go
    // wrong on some of them.
    const std::string layouts[] = {
        to_pretty(index),
        to_compact(index),
        index.dump(4),
        R"({"sessions": [{"turns": 4, "id": "a", "parent_session_id": "root", "created_at": "", "first_prompt": "",
            "forked_from_turn_id": "", "updated_at": ""}, "not an entry"], "schema": "kelo.sessions.index.v1",
            "extra": {"kept": [1, "two"]}})",
    };
    std::optional<std::string> first_result;
    // The dates are the seconds of each update; the rest must match byte for byte.
    const testing::DateWindow window;
    for (const std::string& layout : layouts) {
        SCOPED_TRACE(layout);
        testing::remove_tree(sessions_dir());
        m_home.write(".kelo/sessions/index.json", layout);
        // The list exists as appended text and as a JSON value. Both have to agree byte for byte,
        // before the updates as well as after them.
        EXPECT_EQ(listed_text(m_store, m_session.id()), to_compact(m_store.list(m_session.id())));
        EXPECT_EQ(m_store.parent_id("a"), "root");
        // The count goes from 4 to 5 here and to 6 with the last update. The prompt was empty and
        // is filled in once, so "later prompt" does not replace it.
        m_store.update_index("a", "prompt", std::nullopt, std::nullopt, 1);
        m_store.update_index("n", "n prompt", "a", "t", 0);
        m_store.update_index("a", "later prompt", std::nullopt, std::nullopt, 1);
        EXPECT_EQ(m_store.parent_id("n"), "a");
        EXPECT_EQ(listed_text(m_store, m_session.id()), to_compact(m_store.list(m_session.id())));
        const std::string result = window.blanked(read_file(session_index_path()).value());
        // The first layout's result is the measure for the others; at the end it is compared with
        // the expected text, which thereby covers them all.
        if (!first_result) first_result = result;
        EXPECT_EQ(result, *first_result);
    }
    Json expected = index;
    expected["sessions"][0]["first_prompt"] = "prompt";
    expected["sessions"][0]["turns"] = 6;
    expected["sessions"].push_back(Json{{"created_at", ""}, {"first_prompt", "n prompt"}, {"forked_from_turn_id", "t"},
                                        {"id", "n"}, {"parent_session_id", "a"}, {"turns", 0}, {"updated_at", ""}});
    EXPECT_EQ(first_result, to_pretty(expected));
}

// A file size limit makes the index write fail even for root.
class FileSizeLimit {
public:
    // Applies to the whole process, so whatever is written in its scope is limited too and the
    // scope should stay short. The hard limit is left as it was, because without privileges a soft
    // limit can be raised again only up to that.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // The signal for crossing the limit ends a process by default. Ignored, it leaves the
        // write to fail with an error that the store can handle.
        m_saved_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_saved_handler);
    }

private:
    rlimit m_saved{};
    sighandler_t m_saved_handler = SIG_DFL;
};

TEST_F(SessionStore, AFailedIndexWriteLosesOnlyItsOwnUpdate) {
    m_store.update_index("a", std::nullopt, std::nullopt, std::nullopt, 0);
    m_store.update_index("b", std::nullopt, std::nullopt, std::nullopt, 0);
    const std::string before = read_file(session_index_path()).value();
    {
        // The limit is the size of the present index, so what is there would fit while anything
        // longer does not.
        FileSizeLimit limit(before.size());
        m_store.update_index("lost", std::nullopt, std::nullopt, std::nullopt, 0);
        // The count goes from 0 to 1, which has the same length; it is the prompt that makes this
        // version too long to write.
        m_store.update_index("a", "lost prompt", std::nullopt, std::nullopt, 1);
    }
    EXPECT_EQ(read_file(session_index_path()).value(), before);
    // Nothing but the index and its lock: no temporary file is left.
    EXPECT_EQ(folder_entries(sessions_dir()), (std::vector<std::string>{"index.json", "index.json.lock"}));
    EXPECT_EQ(m_store.parent_id("lost"), std::nullopt);

    // An update after the limit is lifted shows that neither failed change was held in memory: it
    // would otherwise be written along with this one.
    m_store.update_index("kept", std::nullopt, "a", std::nullopt, 0);
    const Json index = m_store.read_index();
    std::vector<std::string> ids;
    for (const Json& entry : index["sessions"]) ids.push_back(entry["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "kept"}));
    EXPECT_EQ(index_entry("a").value()["turns"], 0);
    EXPECT_EQ(index_entry("a").value()["first_prompt"], "");
}

// The sessions session.list answers: id, first prompt and turns of each.
std::vector<std::tuple<std::string, std::string, uint64_t>> listed_sessions(kelo::SessionStore& store) {
    std::string reply;
    store.append_list(reply, "");
    const Json list = must(parse_json(reply));
    std::vector<std::tuple<std::string, std::string, uint64_t>> listed;
    for (const Json& entry : list["sessions"]) {
        listed.emplace_back(entry["id"], entry["first_prompt"], entry["turns"]);
    }
    return listed;
}

// One turn of its own in each session, as the window or a headless turn writes it.
void one_turn(kelo::SessionStore& store, std::string_view session_id, std::string_view prompt) {
    // The turn id is made from the session id, so a second call for one session repeats it. An
    // append still counts as a turn in the index, but recovery takes a run of one id as a single
    // turn; a second turn that has to survive a rebuild needs another id.
    store.append_rollout(session_id, std::string(session_id) + "-turn",
                   MessageList{message("system", "s"), message("user", std::string(prompt)), message("assistant", "a")}, 1);
}

TEST_F(SessionStore, ADamagedOrMissingIndexIsMadeAgainFromTheRollouts) {
    struct Case {
        const char* desc;
        std::optional<std::string> index;
    };
    const Case cases[] = {
        {"cut short", "{\n  \"schema\": \"kelo.sessions.index.v1\",\n  \"sessions\": [\n    {\n      \"created_at\": \"\","},
        {"not an object", "[]"},
        {"sessions not an array", "{\"sessions\": 3}"},
        {"missing", std::nullopt},
    };
    using Listed = std::vector<std::tuple<std::string, std::string, uint64_t>>;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::remove_tree(sessions_dir());
        one_turn(m_store, "session-100", "the first\nof two");
        // An id of its own makes these lines a second run, so that recounting from the rollout
        // gives the 2 expected below.
        m_store.append_rollout("session-100", "second-turn",
                       MessageList{message("system", "s"), message("user", "the first\nof two"), message("assistant", "a"),
                                   message("user", "again"), message("assistant", "b")},
                       3);
        one_turn(m_store, "session-20", "会话 \"quoted\"");
        one_turn(m_store, "session-3", "third");
        // Without a single record there is nothing to recover, so this file must not turn up as a
        // session.
        m_home.write(".kelo/sessions/session-9.jsonl", "not a record\n");
        (void)std::remove(session_index_path().c_str());
        if (c.index) m_home.write(".kelo/sessions/index.json", *c.index);

        // Shorter ids were made earlier: the clock's order.
        const Listed expected = {{"session-3", "third", 1}, {"session-20", "会话 \"quoted\"", 1},
                                 {"session-100", "the first of two", 2}};
        EXPECT_EQ(listed_sessions(m_store), expected);
        EXPECT_EQ(m_store.list(m_session.id())["sessions"].size(), 3u);
        std::vector<std::string> kept;
        for (const std::string& name : folder_entries(sessions_dir())) {
            if (starts_with(name, "index.json.bad-")) kept.push_back(name);
        }
        // A damaged index is set aside before it is replaced, and for a missing one there is
        // nothing to keep. Two reads came before this check, so it also shows that the repair
        // happens once.
        ASSERT_EQ(kept.size(), c.index ? 1u : 0u);
        if (c.index) {
            EXPECT_EQ(read_file(sessions_dir() + "/" + kept[0]).value(), *c.index);
        }
        const Json entry = index_entry("session-100").value();
        // A rollout made by plain appends names no parent and no fork point, so those members come
        // back empty, and one date serves for both created and updated.
        EXPECT_EQ(entry["parent_session_id"], "");
        EXPECT_EQ(entry["forked_from_turn_id"], "");
        EXPECT_EQ(entry["updated_at"], entry["created_at"]);

        // Damaged again, then a turn of a new session: nothing is lost either.
        m_home.write(".kelo/sessions/index.json", c.index.value_or("{"));
        one_turn(m_store, "session-400", "new");
        Listed more = expected;
        more.emplace_back("session-400", "new", 1);
        EXPECT_EQ(listed_sessions(m_store), more);
    }
}

// The child appends, then is ended by SIGXFSZ in the middle of rewriting the
// index: a real process killed between the two writes.
pid_t turn_killed_before_its_index_update(kelo::SessionStore& store, std::string_view session_id, rlim_t limit) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        // A file may grow to the limit and no further. The caller passes the size of the present
        // index: the short rollout fits, but the index with one more entry does not, and the
        // default action of the signal ends the child there.
        const rlimit bytes{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &bytes);
        one_turn(store, session_id, "killed turn");
        ::_exit(0);
    }
    // Just the parent gets here. A child that outlives its turn leaves with status 0, which the
    // caller's check for the signal then reports.
    return child;
}

TEST_F(SessionStore, ASessionWhoseWriterWasKilledBeforeItsIndexUpdateIsListed) {
    struct Case {
        const char* desc;
        std::function<void()> next;
    };
    // The three ways by which the store comes back to the index after the crash. Each has to pick
    // up the lost session on its own, without help from the other two.
    const Case cases[] = {
        {"by the next list", [] {}},
        {"by the next update", [this] { m_store.update_index("other", std::nullopt, std::nullopt, std::nullopt, 0); }},
        {"by the next turn", [this] { one_turn(m_store, "other", "other prompt"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::remove_tree(sessions_dir());
        // Four sessions make the index long enough for the limit taken from its size to leave room
        // for the three lines of the killed turn.
        for (int i = 0; i < 4; ++i) one_turn(m_store, "session-" + std::to_string(i), "before");
        const std::string before = read_file(session_index_path()).value();

        const pid_t child = turn_killed_before_its_index_update(m_store, "session-killed", before.size());
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        // Together with the next check this fixes the state under test: the rollout is complete,
        // while the index is still the old one, unharmed by the interrupted write.
        ASSERT_EQ(read_file(session_index_path()).value(), before);
        ASSERT_EQ(lines_of(rollout_path("session-killed")).size(), 3u);

        c.next();
        bool found = false;
        for (const auto& [id, prompt, turns] : listed_sessions(m_store)) {
            if (id != "session-killed") continue;
            found = true;
            EXPECT_EQ(prompt, "killed turn");
            EXPECT_EQ(turns, 1u);
        }
        EXPECT_TRUE(found);
        // Four sessions from before and the killed one make five; the cases whose next step writes
        // a session named other have six. The description is compared as a string, since comparing
        // two literals would compare addresses.
        EXPECT_EQ(m_store.read_index()["sessions"].size(), c.desc == std::string("by the next list") ? 5u : 6u);
        // The next turn of it counts on from there.
        one_turn(m_store, "session-killed", "killed turn");
        // Recovery found one turn and this append adds one. A session recovered with no turns
        // would end at 1.
        EXPECT_EQ(index_entry("session-killed").value()["turns"], 2);
    }
}

// What the installed record sink was told, for the tests of one process.
class ToldRecords {
public:
    // Installed when all members are ready and taken out before they are destroyed, since the sink
    // calls back into this object. Removal leaves no sink at all instead of an earlier one, so two
    // of these must not overlap.
    ToldRecords() { install_record_failures(&m_sink); }
    ~ToldRecords() { install_record_failures(nullptr); }
    // Answers a copy made under the lock, so a failure reported meanwhile cannot disturb a caller
    // that is reading it.
    std::vector<RecordFailure> told() const {
        std::lock_guard lock(m_mutex);
        return m_told;
    }

private:
    // Declared before the sink, whose callback uses both the mutex and the list. Mutable because
    // reading the list from a const method takes the lock as well.
    mutable std::mutex m_mutex;
    std::vector<RecordFailure> m_told;
    RecordFailures m_sink{[this](const RecordFailure& failure) {
        std::lock_guard lock(m_mutex);
        m_told.push_back(failure);
    }};
};

// Leaves the process one descriptor for one scope: the lock a writer takes
// gets it, and the file it opens next finds none (EMFILE).
class OneDescriptorLeft {
public:
    OneDescriptorLeft() {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        // A process may be allowed a very large number of descriptors; 256 at most keeps the
        // filling loop short. The soft limit alone is lowered, so it can be raised again
        // afterwards.
        lowered.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 256);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) m_taken.push_back(fd);
        // Confirms that the loop ended because this process ran out, and not because the device
        // could not be opened for some other reason.
        EXPECT_EQ(errno, EMFILE);
        ::close(m_taken.back());
        // Forgotten as well as closed: its number will be given to the next file opened, and the
        // destructor must not close that one.
        m_taken.pop_back();
    }
    ~OneDescriptorLeft() {
        for (int fd : m_taken) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    rlimit m_saved{};
    std::vector<int> m_taken;
};

// An index that is there but cannot be read is no damage: the update fails
// and is told, and no file changes (a rebuild from the rollouts would lose
// the fork's link to its parent).
TEST_F(SessionStore, AnIndexThatCannotBeReadFailsTheUpdateAndIsTold) {
    enum class Fault { Folder, NoDescriptor, PastTheCap };
    struct Case {
        const char* desc;
        Fault fault;
        std::string error;
        // The new session's pending mark could be written: it is listed once
        // the index can be read again.
        bool marked;
    };
    // The mark is a file too, so it cannot be written when no descriptor is left, and that session
    // is lost from the index. With a folder in the way or an index that is too large, the index
    // alone is affected and the mark succeeds.
    const Case cases[] = {
        {"a folder in its place", Fault::Folder, "Is a directory", true},
        {"no descriptor left", Fault::NoDescriptor, "Too many open files", false},
        {"past the cap", Fault::PastTheCap, "file too large", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::remove_tree(sessions_dir());
        one_turn(m_store, "session-1", "source");
        // The fork is here for its parent link, which stands in the index and would be lost in a
        // rebuild. Finding it at the end proves that no rebuild took place.
        const Result<std::string> fork = m_store.fork("session-1", std::nullopt);
        ASSERT_TRUE(fork.ok()) << fork.error().text;
        const std::string index = read_file(session_index_path()).value();
        const std::string aside = sessions_dir() + "/index.json.kept";
        ASSERT_EQ(::rename(session_index_path().c_str(), aside.c_str()), 0);
        // With the index gone, nothing of it is answered from memory.
        EXPECT_EQ(m_store.parent_id(*fork), std::nullopt);
        if (c.fault == Fault::Folder) {
            ASSERT_TRUE(create_directories(session_index_path()).ok());
        }
        if (c.fault == Fault::NoDescriptor) {
            ASSERT_EQ(::rename(aside.c_str(), session_index_path().c_str()), 0);
        }
        if (c.fault == Fault::PastTheCap) {
            ASSERT_EQ(::rename(aside.c_str(), session_index_path().c_str()), 0);
            // Stretches the file to one byte past the limit without writing that many bytes. The
            // beginning is still the old index, so it is the size alone that stops the read.
            ASSERT_EQ(::truncate(session_index_path().c_str(), k_session_file_byte_limit + 1), 0);
        }
        const std::vector<std::string> before = folder_entries(sessions_dir());
        // Taken to show afterwards that the thing at the index path was neither replaced nor
        // rewritten by the failed update.
        const std::optional<FileIdentity> identity = file_identity(session_index_path());

        const ToldRecords records;
        std::string lost;
        {
            // Optional, so that the limit is in force for one case and not for the others. The
            // block ends before the folder is listed, as that needs a descriptor itself.
            std::optional<OneDescriptorLeft> descriptors;
            if (c.fault == Fault::NoDescriptor) descriptors.emplace();
            lost = m_session.start_new();
        }
        std::vector<std::string> after = folder_entries(sessions_dir());
        // Takes the mark out of the listing and counts it in one step, so that the rest can be
        // compared with the state before.
        EXPECT_EQ(std::erase(after, "index.pending"), c.marked ? 1u : 0u);
        EXPECT_EQ(after, before);
        EXPECT_EQ(file_identity(session_index_path()), identity);
        const std::vector<RecordFailure> told = records.told();
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told[0].file, RecordFile::SessionIndex);
        EXPECT_EQ(told[0].path, session_index_path());
        // The read failed, not the lock or the write.
        EXPECT_EQ(told[0].error.rfind("read: " + session_index_path() + ": ", 0), 0u) << told[0].error;
        EXPECT_NE(told[0].error.find(c.error), std::string::npos) << told[0].error;

        // With the index readable again, nothing of it was lost.
        testing::remove_tree(session_index_path());
        // The folder case still has the original under its other name. In the other two that file
        // was moved back, and one of them stretched it, so the saved bytes are written anew.
        if (c.fault == Fault::Folder) {
            ASSERT_EQ(::rename(aside.c_str(), session_index_path().c_str()), 0);
        }
        if (c.fault != Fault::Folder) {
            ASSERT_TRUE(write_file_atomic(session_index_path(), index).ok());
        }
        // An ordinary turn is enough to take in the mark: the session started during the fault
        // appears in the index and the mark is removed. Where no mark could be written the session
        // stays unknown.
        one_turn(m_store, "session-2", "after");
        EXPECT_EQ(m_store.parent_id(*fork), "session-1");
        EXPECT_EQ(index_entry(*fork).value()["parent_session_id"], "session-1");
        EXPECT_EQ(index_entry(lost).has_value(), c.marked);
        EXPECT_FALSE(path_exists(sessions_dir() + "/index.pending"));
    }
}

// A turn cut off after its calls (a full disk, an older edition) left an
// assistant message whose calls have no answers; no provider takes that.
TEST_F(SessionStore, LoadingLeavesOutCallsThatWereNeverAnswered) {
    const MessageList stored = {
        message("system", "s"),
        message("user", "first"),
        testing::assistant_with_calls("", {testing::tool_call("c1", "list_dir", "{}"), testing::tool_call("c2", "list_dir", "{}")}),
        testing::tool_message("c1", "one"),
        testing::tool_message("c2", "two"),
        message("assistant", "done"),
        message("user", "second"),
        testing::assistant_with_calls("", {testing::tool_call("c3", "list_dir", "{}"), testing::tool_call("c4", "list_dir", "{}")}),
        testing::tool_message("c3", "three"),
    };
    // A new rollout takes the whole list, so all nine messages are stored whatever the turn start
    // says.
    m_store.append_rollout("cut", "turn-1", stored, 1);
    ASSERT_TRUE(append_line(rollout_path("cut"), "{\"message\":{\"content\":\"fou").ok());
    // The message at index 7 calls c3 and c4, but c4 has no answer. It is left out together with
    // the answer to c3, which would otherwise refer to a call that is not there. The earlier pair
    // c1 and c2 is complete and stays, which makes seven.
    MessageList expected(stored.begin(), stored.begin() + 7);
    // Both loaders must agree, and neither may trip over the cut line at the end.
    EXPECT_EQ(m_store.load_messages("cut").value(), expected);
    EXPECT_EQ(m_store.load_history("cut").value(), expected);
}

TEST_F(SessionStore, AHistoryIsReadLineByLineAndTrimmed) {
    MessageList list = {message("system", "s")};
    for (int turn = 0; turn < 40; ++turn) {
        // Measured before the two messages are added, so each append writes its own turn; the
        // first takes the system message as well, for 81 records in all.
        const size_t start = list.size();
        list.push_back(message("user", "q" + std::to_string(turn)));
        list.push_back(message("assistant", "a" + std::to_string(turn)));
        m_store.append_rollout("long", "turn-" + std::to_string(turn), list, start);
    }
    const MessageList whole = m_store.load_messages("long").value();
    ASSERT_EQ(whole.size(), list.size());
    // Reading line by line is a shortcut and must not change the outcome: it has to equal loading
    // everything and trimming afterwards.
    EXPECT_EQ(m_store.load_history("long").value(), trim_history(whole));
    EXPECT_EQ(m_store.load_history("missing").error().text.rfind(k_read_failed, 0), 0u);
}

// The next line's `seq` goes on from the last whole record, read from the
// rollout's end; the rest of the file is never read.
TEST_F(SessionStore, SeqGoesOnFromTheLastRecord) {
    const std::string record = to_compact(Json{{"message", {{"content", "x"}, {"role", "user"}}}, {"seq", 7}});
    // The record is over 100000 bytes long, so a first read of a small piece at the end finds no
    // line start, and the search has to go further back.
    const std::string long_record =
        to_compact(Json{{"message", {{"content", std::string(100000, 'y')}, {"role", "user"}}}, {"seq", 9}});
    struct Case {
        const char* desc;
        std::string content;
        uint64_t next;
    };
    // The number follows the last record that parses, so 7 leads to 8 even when blank or cut lines
    // come after it. If the records have no numbers, their lines are counted instead: three with a
    // message and one blank give 4.
    const Case cases[] = {
        {"a whole last line", record + "\n", 8},
        {"a line cut by a kill after it", record + "\n{\"message\":{\"con", 8},
        {"blank lines after it", record + "\n\n  \r\n", 8},
        {"a last record longer than the first look", record + "\n" + long_record + "\n", 10},
        {"records without seq: their lines are counted", "{\"message\":1}\n{\"message\":2}\n\n{\"message\":3}\n", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        m_home.write(".kelo/sessions/seq.jsonl", c.content);
        // The rollout exists and the turn starts at 1, so a single line is added, the one for the
        // answer.
        m_store.append_rollout("seq", "t", MessageList{message("user", "q"), message("assistant", "a")}, 1);
        const std::vector<std::string> lines = split(read_file(rollout_path("seq")).value(), '\n');
        ASSERT_GE(lines.size(), 2u);
        // The text ends with a line feed, so the last piece of the split is empty and the new line
        // is the one before it.
        EXPECT_EQ(must(parse_json(lines[lines.size() - 2]))["seq"], c.next);
    }
}

// Two processes whose clocks gave the same reading made the same id: the
// one that writes second moves to a free id, and its conversation follows it.
TEST_F(SessionStore, AnIdAnotherSessionHasOnDiskIsNeverTaken) {
    struct Case {
        const char* desc;
        std::function<void(const std::string& id)> other;
    };
    // An id can be taken in two ways, by a rollout or by an entry alone. Looking at just one of
    // these places would let two conversations run together.
    const Case cases[] = {
        {"its rollout", [this](const std::string& id) {
             m_home.write(".kelo/sessions/" + id + ".jsonl",
                          to_compact(Json{{"message", message("user", "theirs")}, {"seq", 1}, {"session_id", id}}) + "\n");
         }},
        {"its index entry, before any rollout",
         [this](const std::string& id) { m_store.update_index(id, std::nullopt, std::nullopt, std::nullopt, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::remove_tree(sessions_dir());
        // Clears the current id, so that the next question makes up a new one that has no file or
        // entry yet. The other session then claims it before the first append.
        m_session.set("");
        const std::string made = m_session.id();
        c.other(made);
        // No value stands for a rollout that does not exist. In the second case the other session
        // has just an entry, and the comparison further down requires that its rollout is still
        // missing after our append.
        const std::optional<std::string> theirs = read_file(rollout_path(made)).ok()
                                                      ? std::optional(read_file(rollout_path(made)).value())
                                                      : std::nullopt;
        const std::string stored =
            m_store.append_rollout(made, "turn-1", MessageList{message("system", "s"), message("user", "mine")}, 1).session_id;
        EXPECT_NE(stored, made);
        // The append answers the id it really used, and the current session learns of the move
        // through this call. Without it the next turn would go to the other session's id.
        m_session.stored(made, stored);
        EXPECT_EQ(m_session.id(), stored);
        EXPECT_EQ(read_file(rollout_path(made)).ok() ? std::optional(read_file(rollout_path(made)).value()) : std::nullopt,
                  theirs);
        const MessageList mine = m_store.load_messages(stored).value();
        // The end of the list is our own prompt, and the entry's first prompt below is ours too:
        // rollout and index moved together.
        EXPECT_EQ(mine.back()["content"], "mine");
        EXPECT_EQ(index_entry(stored).value()["first_prompt"], "mine");
        // The session is its own from now on.
        EXPECT_EQ(m_store
                      .append_rollout(stored, "turn-2",
                                      MessageList{message("system", "s"), message("user", "mine"), message("user", "again")}, 2)
                      .session_id,
                  stored);
    }
}

TEST(SessionPaths, FollowHomeAlone) {
    testing::TempHome home;
    EXPECT_EQ(rollout_path("s"), home.path() + "/.kelo/sessions/s.jsonl");
    EXPECT_EQ(session_index_path(), home.path() + "/.kelo/sessions/index.json");
    // This variable is offered as a tempting second choice. With HOME unset the paths start at the
    // root instead, so there is no fallback to it.
    testing::ScopedEnv user_profile("USERPROFILE", home.path());
    testing::ScopedEnv unset("HOME", std::nullopt);
    EXPECT_EQ(rollout_path("s"), "/.kelo/sessions/s.jsonl");
    EXPECT_EQ(session_index_path(), "/.kelo/sessions/index.json");
}

} // namespace
} // namespace kelo
