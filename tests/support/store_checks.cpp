/*
 * Checks a session store twice: first as files on disk, then through a freshly started headless
 * server. The walk over the data folder parses the stored JSON and collects session ids from the
 * names of the .jsonl files directly in the sessions folder. Each id the server can resume then
 * gets one turn, sent by run_turn and read by answered_session, and the history the fake provider
 * received for it goes to well_formed. The list of sessions is fetched once, before the turns, and
 * its counts are compared with the collected ids.
 */
#include "support/store_checks.h"

#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "common/files.h"
#include "common/text.h"

namespace kelo::testing {

namespace {

// Every non-blank line of the file parses.
void expect_lines_parse(const std::string& path) {
    // Twice the limit the .json files get below, so a line file somewhat past
    // k_session_file_byte_limit is still read and checked.
    const Result<std::string> content = read_file(path, {.max_bytes = k_session_file_byte_limit * 2});
    // ASSERT leaves only this helper; the caller's walk goes on with the next file.
    ASSERT_TRUE(content.ok()) << content.error().text;
    for (const std::string& line : split(*content, '\n')) {
        if (is_blank(line)) continue;
        EXPECT_TRUE(parse_json(line).ok()) << path << ": " << line.substr(0, 200);
    }
}

} // namespace

std::string sessions_of(const TempHome& home) { return home.data_dir() + "/sessions"; }

Json run_turn(HeadlessProcess& server, Json params, int id, std::chrono::milliseconds limit) {
    return server.call({{"id", id}, {"method", "thread.run"}, {"params", std::move(params)}}, limit);
}

std::string answered_session(const Json& response) {
    EXPECT_TRUE(response.contains("result")) << to_compact(response);
    // EXPECT does not leave the function, so a response without a result has to return here,
    // before the lines that look inside it.
    if (!response.contains("result")) return "";
    EXPECT_EQ(response["result"]["ok"], true) << to_compact(response);
    return response["result"].value("session_id", "");
}

::testing::AssertionResult well_formed(const Json& messages) {
    if (!messages.is_array()) return ::testing::AssertionFailure() << "no messages";
    for (size_t at = 0; at < messages.size(); ++at) {
        const Json* calls = find_member(messages[at], "tool_calls");
        if (!calls || !calls->is_array() || calls->empty()) continue;
        std::set<std::string> answered;
        // Collects the unbroken run of tool messages after the call and stops at the first other
        // role. For calls a and b, the messages "tool a, user, tool b" leave b unanswered.
        for (size_t next = at + 1; next < messages.size() && text_or(messages[next], "role") == "tool"; ++next) {
            answered.insert(text_or(messages[next], "tool_call_id"));
        }
        for (const Json& call : *calls) {
            if (!answered.contains(text_or(call, "id"))) {
                return ::testing::AssertionFailure() << "call " << text_or(call, "id") << " of message " << at
                                                     << " has no answer right after it: " << to_compact(messages);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

void expect_whole_store(const TempHome& home, FakeProvider& provider) {
    SCOPED_TRACE("with the space back");
    const std::string sessions = sessions_of(home);
    std::vector<std::string> rollouts;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.data_dir(), error)) {
        const std::string path = entry.path().string();
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.ends_with(".tmp")) continue;
        if (name.ends_with(".jsonl") || name == "index.pending") expect_lines_parse(path);
        if (name.ends_with(".json")) {
            EXPECT_TRUE(parse_json(read_file(path, {.max_bytes = k_session_file_byte_limit}).value_or("")).ok()) << path;
        }
        if (entry.path().parent_path().string() == sessions && name.ends_with(".jsonl")) {
            EXPECT_GT(entry.file_size(), 0u) << path << ": a session without its first line";
            // 6 is the length of ".jsonl": "abc.jsonl" gives the session id "abc".
            rollouts.push_back(name.substr(0, name.size() - 6));
        }
    }

    // Started only after the walk, so the files were checked as the faulted run left them, before
    // this server could touch them.
    HeadlessProcess server;
    const Json listed = server.call({{"id", 1}, {"method", "session.list"}});
    std::map<std::string, int> times;
    for (const Json& entry : listed["result"]["sessions"]) times[entry.value("id", "")] += 1;
    int id = 2;
    for (const std::string& session : rollouts) {
        SCOPED_TRACE(session);
        const Json resumed = server.call({{"id", id++}, {"method", "session.resume"}, {"params", {{"session_id", session}}}});
        // A session the server does not resume is passed over, not failed; the checks below hold
        // for those that can be resumed.
        if (!resumed.contains("result")) continue;
        // operator[] adds a 0 for an unlisted session, so the loop at the end reports it as well.
        EXPECT_EQ(times[session], 1) << "listed " << times[session] << " times: " << to_compact(listed);
        // The count before the turn is also the index of the turn's own request, which is how
        // sent_messages finds it below.
        const size_t before = provider.request_count();
        provider.answer({text_event("later")});
        EXPECT_EQ(answered_session(run_turn(server, {{"prompt", "later"}}, id++)), session);
        // ASSERT, because sent_messages(before) needs that request to exist; a failure ends the
        // whole check, with the remaining sessions untried.
        ASSERT_EQ(provider.request_count(), before + 1);
        EXPECT_TRUE(well_formed(provider.sent_messages(before)));
    }
    // Catches duplicates among listed ids that have no file in the collected list, too.
    for (const auto& [session, count] : times) EXPECT_EQ(count, 1) << session;
}

} // namespace kelo::testing
