// Checks of what the memory run shows its extractor and keeps of the answer:
// the session choice over a real session index, the lenient JSON parse, the
// candidate records and the candidates file, in a temporary HOME.
#include "agent/memory_candidates.h"

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/date_window.h"
#include "support/json_lines.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using testing::lines_of;
using testing::remove_tree;

const std::string k_not_found = "JSON object not found";
const std::string k_end_not_found = "JSON object end not found";
// Ends in a colon because the parser's own detail follows. The test below uses that colon to tell
// a prefix from a whole message.
const std::string k_parse_failed = "JSON parse failed:";
const std::string k_missing_candidates = "memory extraction missing candidates";

TEST(MemoryLenientParse, FindsTheValueOrSaysWhyNot) {
    struct Case {
        const char* desc;
        std::string text;
        Json value;          // expected when `error` is empty
        std::string error;   // the whole error, or a prefix ending in ":"
    };
    const Json object = {{"a", 1}};
    // When the reply is not JSON as a whole, the part from the first opening brace to the last
    // closing one is parsed. In "前言 {\"a\":1} 后记 }" that part is {"a":1} 后记 }, which fails, and
    // two objects in a row fail the same way. In "} 然后 {" the last closing brace lies before the
    // first opening one, so no end is found. A bare array or number passes because the whole text
    // is already valid JSON.
    const Case cases[] = {
        {"a bare object", R"({"a":1})", object, ""},
        {"white space around, U+3000 too", "\u3000 \n{\"a\":1}\t\n", object, ""},
        {"a fenced code block", "```json\n{\"a\":1}\n```", object, ""},
        {"prose before and after", "好的,结果如下:{\"a\":1} 以上。", object, ""},
        {"a bare array is a value too", "[1,2]", Json::array({1, 2}), ""},
        {"a bare number", " 42 ", 42, ""},
        {"an empty reply", "", nullptr, k_not_found},
        {"a blank reply", " \n\t", nullptr, k_not_found},
        {"prose without a brace", "没有可记的内容", nullptr, k_not_found},
        {"an opening brace and no end", "结果 {\"a\":1", nullptr, k_end_not_found},
        {"the only closing brace before the first opening one", "} 然后 {", nullptr, k_end_not_found},
        {"two objects in a row", R"({"a":1} {"b":2})", nullptr, k_parse_failed},
        {"a brace in the prose after the object counts", "前言 {\"a\":1} 后记 }", nullptr, k_parse_failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        Result<Json> parsed = parse_json_object_lenient(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed.ok()) << parsed.error().text;
            EXPECT_EQ(*parsed, c.value);
        } else if (c.error.ends_with(":")) {
            ASSERT_FALSE(parsed.ok());
            EXPECT_TRUE(parsed.error().text.starts_with(c.error)) << parsed.error().text;
            // The message must be longer than its prefix, so the reason for the failure is really
            // in it.
            EXPECT_GT(parsed.error().text.size(), c.error.size());
        } else {
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error().text, c.error);
        }
    }
}

class MemoryCandidates : public ::testing::Test {
protected:
    // An index of {id, updated_at} entries (a null date leaves the member out)
    // and a one-message rollout for each id in `stored`.
    void write_sessions(const std::vector<std::pair<Json, Json>>& entries, const std::vector<std::string>& stored) {
        // The index and the rollout files are written independently, so a test can list a session
        // whose file is absent or store a file that no entry names.
        Json sessions = Json::array();
        for (const auto& [id, updated_at] : entries) {
            Json entry = {{"id", id}};
            if (!updated_at.is_null()) entry["updated_at"] = updated_at;
            sessions.push_back(entry);
        }
        m_home.write(".kelo/sessions/index.json",
                     to_compact(Json{{"schema", "kelo.sessions.index.v1"}, {"sessions", sessions}}));
        for (const std::string& id : stored) {
            const Json line = {{"message", {{"content", "来自 " + id}, {"role", "user"}}}};
            m_home.write(".kelo/sessions/" + id + ".jsonl", to_compact(line) + "\n");
        }
    }

    // Reduces the sessions to their ids in the order returned, which lets a row compare choice and
    // order in one step. An id that is not text would throw here.
    static std::vector<std::string> ids_of(const std::vector<Json>& sessions) {
        std::vector<std::string> ids;
        for (const Json& session : sessions) ids.push_back(session["session_id"].get<std::string>());
        return ids;
    }

    // Declared before the store, so the temporary HOME is in place when the store is built and is
    // removed only after the store is gone.
    testing::TempHome m_home;
    SessionStore m_store;
};

// Entries are ordered by date text, greatest first, with ties in reverse index order. The limit is
// then applied to entries, not to sessions that load. With limit 3 and dates 1 to 4, the walk
// takes d, c and b. Their files are absent, so the result is empty, although a, the fourth, would
// have loaded.
TEST_F(MemoryCandidates, SessionsComeGreatestDateFirstAndEveryEntryTakenCounts) {
    struct Case {
        const char* desc;
        std::vector<std::pair<Json, Json>> index;
        std::vector<std::string> stored;
        uint64_t limit;
        std::vector<std::string> expected;
    };
    // Holds four ids despite its name. Rows that index fewer of them leave stored files without an
    // entry, and those must not turn up in the result.
    const std::vector<std::string> abc = {"a", "b", "c", "d"};
    // Some orders worked out: "2024-05-01" beats its prefix "2024-05", and the two equal dates put
    // d before a. The first byte of é is 0xC3, above z (0x7A) and Z (0x5A). A missing date, the
    // number 5 and "" tie as empty, hence d, c, b. The numeric id 7 has the greatest date and uses
    // up one of two places, which leaves only c.
    const Case cases[] = {
        {"no dates: the reverse of the index order",
         {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}, abc, 6, {"d", "c", "b", "a"}},
        {"the limit cuts the walk", {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}, abc, 2, {"d", "c"}},
        {"a limit of 0 takes nothing", {{"a", ""}, {"b", ""}}, abc, 0, {}},
        {"byte order of the texts, a prefix first",
         {{"a", "2024-05"}, {"b", "2024-05-01"}, {"c", "2024-04-30"}, {"d", "2024-05"}}, abc, 6, {"b", "d", "a", "c"}},
        {"bytes, not characters: a lead byte above ASCII sorts last",
         {{"a", "\u00e9"}, {"b", "z"}, {"c", "Z"}}, abc, 6, {"a", "b", "c"}},
        {"a missing or non-text date counts as empty",
         {{"a", "1"}, {"b", nullptr}, {"c", 5}, {"d", ""}}, abc, 6, {"a", "d", "c", "b"}},
        {"entries that fail to load still count toward the limit",
         {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}, {"a"}, 3, {}},
        {"an id that is no text counts and yields nothing",
         {{"a", "1"}, {7, "9"}, {"c", "3"}}, abc, 2, {"c"}},
        {"local date texts: the latest first, undated entries of old last",
         {{"a", "2026-01-01 09:05:00"}, {"b", ""}, {"c", "2026-01-01 10:00:00"}, {"d", "2025-12-31 23:59:59"}}, abc, 6,
         {"c", "a", "d", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // The rows share one HOME. Without this, rollout files of an earlier row would let entries
        // load that a later row expects to fail.
        remove_tree(m_home.data_dir());
        write_sessions(c.index, c.stored);
        EXPECT_EQ(ids_of(recent_rollout_sessions(m_store, c.limit)), c.expected);
    }
}

TEST_F(MemoryCandidates, SessionMessagesAreRedactedAndWholeOtherwise) {
    const std::string long_text(600, 'x');
    // Five kinds of line in one rollout: a system message, a record without a message, an empty
    // line, a tool message and a user message. The second and third must be skipped without ending
    // the read, or the messages after them would be lost.
    const std::string lines = to_compact(Json{{"message", {{"content", "系统"}, {"role", "system"}}}}) + "\n" +
                              to_compact(Json{{"seq", 2}}) + "\n\n" +
                              to_compact(Json{{"message", {{"api_key", "sk-abc"}, {"content", long_text}, {"role", "tool"}}}}) +
                              "\n" +
                              to_compact(Json{{"message", {{"content", m_home.path() + "/笔记.md"}, {"role", "user"}}}}) +
                              "\n";
    m_home.write(".kelo/sessions/index.json",
                 to_compact(Json{{"schema", "kelo.sessions.index.v1"}, {"sessions", Json::array({{{"id", "s1"}}})}}));
    m_home.write(".kelo/sessions/s1.jsonl", lines);

    const std::vector<Json> sessions = recent_rollout_sessions(m_store, 6);
    ASSERT_EQ(sessions.size(), 1u);
    // Three changes are expected: the value under api_key is masked because of its member name,
    // 600 characters are cut to 500 plus the marker, and the home folder becomes "~". The roles
    // and the order of the messages stay as stored.
    const Json expected = {
        {"messages", Json::array({
                         {{"content", "系统"}, {"role", "system"}},
                         {{"api_key", "[REDACTED]"}, {"content", std::string(500, 'x') + "...(truncated)"}, {"role", "tool"}},
                         {{"content", "~/笔记.md"}, {"role", "user"}},
                     })},
        {"session_id", "s1"},
    };
    EXPECT_EQ(sessions[0], expected);
}

TEST_F(MemoryCandidates, RecordsKeepGoodElementsAndDefaultTheRest) {
    // Only the ids matter here: a candidate may name one of these two sessions as its source, and
    // another id is not taken over.
    const std::vector<Json> sessions = {{{"messages", Json::array()}, {"session_id", "session-1"}},
                                        {{"messages", Json::array()}, {"session_id", "session-2"}}};
    // Nine elements go in and five records come out. Dropped are the content that is blank after
    // trimming (U+3000 counts as white space), the missing content, the numeric content and the
    // element that is no object. One bad element doesn't spoil the rest.
    const Json reply = {{"candidates", Json::array({
        {{"confidence", 0.9}, {"content", "  用户喜欢简短回答 "}, {"source_session_id", "session-2"}, {"type", "preference"}},
        {{"content", " \u3000 "}, {"type", "fact"}},
        {{"type", "fact"}},
        {{"content", 12}},
        "不是对象",
        {{"confidence", "0.9"}, {"content", "住在杭州"}, {"source_session_id", "session-9"}, {"type", 5}},
        {{"confidence", 2}, {"content", "每天早上跑步"}, {"source_session_id", 3}, {"type", "routine"}},
        {{"content", "项目在 " + m_home.path() + "/code"}, {"source_session_id", "session-1"}},
        {{"content", std::string(501, 'y')}},
    })}};
    // Opened before the records are built, so that their time stamps fall inside it.
    const testing::DateWindow window;
    Result<std::vector<Json>> built = build_memory_candidates(reply, sessions);
    ASSERT_TRUE(built.ok()) << built.error().text;

    struct Expected {
        std::string content;
        std::string type;
        std::string source;
        // Kept as text because 2 and 2.0 compare equal as JSON numbers, while the line written to
        // the file must say 2.0.
        std::string confidence;  // as written in the line
    };
    // Bad members fall back one by one: type 5 becomes "context", the unknown session-9 and the
    // number 3 become an empty source, and the text "0.9" becomes 0.5. The confidence 2 is a
    // number and is kept, not cut to 1.
    const std::vector<Expected> expected = {
        {"用户喜欢简短回答", "preference", "session-2", "0.9"},
        {"住在杭州", "context", "", "0.5"},
        {"每天早上跑步", "routine", "", "2.0"},
        {"项目在 ~/code", "context", "session-1", "0.5"},
        {std::string(500, 'y') + "...(truncated)", "context", "", "0.5"},
    };
    // Stops the test on a wrong count, since the loop below indexes the result by the expected
    // size.
    ASSERT_EQ(built->size(), expected.size());
    std::vector<std::string> ids;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const Json& record = (*built)[i];
        const std::string id = record["id"].get<std::string>();
        EXPECT_TRUE(std::regex_match(id, std::regex("memcand-[1-9][0-9]*"))) << id;
        ids.push_back(id);
        EXPECT_TRUE(window.holds(record["ts"]));
        // Compares the serialized record, which also fixes the member order and catches extra
        // members. The id and time stamp differ from run to run, so they are copied from the
        // record after their own checks.
        const std::string line = "{\"confidence\":" + expected[i].confidence + ",\"content\":" +
                                 to_compact(Json(expected[i].content)) + ",\"id\":\"" + id +
                                 "\",\"schema\":\"kelo.memory_candidate.v1\",\"source_session_id\":\"" +
                                 expected[i].source + "\",\"ts\":" + to_compact(record["ts"]) + ",\"type\":\"" +
                                 expected[i].type + "\"}";
        EXPECT_EQ(to_compact(record), line);
    }
    // The records are built in quick succession, so neighbours are where an id taken from the time
    // alone would repeat.
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_NE(ids[i], ids[i - 1]);
}

TEST_F(MemoryCandidates, ARecordListNeedsACandidatesArray) {
    // The first reply holds a usable candidate but as a bare array. The lenient parser lets such a
    // value through, so the shape has to be refused here. The text "[]" is not read as an array
    // either.
    const Json replies[] = {Json::array({{{"content", "x"}}}), Json::object(), Json{{"candidates", Json::object({{"content", "x"}})}},
                            Json{{"candidates", "[]"}}, Json("candidates")};
    for (const Json& reply : replies) {
        SCOPED_TRACE(to_compact(reply));
        Result<std::vector<Json>> built = build_memory_candidates(reply, {});
        ASSERT_FALSE(built.ok());
        EXPECT_EQ(built.error().text, k_missing_candidates);
    }
    // An empty array is a valid answer meaning nothing to remember, unlike a missing one, which is
    // an error.
    Result<std::vector<Json>> empty = build_memory_candidates(Json{{"candidates", Json::array()}}, {});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST_F(MemoryCandidates, TheFileIsAppendedOneLinePerCandidateAndMadeEvenForNone) {
    const std::string path = m_home.path() + "/.kelo/memory_candidates.jsonl";
    EXPECT_EQ(append_memory_candidates({}), path);
    // An empty text, not an absent value: the call with no candidates has already created the
    // file.
    EXPECT_EQ(m_home.read(".kelo/memory_candidates.jsonl"), "");

    const std::vector<Json> first = {{{"content", "一"}}, {{"content", "二"}}};
    EXPECT_EQ(append_memory_candidates(first), path);
    // A separate call, to show that the lines of the one before it are kept.
    EXPECT_EQ(append_memory_candidates({{{"content", "三"}}}), path);
    EXPECT_EQ(m_home.read(".kelo/memory_candidates.jsonl"),
              "{\"content\":\"一\"}\n{\"content\":\"二\"}\n{\"content\":\"三\"}\n");

    // Where nothing can be written the path is still the answer.
    remove_tree(m_home.data_dir());
    // With a plain file under the folder's name, neither the folder nor the candidates file can be
    // created.
    m_home.write(".kelo", "a file where the folder should be");
    EXPECT_EQ(append_memory_candidates(first), path);
}

TEST(MemoryCandidatesPath, FollowsHomeAloneUsedUnchanged) {
    struct Case {
        const char* desc;
        std::optional<std::string> home;
        std::optional<std::string> user_profile;
        std::string expected;
    };
    // The path is the HOME text with a fixed ending, neither trimmed nor checked. If HOME is unset
    // or not UTF-8 the front part is empty, which leaves a path at the root,
    // "/.kelo/memory_candidates.jsonl".
    const Case cases[] = {
        {"HOME", "/home/u", "C:/Users/u", "/home/u/.kelo/memory_candidates.jsonl"},
        {"no HOME: USERPROFILE plays no part", std::nullopt, "/profile", "/.kelo/memory_candidates.jsonl"},
        {"a blank HOME is used as it is", " ", std::nullopt, " /.kelo/memory_candidates.jsonl"},
        {"a HOME that is no UTF-8 counts as none", "/home/\xff", std::nullopt, "/.kelo/memory_candidates.jsonl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Lasts for one pass of the loop, so a row without a value really runs with the variable
        // unset and nothing carries over to the next.
        testing::ScopedEnv home("HOME", c.home);
        testing::ScopedEnv profile("USERPROFILE", c.user_profile);
        EXPECT_EQ(memory_candidates_path(), c.expected);
    }
}

} // namespace
} // namespace kelo
