/*
 * Runs session.list, session.resume, session.fork and thread.run against real headless server
 * processes and compares the JSON answers with the files left in a temporary home. A test makes
 * its home first, stores sessions there from the test process where it needs any, and starts
 * servers after that, so both sides work on the same data folder. The rollout files carry the
 * conversation and the index lists the sessions, while which session is current is read back
 * through session.list. Several tests finish with such a call to see that the state outlived the
 * answer that reported it.
 */
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "runtime/app_server.h"
#include "runtime/session.h"
#include "support/headless_process.h"
#include "support/json_lines.h"
#include "support/provider_environment.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// A stored session of two turns, written by the real session store.
const std::string k_session = "session-stored";

// The first three messages are turn-1 and the last two turn-2. The fork cases count on this split:
// 3 lines up to turn-1, 5 for the whole session.
MessageList stored_messages() {
    return {
        {{"role", "system"}, {"content", "sys"}},
        {{"role", "user"}, {"content", "first question"}},
        {{"role", "assistant"}, {"content", "first answer"}},
        {{"role", "user"}, {"content", "second question"}},
        {{"role", "assistant"}, {"content", "second answer"}},
    };
}

void store_session() {
    const MessageList messages = stored_messages();
    SessionStore store;
    store.append_rollout(k_session, "turn-1", MessageList(messages.begin(), messages.begin() + 3), 1);
    // This call hands over all five messages along with 3, the number already stored, and the
    // rollout then holds five lines, not eight.
    store.append_rollout(k_session, "turn-2", messages, 3);
}

// Reads the rollout from disk rather than through the server, so the checks see what was really
// stored.
std::vector<Json> rollout_records(const testing::TempHome& home, const std::string& session_id) {
    return testing::lines_of(home.data_dir() + "/sessions/" + session_id + ".jsonl");
}

// Gives null when the answer holds no error, so the caller's is_object() assertion fails with the
// whole response printed.
Json error_of(const Json& response) { return response.value("error", Json(nullptr)); }

TEST(HeadlessSessions, ListMakesACurrentSessionOnDemandAndKeepsIt) {
    testing::TempHome home;
    store_session();
    testing::HeadlessProcess server;
    const Json first = server.call({{"id", 1}, {"method", "session.list"}});
    const Json& result = first["result"];
    EXPECT_EQ(result["schema"], "kelo.sessions.index.v1");
    const std::string active = result["active_session_id"];
    EXPECT_TRUE(active.starts_with("session-")) << active;
    EXPECT_NE(active, k_session);
    // The session made on demand has no entry of its own: the stored one is the single session
    // listed.
    ASSERT_EQ(result["sessions"].size(), 1u);
    EXPECT_EQ(result["sessions"][0]["id"], k_session);
    // The same id a second time shows that the server kept its session and did not make a new one
    // for each list.
    EXPECT_EQ(server.call({{"id", 2}, {"method", "session.list"}})["result"]["active_session_id"], active);
}

TEST(HeadlessSessions, RefusalsLeaveTheCurrentSessionAlone) {
    testing::TempHome home;
    store_session();
    // What the ids below would reach if they were used as paths.
    home.write(".kelo/escaped.jsonl", to_compact(Json{{"message", {{"role", "user"}, {"content", "x"}}}}) + "\n");
    // No line of it parses; one that does would be read and the others passed over.
    home.write(".kelo/sessions/corrupt.jsonl", "not json\n{\"message\":{\n");
    // This line parses but carries no message, so it must be reported as an empty session and not
    // as a corrupt one.
    home.write(".kelo/sessions/no-messages.jsonl", "{\"seq\":1}\n");
    // Blank lines are not corruption either. Resume and fork word this refusal differently, which
    // is why a case holds two messages.
    home.write(".kelo/sessions/blank.jsonl", "\n \n");

    const std::string not_plain = "params.session_id is not a plain name";
    struct Case {
        const char* desc;
        // With null here the request is sent without a params member at all.
        Json params;
        std::string resume_message;  // a prefix where it ends in ":"
        std::string fork_message;
    } cases[] = {
        {"no params", nullptr, "session.resume requires params.session_id", "session.fork requires params.session_id"},
        {"params not an object", Json::array({k_session}), "session.resume requires params.session_id",
         "session.fork requires params.session_id"},
        {"id not a text", {{"session_id", 5}}, "session.resume requires params.session_id",
         "session.fork requires params.session_id"},
        {"blank id", {{"session_id", " \t\xe3\x80\x80"}}, "session.resume requires params.session_id",
         "session.fork requires params.session_id"},
        {"slash", {{"session_id", "../escaped"}}, not_plain, not_plain},
        {"backslash", {{"session_id", "..\\escaped"}}, not_plain, not_plain},
        {"colon", {{"session_id", "c:escaped"}}, not_plain, not_plain},
        {"dots only", {{"session_id", " .. "}}, not_plain, not_plain},
        {"no rollout file", {{"session_id", "session-missing"}}, "读取 session 失败:", "读取 session 失败:"},
        {"corrupt rollout", {{"session_id", "corrupt"}}, "session JSONL 损坏:", "session JSONL 损坏:"},
        {"rollout without messages", {{"session_id", "no-messages"}}, "session 为空", "session 为空"},
        {"rollout without lines", {{"session_id", "blank"}}, "session 为空", "fork 失败:源 session 为空"},
    };
    // One server takes all the cases in a row, so a refusal that switched the current session
    // would still show in the last list.
    testing::HeadlessProcess server;
    const std::string active = server.call({{"id", 0}, {"method", "session.list"}})["result"]["active_session_id"];
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        for (const char* method : {"session.resume", "session.fork"}) {
            SCOPED_TRACE(method);
            // The id is raised before use: twelve cases with two methods each send 2 to 25, clear
            // of the 0 and 99 of the two list calls.
            Json request = {{"id", ++id}, {"method", method}};
            if (!c.params.is_null()) request["params"] = c.params;
            const Json response = server.call(request);
            const Json error = error_of(response);
            ASSERT_TRUE(error.is_object()) << to_compact(response);
            // The refusals share one code, so the message alone tells them apart.
            EXPECT_EQ(error["code"], -32001);
            EXPECT_EQ(response["id"], id);
            const std::string& expected = std::string(method) == "session.resume" ? c.resume_message : c.fork_message;
            const std::string message = error["message"];
            // "读取 session 失败:" ends in a colon and is compared as a prefix, since details follow
            // it. "fork 失败:源 session 为空" has its colon in the middle and must match as a whole.
            if (expected.ends_with(":")) EXPECT_TRUE(message.starts_with(expected)) << message;
            else EXPECT_EQ(message, expected);
        }
    }
    EXPECT_EQ(server.call({{"id", 99}, {"method", "session.list"}})["result"]["active_session_id"], active);
    // Only the "no messages" fork got as far as writing a new session.
    const Json index = must(parse_json(home.read(".kelo/sessions/index.json").value_or("{}")));
    for (const Json& entry : index["sessions"]) {
        const std::string parent = entry.value("parent_session_id", "");
        // An empty parent means the entry is not a fork. A fork of "no-messages" is allowed here
        // but not required.
        EXPECT_TRUE(parent.empty() || parent == "no-messages") << to_compact(entry);
    }
}

TEST(HeadlessSessions, ResumeUsesTheTrimmedIdAndMakesItCurrent) {
    testing::TempHome home;
    store_session();
    testing::HeadlessProcess server;
    const Json response = server.call(
        {{"id", "r"}, {"method", "session.resume"}, {"params", {{"session_id", " \t" + k_session + "\xe3\x80\x80"}}}});
    const Json& result = response["result"];
    EXPECT_EQ(result["active_session_id"], k_session);
    EXPECT_EQ(result["schema"], "kelo.sessions.index.v1");
    ASSERT_EQ(result["sessions"].size(), 1u);
    // One for each append_rollout call in store_session, not one for each message.
    EXPECT_EQ(result["sessions"][0]["turns"], 2);
    // Resume answers with the very object that session.list gives afterwards, so the two must stay
    // alike in every field.
    EXPECT_EQ(server.call({{"id", 2}, {"method", "session.list"}})["result"], result);
}

TEST(HeadlessSessions, ARolloutWhoseLastLineWasCutResumesForksAndRuns) {
    testing::TempHome home;
    store_session();
    const std::string rollout = ".kelo/sessions/" + k_session + ".jsonl";
    // What a writer killed in the middle of its record leaves: half a
    // line, cut inside a character, and no line feed.
    const std::string cut = "{\"message\":{\"content\":\"\xe7\xac\xac\xe4\xb8";
    // The stored text already ends in a line feed, so the cut piece becomes a sixth line. Its last
    // two bytes begin a three-byte character whose third byte is absent.
    home.write(rollout, home.read(rollout).value() + cut);

    testing::ProviderEnvironment provider({{"DEEPSEEK_API_KEY", "test-key"}, {"DEEPSEEK_BASE_URL", "http://127.0.0.1:9"}});
    // The model's answer comes from this script; the same text is looked for in the rollout below.
    testing::HeadlessProcess server(testing::k_headless_arguments,
                                    {{"KELO_AGENT_MOCK_SCRIPT", R"([{"content":"第三个回答"}])"}});
    const Json resumed = server.call({{"id", 1}, {"method", "session.resume"}, {"params", {{"session_id", k_session}}}});
    EXPECT_EQ(resumed["result"]["active_session_id"], k_session) << to_compact(resumed);
    const Json forked = server.call({{"id", 2}, {"method", "session.fork"}, {"params", {{"session_id", k_session}}}});
    ASSERT_TRUE(forked["result"].is_object()) << to_compact(forked);
    // The five whole lines are copied and the cut one is left out.
    EXPECT_EQ(rollout_records(home, forked["result"]["fork_session_id"]).size(), 5u);

    // The fork before this became the current session, so the turn has to name k_session to
    // continue the stored one.
    const Json ran = server.call({{"id", 3},
                                  {"method", "thread.run"},
                                  {"params", {{"prompt", "third question"}, {"session_id", k_session}}}},
                                 std::chrono::seconds(60));
    ASSERT_TRUE(ran["result"].is_object()) << to_compact(ran);
    EXPECT_EQ(ran["result"]["ok"], true);
    EXPECT_EQ(ran["result"]["session_id"], k_session);
    // The turn went on from the stored conversation, after the cut line.
    const std::vector<std::string> lines = split(home.read(rollout).value(), '\n');
    // Five stored lines, the cut one, the two of the new turn, and the empty piece after the last
    // line feed make nine. Had the turn been appended straight onto the cut line, its first record
    // would be lost in it.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[5], cut);
    EXPECT_EQ(must(parse_json(lines[6]))["message"]["content"], "third question");
    EXPECT_EQ(must(parse_json(lines[7]))["message"]["content"], "第三个回答");
    EXPECT_EQ(lines[8], "");
}

TEST(HeadlessSessions, ProcessesRunningTurnsAtOnceLoseNoSession) {
    testing::TempHome home;
    testing::ProviderEnvironment provider({{"DEEPSEEK_API_KEY", "test-key"}, {"DEEPSEEK_BASE_URL", "http://127.0.0.1:9"}});
    constexpr size_t k_processes = 10;
    std::vector<std::unique_ptr<testing::HeadlessProcess>> servers;
    for (size_t i = 0; i < k_processes; ++i) {
        servers.push_back(std::make_unique<testing::HeadlessProcess>(
            testing::k_headless_arguments,
            std::vector<EnvironmentChange>{{"KELO_AGENT_MOCK_SCRIPT", R"([{"content":"好的"}])"}}));
    }
    // Every request goes out before any answer is read, so the turns overlap.
    const std::string request =
        to_compact(Json{{"id", 1}, {"method", "thread.run"}, {"params", {{"prompt", "together"}}}}) + "\n";
    // Sending does not wait for an answer, unlike call(), which would run the turns one after
    // another.
    for (auto& server : servers) server->send(request);
    std::set<std::string> answered;
    for (auto& server : servers) {
        const std::optional<std::string> line = server->read_line(std::chrono::seconds(60));
        ASSERT_TRUE(line);
        const Json response = must(parse_json(*line));
        ASSERT_EQ(response["result"]["ok"], true) << *line;
        answered.insert(response["result"]["session_id"].get<std::string>());
    }
    // A set drops duplicates, so ten entries mean that no two processes chose the same session id.
    ASSERT_EQ(answered.size(), k_processes);

    const std::string text = home.read(".kelo/sessions/index.json").value_or("");
    const Json index = must(parse_json(text));
    // Parsing the index and printing it again must give the same bytes, which a mixture of two
    // writers' output would not.
    EXPECT_EQ(text, to_pretty(index)) << "not in the store's format";
    std::set<std::string> indexed;
    for (const Json& entry : index["sessions"]) {
        indexed.insert(entry["id"].get<std::string>());
        EXPECT_EQ(entry["turns"], 1) << to_compact(entry);
    }
    // Equality works both ways: no process overwrote another's entry with an older copy of the
    // index, and no unknown session was added.
    EXPECT_EQ(indexed, answered);
    EXPECT_EQ(testing::lines_of(home.data_dir() + "/trace.jsonl", "kelo.trace.turn.v1").size(), k_processes);
}

TEST(HeadlessSessions, ForkCopiesUpToTheTurnAndMakesTheForkCurrent) {
    struct Case {
        const char* desc;
        Json until_turn_id;  // null: left out
        // Lines expected in the fork's rollout. An until_turn_id that matches nothing, like
        // "turn-9", copies all five, and so does one that is not a text.
        size_t copied_lines;
        // "turn-9" is recorded though no line belongs to it, whereas the number 1 is treated as if
        // it had been left out.
        std::string forked_from;
    } cases[] = {
        {"whole session", nullptr, 5, ""},
        {"until the first turn", "turn-1", 3, "turn-1"},
        {"until the last turn", "turn-2", 5, "turn-2"},
        {"a turn id that is not a text", 1, 5, ""},
        {"a turn no line belongs to", "turn-9", 5, "turn-9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        store_session();
        testing::HeadlessProcess server;
        // The blanks around the id must be gone from source_session_id and parent_session_id
        // below.
        Json params = {{"session_id", "  " + k_session + " "}};
        if (!c.until_turn_id.is_null()) params["until_turn_id"] = c.until_turn_id;
        const Json response = server.call({{"id", 1}, {"method", "session.fork"}, {"params", params}});
        const Json& result = response["result"];
        ASSERT_TRUE(result.is_object()) << to_compact(response);
        const std::string fork_id = result["fork_session_id"];
        EXPECT_TRUE(fork_id.starts_with("session-")) << fork_id;
        EXPECT_NE(fork_id, k_session);
        EXPECT_EQ(result["schema"], "kelo.headless.session_fork.v1");
        EXPECT_EQ(result["source_session_id"], k_session);
        EXPECT_EQ(result["sessions"]["active_session_id"], fork_id);
        EXPECT_EQ(result["sessions"]["schema"], "kelo.sessions.index.v1");

        const std::vector<Json> source = rollout_records(home, k_session);
        const std::vector<Json> fork = rollout_records(home, fork_id);
        ASSERT_EQ(fork.size(), c.copied_lines);
        for (size_t i = 0; i < fork.size(); ++i) {
            // Only the message is compared with the source, because session_id is rewritten to
            // name the fork; seq has to count from 1 without gaps.
            EXPECT_EQ(fork[i]["message"], source[i]["message"]);
            EXPECT_EQ(fork[i]["session_id"], fork_id);
            EXPECT_EQ(fork[i]["seq"], i + 1);
        }
        // The list also holds the source session, which the loop skips. Without this flag a
        // missing fork entry would pass, as none of the checks inside would run.
        bool indexed = false;
        for (const Json& entry : result["sessions"]["sessions"]) {
            if (entry["id"] != fork_id) continue;
            indexed = true;
            EXPECT_EQ(entry["parent_session_id"], k_session);
            EXPECT_EQ(entry["forked_from_turn_id"], c.forked_from);
        }
        EXPECT_TRUE(indexed);
        EXPECT_EQ(server.call({{"id", 2}, {"method", "session.list"}})["result"]["active_session_id"], fork_id);
    }
}

} // namespace
} // namespace kelo
