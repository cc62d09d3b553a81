// MCP tools in the catalogue and their calls, against the scripted server:
// names, descriptions and schemas, consent, result texts and the retry on a
// broken connection.
#include "tools/mcp.h"

#include <signal.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "support/cancel_later.h"
#include "support/json_lines.h"
#include "support/mcp_fixture.h"
#include "support/mcp_servers.h"
#include "support/slow_guardian.h"
#include "support/temp_home.h"
#include "tools/mcp_config.h"
#include "tools/mcp_session.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::fake_mcp_entry;
using testing::recorded_mcp_pids;

using testing::k_answering_server;
using testing::k_short_total;
using testing::k_unanswered_call;
using testing::k_unanswered_start;
using Clock = std::chrono::steady_clock;

// Gives the tests both ends of a conversation: entry() tells the scripted server where to record
// the messages it gets, received() reads them back, and log() reads what the client itself wrote
// down. Tests that need a fresh state per row make their own TempHome and call fake_mcp_entry
// directly, because the paths in entry() belong to the fixture.
class McpTools : public testing::McpFixture {
protected:
    // Trust is "trusted" unless a test says otherwise, so a test about something else isn't
    // stopped by the consent check. Servers built here share one record file and one state path,
    // even when a test configures several.
    Json entry(std::string_view name, std::string_view mode, std::string_view trust = "trusted") const {
        return fake_mcp_entry(name, mode, trust,
                              {{"FAKE_MCP_RECEIVED", received_path()}, {"FAKE_MCP_STATE", home.path() + "/state"}});
    }
    // Reads the file afresh on each call, so a later check sees what arrived in between. With
    // several servers configured their messages lie in the same file, and nothing here tells them
    // apart.
    std::vector<Json> received(std::string_view method) const {
        std::vector<Json> matching;
        for (const Json& message : testing::lines_of(received_path()))
            if (text_or(message, "method") == method) matching.push_back(message);
        return matching;
    }
    // Each line wraps its event in "entry", which is why the checks go through
    // line["entry"]["event"].
    std::vector<Json> log() const { return testing::lines_of(home.data_dir() + "/mcp.log.jsonl"); }

    // No guardian model is configured; its review gives up quickly anyway.
    testing::ScopedEnv guardian_limit{"KELO_GUARDIAN_TIMEOUT_MS", "3000"};
};

// Keeps the order of the definitions, so comparing the result with a list also checks the order in
// which tools are offered.
std::vector<std::string> offered_names(const Json& definitions) {
    std::vector<std::string> names;
    for (const Json& definition : definitions) names.push_back(definition["function"]["name"].get<std::string>());
    return names;
}

// After the prefix "mcp__" the next double underscore ends the server part, and the rest is the
// tool, further separators included: "mcp__files__write__all" gives "files" and "write__all". In
// "mcp___a__b" the rest is "_a__b", so the single leading underscore stays with the server. An
// empty part makes the name invalid: "mcp____read" has no server, "mcp__files__" no tool.
TEST(McpToolName, SplitsAtTheFirstSeparatorAfterThePrefix) {
    struct Case {
        const char* name;
        const char* server;  // nullptr: invalid
        const char* tool;
    } cases[] = {
        {"mcp__files__read", "files", "read"}, {"mcp__files__write__all", "files", "write__all"},
        {"mcp___a__b", "_a", "b"},             {"mcp__files", nullptr, nullptr},
        {"mcp____read", nullptr, nullptr},     {"mcp__files__", nullptr, nullptr},
        {"mcp_files__read", nullptr, nullptr}, {"read_file", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<McpToolName> parts = parse_mcp_tool_name(c.name);
        // An ASSERT, since the lines below read through parts and would have nothing to read if a
        // valid name failed to parse.
        ASSERT_EQ(parts.has_value(), c.server != nullptr);
        // Rows for invalid names end here: parts is empty and the expected strings are null
        // pointers, which must not be compared with a std::string.
        if (!parts) continue;
        EXPECT_EQ(parts->server, c.server);
        EXPECT_EQ(parts->tool, c.tool);
    }
}

// Replacement goes by character, not by byte: the two Chinese characters take six bytes in UTF-8
// and give two underscores. Hyphens, digits and letter case are kept, and an empty name becomes
// "tool" so that the slug is never empty.
TEST(McpToolName, ToolSlugsReplaceEachOtherCharacterByOneUnderscore) {
    EXPECT_EQ(mcp_tool_slug("get-env_2"), "get-env_2");
    EXPECT_EQ(mcp_tool_slug("files.read"), "files_read");
    EXPECT_EQ(mcp_tool_slug("Read File"), "Read_File");
    EXPECT_EQ(mcp_tool_slug("读取"), "__");
    EXPECT_EQ(mcp_tool_slug(""), "tool");
}

// Nothing has been listed at this point, so consent rests on the configured trust and the tool's
// name alone. AToolListedAsDestructiveNeedsConsent covers what a listing adds.
TEST_F(McpTools, DescriptorsAndConsentFollowTheConfiguredTrust) {
    testing::write_mcp_config(Json::array({entry("Safe Box", "ok", "trusted"), entry("Asker", "ok", "ask"),
                                           entry("Closed", "ok", "deny"), entry("Odd", "ok", "Trusted")}));
    // On a trusted server the name decides: list_items passes, while UpdateRecord and gzip-file
    // ask. "Asker" asks even for list_items. "Odd" shows that trust is matched exactly, since
    // "Trusted" with a capital doesn't count as trusted. An unknown server or a name that doesn't
    // parse needs no consent here; call_mcp_tool turns such calls down by itself.
    struct Case {
        const char* name;
        bool needs_consent;
    } cases[] = {
        {"mcp__safe_box__list_items", false}, {"mcp__safe_box__UpdateRecord", true},
        {"mcp__safe_box__gzip-file", true},   {"mcp__safe_box__toggle-x", true},
        {"mcp__safe_box__reset", true},       {"mcp__safe_box__prefetch_all", true},
        {"mcp__asker__list_items", true},     {"mcp__closed__read", false},
        {"mcp__closed__set_value", true},     {"mcp__odd__read", true},
        {"mcp__missing__delete_all", false},  {"mcp__safe_box", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcp_tool_needs_confirmation(c.name), c.needs_consent);
    }
    // The configured name "Safe Box" and its slug "safe_box" are both reported, the slug being the
    // form used in tool names. Unlike a tool's slug, a server's is in lower case.
    EXPECT_EQ(to_compact(mcp_tool_descriptor("mcp__safe_box__read__all")),
              R"({"kind":"mcp","sandbox_note":"stdio MCP server runs as a local child process; process sandboxing is TODO",)"
              R"("server":"Safe Box","server_sandboxed":false,"server_slug":"safe_box","tool":"read__all",)"
              R"("transport":"stdio","trust":"trusted"})");
    // With no server configured under the slug, the descriptor is built from the parts of the
    // name: "server" and "sandbox_note" are absent and the trust is "unknown". A name that doesn't
    // parse gives null instead, as the last descriptor check shows.
    EXPECT_EQ(to_compact(mcp_tool_descriptor("mcp__missing__read")),
              R"({"kind":"mcp","server_sandboxed":false,"server_slug":"missing","tool":"read","transport":"stdio","trust":"unknown"})");
    EXPECT_EQ(text_or(mcp_tool_descriptor("mcp__closed__read"), "trust"), "deny");
    EXPECT_TRUE(mcp_tool_descriptor("mcp__safe_box").is_null());
    // None of this starts a server.
    EXPECT_TRUE(recorded_mcp_pids().empty());
}

// Definitions follow the order of the configuration, then that of the server's listing. A server
// with trust "ask" is offered like a trusted one, because its consent is sought at the call; one
// with "deny" is left out.
TEST_F(McpTools, DefinitionsDescribeEachListedToolOfEveryUsableServer) {
    testing::write_mcp_config(Json::array({entry("Closed", "ok", "deny"), entry("Fake", "names"),
                                           entry("Other", "ok", "ask")}));
    const Json definitions = mcp_tool_definitions(k_answering_server);
    // The prefix "mcp__fake__" has 11 characters, so with 53 more the name is 64 long and is still
    // offered uncut.
    const std::string long_name = "mcp__fake__" + std::string(53, 'y');
    EXPECT_EQ(offered_names(definitions),
              (std::vector<std::string>{"mcp__fake__files_read", long_name, "mcp__fake__bare", "mcp__fake__odd",
                                        "mcp__other__echo", "mcp__other__two"}));
    // Stops the test before the indexing below could reach past the end of a shorter list.
    ASSERT_EQ(definitions.size(), 6u);
    EXPECT_EQ(to_compact(definitions[0]),
              R"({"function":{"description":"[External MCP:Fake trust=trusted] tool files.read","name":"mcp__fake__files_read",)"
              R"("parameters":{"properties":{"text":{"type":"string"}},"type":"object"}},"type":"function"})");
    // A tool without a usable schema still gets a valid one, an object with no properties, so that
    // each definition has "parameters" of the same form.
    EXPECT_EQ(to_compact(definitions[2]["function"]["parameters"]), R"({"properties":{},"type":"object"})");
    EXPECT_EQ(to_compact(definitions[3]["function"]),
              R"({"description":"[External MCP:Fake trust=trusted] External MCP tool","name":"mcp__fake__odd",)"
              R"("parameters":{"properties":{},"type":"object"}})");
    // The label in front of the description names the server and its trust, so the model can see
    // that the tool is external and that this one will ask.
    EXPECT_EQ(definitions[4]["function"]["description"], "[External MCP:Other trust=ask] tool echo");
    // The deny server never started.
    EXPECT_EQ(recorded_mcp_pids().size(), 2u);
}

// Follows the cursor of one page to the next up to a fixed number of pages, so a server that kept
// handing out cursors couldn't hold up the listing for good.
TEST_F(McpTools, ListingsAreKeptPerProcessAndStopAfterFourPages) {
    testing::write_mcp_config(Json::array({entry("Fake", "pages")}));
    const std::vector<std::string> expected = {"mcp__fake__page0", "mcp__fake__page1", "mcp__fake__page2",
                                               "mcp__fake__page3"};
    EXPECT_EQ(offered_names(mcp_tool_definitions()), expected);
    EXPECT_EQ(offered_names(mcp_tool_definitions()), expected);
    std::vector<std::string> params;
    // Four requests cover both calls above: the second took its names from what the process had
    // kept. The first request has no cursor, and each later one carries the cursor it was given,
    // "c-1" to "c-3".
    for (const Json& request : received("tools/list")) params.push_back(to_compact(request["params"]));
    EXPECT_EQ(params, (std::vector<std::string>{"{}", R"({"cursor":"c-1"})", R"({"cursor":"c-2"})", R"({"cursor":"c-3"})"}));
    EXPECT_EQ(recorded_mcp_pids().size(), 1u);
}

// Covers three ways to be unavailable around one working server: no answer to the handshake, a
// slug already taken ("FAKE" and "Fake" both become "fake"), and a program that doesn't exist. The
// working server's tools must be offered all the same.
TEST_F(McpTools, AServerThatCannotBeListedCostsALogLineAndNothingElse) {
    Json servers = Json::array({entry("Mute", "silent-init"), entry("Fake", "ok"), entry("FAKE", "ok"), entry("Gone", "ok")});
    servers[3]["command"] = home.path() + "/missing-program";
    testing::write_mcp_config(servers);
    // Started beforehand with time to start, so the listing's short waits
    // are only for the server that never answers.
    const std::vector<McpServerConfig> configured = load_mcp_servers();
    const McpServerConfig* fake = find_mcp_server(configured, "fake");
    ASSERT_TRUE(fake);
    ASSERT_TRUE(ensure_mcp_session(*fake, k_answering_server));

    EXPECT_EQ(offered_names(mcp_tool_definitions(k_unanswered_start)),
              (std::vector<std::string>{"mcp__fake__echo", "mcp__fake__two"}));
    std::vector<std::string> unavailable;
    // The log can hold other events too, so the lines are filtered by event before comparing.
    // Those that remain stand in the order of the configuration, and a duplicate is reported under
    // its configured name, not its slug.
    for (const Json& line : log())
        if (line["entry"]["event"] == "mcp_server_unavailable") unavailable.push_back(to_compact(line["entry"]));
    EXPECT_EQ(unavailable,
              (std::vector<std::string>{
                  R"({"error":"initialize timed out","event":"mcp_server_unavailable","server":"Mute","transport":"stdio"})",
                  R"({"error":"duplicate slug fake","event":"mcp_server_unavailable","server":"FAKE","transport":"stdio"})",
                  R"({"error":"spawn failed:No such file or directory","event":"mcp_server_unavailable","server":"Gone","transport":"stdio"})"}));
    // A server that cannot be started is not tried twice; the duplicate is not started.
    EXPECT_EQ(recorded_mcp_pids().size(), 2u);
}

// Each row is a tool of the scripted server with the text the model gets for it. The first row
// also carries the consent flag, which must not reach the server: echo answers with the text
// argument alone. An answer with no content items falls back to JSON holding the structured part,
// so the data isn't lost.
TEST_F(McpTools, CallsAnswerWithTheServersContent) {
    testing::write_mcp_config(Json::array({entry("Fake", "ok")}));
    // The byte counts in the expected texts are those of the decoded data. MCP sends binary
    // content as base64, where 1, 2 and 3 bytes each fill four characters and differ only in
    // padding, so the small sizes would show a count taken from the encoded length.
    struct Case {
        const char* tool;
        Json args;
        std::string status;
        std::string text;
    } cases[] = {
        {"echo", {{"text", "你好"}, {"__kelo_confirmed", true}}, "ok", R"(called echo with {"text":"你好"})"},
        {"echo", Json::array({1, 2}), "ok", "called echo with [1,2]"},
        {"two", Json::object(), "ok", "first\nsecond"},
        // Binary items are named, never passed on; a text resource stays.
        {"image", Json::object(), "ok", "[image omitted: image/png, 3 bytes]"},
        {"image", {{"bytes", 1000}}, "ok", "[image omitted: image/png, 1000 bytes]"},
        {"audio", {{"bytes", 1}}, "ok", "[audio omitted: audio/wav, 1 bytes]"},
        {"blob", {{"bytes", 2}}, "ok", "the report:\n[resource omitted: file:///tmp/report.pdf, application/pdf, 2 bytes]"},
        {"text-resource", Json::object(), "ok", R"({"resource":{"text":"hello","uri":"file:///tmp/a.txt"},"type":"resource"})"},
        {"empty", Json::object(), "ok", R"({"content":[],"structured":{"n":1}})"},
        {"fail", Json::object(), "error", "it failed"},
        {"fail-text", Json::object(), "ok", "not really"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        // The first line is a header of fixed form, and the server's text starts after the line
        // break. The header has the configured name "Fake" where the call had the slug "fake".
        EXPECT_EQ(call_mcp_tool(std::string("mcp__fake__") + c.tool, c.args),
                  "mcp_tool_result:status=" + c.status + ";server=Fake;tool=" + c.tool +
                      ";transport=stdio;trust=trusted;server_sandboxed=false\n" + c.text);
    }
    // Checks the message as the server got it: the consent flag is gone and a progress token was
    // added. The token equals the id of the request, as the test of long calls compares, so this
    // text depends on how ids are handed out.
    EXPECT_EQ(to_compact(received("tools/call").at(0)["params"]),
              R"({"_meta":{"progressToken":2},"arguments":{"text":"你好"},"name":"echo"})");
    // One process served the whole table, so a result with status "error" doesn't end the session:
    // the row after "fail" still used it.
    EXPECT_EQ(recorded_mcp_pids().size(), 1u);
}

// Confirmation can't lift a "deny": the flag is set in the first call and the answer is still a
// refusal. An unknown server is reported by its slug, and a name that doesn't parse is given back
// whole.
TEST_F(McpTools, RefusalsComeBeforeAnyServerStarts) {
    testing::write_mcp_config(Json::array({entry("Asker", "ok", "ask"), entry("Closed", "ok", "deny")}));
    EXPECT_EQ(call_mcp_tool("mcp__closed__read", {{"__kelo_confirmed", true}}), "mcp_tool_denied:server=Closed;trust=deny");
    EXPECT_EQ(call_mcp_tool("mcp__nobody__read", Json::object()), "mcp_server_unavailable:nobody");
    EXPECT_EQ(call_mcp_tool("mcp__asker", Json::object()), "mcp_tool_invalid_name:mcp__asker");
    // Consent counts only as the boolean true under its key. The string "true", the number 1 and
    // an array holding true are all treated as no consent.
    for (const Json& args : {Json::object(), Json{{"__kelo_confirmed", false}}, Json{{"__kelo_confirmed", "true"}},
                             Json{{"__kelo_confirmed", 1}}, Json::array({true})}) {
        SCOPED_TRACE(to_compact(args));
        const std::string answer = call_mcp_tool("mcp__asker__echo", args);
        const std::string prefix = "mcp_tool_requires_confirmation:";
        ASSERT_TRUE(answer.starts_with(prefix)) << answer;
        // After the prefix, the rest of the answer is one JSON document that describes the call
        // for whoever has to confirm it. It uses the configured name "Asker", not the slug from
        // the tool name.
        const Json review = parse_json(answer.substr(prefix.size())).value();
        EXPECT_EQ(review["schema"], "kelo.policy_review.v1");
        EXPECT_EQ(review["canonical_command"], "mcp call Asker echo");
        EXPECT_EQ(review["context"], "external MCP tool call");
    }
    EXPECT_TRUE(recorded_mcp_pids().empty());
}

// The review of a call that needs consent hears the call's turn: a guardian
// still thinking when the turn is cancelled is not waited for.
TEST_F(McpTools, TheConsentReviewEndsWithItsTurn) {
    testing::write_mcp_config(Json::array({entry("Asker", "ok", "ask")}));
    const testing::SlowGuardian guardian;
    // Takes away the fixture's limit of 3000 ms. With it the review would give up within the 10 s
    // allowed below, and the test would pass even if the cancelled turn went unheard.
    testing::ScopedEnv shipped_limit("KELO_GUARDIAN_TIMEOUT_MS", std::nullopt);
    CancelToken turn;
    // Declared after the token it raises, so it is destroyed first. Times are measured from
    // raised_at() rather than from the start of the call, which keeps a slow start out of the
    // bound.
    const testing::CancelLater later(turn, 300ms);
    const std::string answer = call_mcp_tool("mcp__asker__echo", Json::object(), {.cancel = &turn});
    // The guardian's verdict comes at 20 s.
    EXPECT_LT(Clock::now() - later.raised_at(), 10s);
    // A review cut short doesn't count as consent: the call still asks for confirmation, the
    // review is reported as timed out, and no server is started.
    EXPECT_TRUE(answer.starts_with("mcp_tool_requires_confirmation:")) << answer;
    EXPECT_TRUE(contains(answer, "llm_guardian_timeout")) << answer;
    EXPECT_TRUE(guardian.was_asked(10s)) << "the guardian was not asked";
    EXPECT_TRUE(recorded_mcp_pids().empty());
}

TEST_F(McpTools, AToolListedAsDestructiveNeedsConsent) {
    testing::write_mcp_config(Json::array({entry("Fake", "hinted")}));
    // The listing has to come first, because it brings the hints that the consent checks below
    // rely on. It also leaves the server running.
    ASSERT_EQ(offered_names(mcp_tool_definitions(k_answering_server)),
              (std::vector<std::string>{"mcp__fake__edit_file", "mcp__fake__stamp_it", "mcp__fake__peek",
                                        "mcp__fake__flag", "mcp__fake__look", "mcp__fake__git_clean",
                                        "mcp__fake__append_note", "mcp__fake__vague"}));
    // The hints add to the judgement by name. "stamp.it" was never offered, but has the same slug
    // as stamp_it and must ask as well, or another spelling would get round the consent.
    struct Case {
        const char* name;
        bool needs_consent;
    } cases[] = {
        {"mcp__fake__edit_file", true}, {"mcp__fake__stamp_it", true}, {"mcp__fake__stamp.it", true},
        {"mcp__fake__peek", false},     {"mcp__fake__flag", false},    {"mcp__fake__look", false},
        // Not read-only and silent on destruction: destructive by default.
        {"mcp__fake__git_clean", true}, {"mcp__fake__append_note", false}, {"mcp__fake__vague", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcp_tool_needs_confirmation(c.name), c.needs_consent);
    }
    const Json args = {{"path", "notes.txt"}};
    EXPECT_TRUE(call_mcp_tool("mcp__fake__edit_file", args, {}, k_answering_server).starts_with("mcp_tool_requires_confirmation:"));
    // The listing has already started the server, so a count of processes would prove nothing
    // here; what matters is that no call was written to it.
    EXPECT_TRUE(received("tools/call").empty());
    Json confirmed = args;
    confirmed["__kelo_confirmed"] = true;
    EXPECT_TRUE(call_mcp_tool("mcp__fake__edit_file", confirmed, {}, k_answering_server)
                    .ends_with("\ncalled edit_file with {\"path\":\"notes.txt\"}"));
    EXPECT_TRUE(call_mcp_tool("mcp__fake__peek", args, {}, k_answering_server).ends_with("\ncalled peek with {\"path\":\"notes.txt\"}"));
}

// The offered name holds the slug "files_read", while the server knows only its own "files.read".
// The call finds the way back through the listing, so the tools must have been listed before.
TEST_F(McpTools, AListedDottedNameIsCalledByItsOwnName) {
    testing::write_mcp_config(Json::array({entry("Fake", "names")}));
    ASSERT_FALSE(mcp_tool_definitions().empty());
    EXPECT_TRUE(call_mcp_tool("mcp__fake__files_read", Json::object()).ends_with("\ncalled files.read with {}"));
    // A listed name or no match at all goes as it is.
    EXPECT_TRUE(call_mcp_tool("mcp__fake__bare", Json::object()).ends_with("\ncalled bare with {}"));
    // A slug keeps hyphens, so "files-read" doesn't match "files_read" and is passed on unchanged.
    EXPECT_TRUE(call_mcp_tool("mcp__fake__files-read", Json::object()).ends_with("\ncalled files-read with {}"));
}

// Providers refuse a request whose tools repeat a name: each is offered
// once, for the tool its call reaches ("a.b" and "a,b" reach neither).
TEST_F(McpTools, NamesThatShareASlugAreOfferedOnceForTheToolACallReaches) {
    testing::write_mcp_config(Json::array({entry("Fake", "clashing")}));
    const Json definitions = mcp_tool_definitions(k_answering_server);
    EXPECT_EQ(offered_names(definitions), (std::vector<std::string>{"mcp__fake__do_it", "mcp__fake__echo"}));
    ASSERT_EQ(definitions.size(), 2u);
    // The description holds the server's own name for the tool, and so shows which of the tools
    // sharing the slug was kept: the one whose name is the slug itself, since a call by that name
    // reaches it.
    EXPECT_EQ(definitions[0]["function"]["description"], "[External MCP:Fake trust=trusted] tool do_it");
    EXPECT_TRUE(call_mcp_tool("mcp__fake__do_it", Json::object(), {}, k_answering_server).ends_with("\ncalled do_it with {}"));
}

// A call the server may have read is never sent again, however its wait
// ended: it fails. Only a call that found its session broken before it was
// written goes to a fresh start.
TEST_F(McpTools, OnlyACallThatNeverReachedTheServerIsTriedOnceMore) {
    struct Case {
        const char* mode;
        std::string answer;
        size_t starts;
        size_t calls_received;
        // Rows that leave this out get the patient waits. Being a reference, it needs options that
        // outlive the table.
        const McpClientOptions& waits = k_answering_server;
    } cases[] = {
        {"deaf-once", R"(mcp_tool_result:status=ok;server=Fake;tool=echo;transport=stdio;trust=trusted;server_sandboxed=false)"
                      "\n" R"(called echo with {})", 2, 1},
        {"die-once", "mcp_tool_failed:server=Fake;tool=echo;error=tools/call disconnected", 1, 1},
        {"slow-call", "mcp_tool_failed:server=Fake;tool=echo;error=tools/call timed out", 1, 1, k_unanswered_call},
        {"bad-utf8", "mcp_tool_failed:server=Fake;tool=echo;error=tools/call disconnected", 1, 1},
        {"error-reply", R"(mcp_tool_failed:server=Fake;tool=echo;error=jsonrpc error:{"code":-32000,"message":"boom"})", 1, 1},
        // One start for the listing, one for the call.
        {"silent-init", "mcp_tool_failed:server=Fake;tool=echo;error=initialize timed out", 2, 0, k_unanswered_start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new home for each row gives a new state path, record, log and list of pids, so the
        // counts below belong to that row alone and the "once" modes start from the beginning.
        testing::TempHome own_home;
        const std::string received = own_home.path() + "/received.jsonl";
        testing::write_mcp_config(Json::array({fake_mcp_entry(
            "Fake", c.mode, "trusted", {{"FAKE_MCP_STATE", own_home.path() + "/state"}, {"FAKE_MCP_RECEIVED", received}})}));
        // Started and listed first (deaf-once stops reading here), so the
        // call finds a registered session.
        (void)mcp_tool_definitions(c.waits);
        EXPECT_EQ(call_mcp_tool("mcp__fake__echo", Json::object(), {}, c.waits), c.answer);
        EXPECT_EQ(recorded_mcp_pids().size(), c.starts);
        size_t calls = 0;
        for (const Json& message : testing::lines_of(received)) calls += text_or(message, "method") == "tools/call";
        EXPECT_EQ(calls, c.calls_received);
        const std::vector<Json> lines = testing::lines_of(own_home.data_dir() + "/mcp.log.jsonl");
        const bool failed = c.answer.starts_with("mcp_tool_failed:");
        ASSERT_FALSE(lines.empty());
        // The last line of the log must be a failure exactly when the answer is one. For a failure
        // the log has the same error as the answer: skipping the 7 characters of ";error=" leaves,
        // for example, "tools/call timed out".
        EXPECT_EQ(lines.back()["entry"]["event"] == "mcp_tool_call_failed", failed);
        if (failed) {
            EXPECT_EQ(lines.back()["entry"]["error"], c.answer.substr(c.answer.find(";error=") + 7));
        }
        // The rows all name their server "Fake", so the session of this one has to go before the
        // next row configures its own.
        shutdown_mcp_servers();
    }
}

// A call of a server that died since its last use goes to a fresh start.
TEST_F(McpTools, AServerThatDiedBetweenTwoCallsIsStartedAnew) {
    testing::write_mcp_config(Json::array({entry("Fake", "ok")}));
    const std::string header = "mcp_tool_result:status=ok;server=Fake;tool=count;transport=stdio;trust=trusted;server_sandboxed=false\n";
    ASSERT_EQ(call_mcp_tool("mcp__fake__count", Json::object(), {}, k_answering_server), header + "1");
    // The counter lives in the server's process: 2 shows that the same process answered again, and
    // the 1 after the kill shows a new one.
    ASSERT_EQ(call_mcp_tool("mcp__fake__count", Json::object(), {}, k_answering_server), header + "2");
    ASSERT_EQ(recorded_mcp_pids().size(), 1u);
    ::kill(recorded_mcp_pids()[0], SIGKILL);
    // The death must be complete before the next call. A call written to a server still dying
    // might count as read, and would then fail instead of going to a fresh start.
    ASSERT_TRUE(testing::wait_until_gone(recorded_mcp_pids()[0]));
    EXPECT_EQ(call_mcp_tool("mcp__fake__count", Json::object(), {}, k_answering_server), header + "1");
    EXPECT_EQ(recorded_mcp_pids().size(), 2u);
}

// A server that keeps a call waiting, whether it says it is at work or says
// nothing: the call ends at its total limit or when its turn is cancelled,
// and the server, which may still work on it, is stopped and not tried again.
TEST_F(McpTools, ACallEndsAtItsTotalLimitOrWhenItsTurnIsCancelled) {
    struct Case {
        const char* desc;
        const char* mode;
        const McpClientOptions& waits;
        // Empty means that nobody cancels and the total limit of the row's waits must end the
        // call.
        std::optional<std::chrono::milliseconds> cancel_after;
        std::string error;
    } cases[] = {
        {"progress without end, at the total limit", "progress-call", k_short_total, std::nullopt, "tools/call timed out"},
        {"progress without end, cancelled", "progress-call", k_unanswered_call, 300ms, "tools/call cancelled"},
        {"no answer, cancelled", "slow-call", k_answering_server, 300ms, "tools/call cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome own_home;
        testing::write_mcp_config(Json::array({fake_mcp_entry("Fake", c.mode)}));
        // Started and listed first: the limits under test are the call's.
        ASSERT_EQ(mcp_tool_definitions(k_answering_server).size(), 2u);
        ASSERT_EQ(recorded_mcp_pids().size(), 1u);

        CancelToken token;
        std::optional<testing::CancelLater> later;
        // Built only now, after the server was started and listed, so the 300 ms run against the
        // call and not against the start.
        if (c.cancel_after) later.emplace(token, *c.cancel_after);
        const Clock::time_point asked = Clock::now();
        EXPECT_EQ(call_mcp_tool("mcp__fake__echo", Json::object(), {.cancel = &token}, c.waits),
                  "mcp_tool_failed:server=Fake;tool=echo;error=" + c.error);
        const Clock::time_point answered = Clock::now();
        // Nothing else ends these calls before a minute passes.
        if (c.cancel_after) {
            EXPECT_LT(answered - later->raised_at(), 10s);
        } else {
            // Bounded on both sides: an early end would mean that some other limit struck first, a
            // late one that the progress reports had pushed the total limit back.
            EXPECT_GE(answered - asked, c.waits.total_wait);
            EXPECT_LT(answered - asked, c.waits.total_wait + 10s);
        }
        EXPECT_EQ(recorded_mcp_pids().size(), 1u) << "a second attempt started the server again";
        // Checked before the shutdown below, so that it is the ended call that must have stopped
        // the server.
        EXPECT_TRUE(testing::wait_until_gone(recorded_mcp_pids()[0]));
        shutdown_mcp_servers();
    }
}

// A server we stopped because a call's wait ended is dropped at once: the
// next call starts a fresh one, however long the stopped one takes to die.
// Before, it stayed registered, and a call made before it was gone was
// written to it and failed with "tools/call disconnected".
TEST_F(McpTools, AServerStoppedAtTheEndOfACallsWaitIsNeverUsedAgain) {
    testing::write_mcp_config(Json::array({entry("Browser", "browser")}));
    ASSERT_EQ(mcp_tool_definitions(k_answering_server).size(), 2u);
    ASSERT_EQ(recorded_mcp_pids().size(), 1u);
    const pid_t stopped = recorded_mcp_pids()[0];

    // The token stays raised after the block, so the second call is made without it; otherwise it
    // would count as cancelled too.
    CancelToken token;
    {
        const testing::CancelLater later(token, 300ms);
        EXPECT_EQ(call_mcp_tool("mcp__browser__browser_wait_for", Json::object(), {.cancel = &token}, k_answering_server),
                  "mcp_tool_failed:server=Browser;tool=browser_wait_for;error=tools/call cancelled");
    }
    // Right away, while the stopped server may still be dying.
    const std::string snapshot = call_mcp_tool("mcp__browser__browser_snapshot", Json::object(), {}, k_answering_server);
    ASSERT_EQ(recorded_mcp_pids().size(), 2u) << snapshot;
    const pid_t fresh = recorded_mcp_pids()[1];
    EXPECT_NE(fresh, stopped);
    // The page text names the pid of the process that wrote it, which ties the answer to the fresh
    // server and not merely to a second start.
    EXPECT_EQ(snapshot, "mcp_tool_result:status=ok;server=Browser;tool=browser_snapshot;transport=stdio;trust=trusted;"
                        "server_sandboxed=false\npage of server " +
                            std::to_string(fresh));
    EXPECT_TRUE(testing::wait_until_gone(stopped));
    // One entry for the cancelled call and one for the snapshot: neither was sent twice.
    EXPECT_EQ(received("tools/call").size(), 2u);
}

// A server reports progress on a long call because the call asks for it:
// each report restarts the reply wait, so the call outlasts that wait many
// times over. The last row is the shipped limits against a 30 s call with a
// report every 5 s.
TEST_F(McpTools, ALongCallThatReportsProgressOutlastsTheReplyWait) {
    // Only the named limits are set and the others keep their defaults, so the second set runs
    // with the shipped reply wait. The generous start wait keeps a slow start from failing a row.
    // Both must outlive the table, which refers to them.
    const McpClientOptions scaled{.start_wait = 60s, .reply_wait = 1s};
    const McpClientOptions shipped{.start_wait = 60s};
    struct Case {
        const char* desc;
        const McpClientOptions& waits;
        const char* call_ms;
        const char* progress_ms;
        std::string answer;
    } cases[] = {
        {"scaled down", scaled, "3000", "250", "called echo with {}"},
        {"reports further apart than the reply wait", scaled, "3000", "1500", "error=tools/call timed out"},
        {"the shipped limits", shipped, "30000", "5000", "called echo with {}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome own_home;
        const std::string received = own_home.path() + "/received.jsonl";
        testing::write_mcp_config(Json::array({fake_mcp_entry(
            "Fake", "long-call", "trusted",
            {{"FAKE_MCP_CALL_MS", c.call_ms}, {"FAKE_MCP_PROGRESS_MS", c.progress_ms}, {"FAKE_MCP_RECEIVED", received}})}));
        const Clock::time_point asked = Clock::now();
        const std::string answer = call_mcp_tool("mcp__fake__echo", Json::object(), {}, c.waits);
        EXPECT_TRUE(answer.ends_with(c.answer)) << answer;
        if (c.answer.starts_with("called")) {
            // Shows that the answer came after the full length of the call. The start of the
            // server is included in the time, which can't spoil a lower bound.
            EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(std::stoi(c.call_ms)));
        }
        std::vector<Json> calls;
        for (const Json& message : testing::lines_of(received))
            if (text_or(message, "method") == "tools/call") calls.push_back(message);
        ASSERT_EQ(calls.size(), 1u);
        // Progress reports are matched to a call by this token, so each request uses its own id,
        // which is unique within the session.
        EXPECT_EQ(calls[0]["params"]["_meta"]["progressToken"], calls[0]["id"]);
        EXPECT_EQ(recorded_mcp_pids().size(), 1u);
        shutdown_mcp_servers();
    }
}

// The lock of a server busy with another call is waited for only as long as
// the waiting call's own turn lasts; the busy server is left alone.
TEST_F(McpTools, ACallWaitingForABusyServerHearsItsOwnTurn) {
    testing::write_mcp_config(Json::array({entry("Fake", "ok")}));
    const SharedMcpSession session = ensure_mcp_session(load_mcp_servers().at(0), k_answering_server).value();
    // Stands in for the other call and is held to the end of the test, so the call below can end
    // only through its own token.
    std::lock_guard busy(session->lock);

    CancelToken token;
    const testing::CancelLater later(token, 300ms);
    EXPECT_EQ(call_mcp_tool("mcp__fake__echo", Json::object(), {.cancel = &token}, k_answering_server),
              "mcp_tool_failed:server=Fake;tool=echo;error=tools/call cancelled");
    EXPECT_LT(Clock::now() - later.raised_at(), 10s);
    // Unlike a call cancelled after it was written, this one never reached the server, so there is
    // no reason to stop it, and doing so would break the call that holds the lock.
    EXPECT_TRUE(testing::process_alive(session->process->pid()));
    EXPECT_TRUE(received("tools/call").empty());
}

// Building a turn's tool list never waits for a server that another call
// holds: it lists the server from its cache, or leaves it out this time.
TEST_F(McpTools, AServerBusyWithACallIsListedFromItsCacheOrLeftOut) {
    struct Case {
        const char* desc;
        bool listed_before;
        std::vector<std::string> offered;
    } cases[] = {
        {"listed before the call", true, {"mcp__fake__echo", "mcp__fake__two"}},
        {"never listed", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome own_home;
        testing::write_mcp_config(Json::array({fake_mcp_entry("Fake", "ok")}));
        // Fills the cache before the lock is taken; in the other row the session is started
        // without its tools ever being asked for.
        if (c.listed_before) ASSERT_EQ(mcp_tool_definitions(k_answering_server).size(), 2u);
        const SharedMcpSession session = ensure_mcp_session(load_mcp_servers().at(0), k_answering_server).value();
        std::unique_lock busy(session->lock);

        // Runs on a thread of its own, so that a listing that does wait for the lock shows up as a
        // timeout here instead of hanging the test.
        std::future<Json> listing = std::async(std::launch::async, [] { return mcp_tool_definitions(k_answering_server); });
        const bool ready = listing.wait_for(20s) == std::future_status::ready;
        // Must come before the ASSERT. A failed one leaves the function, and the destructor of a
        // future from std::async waits for its task; with the lock still held, a listing stuck on
        // it would never finish.
        busy.unlock();
        ASSERT_TRUE(ready) << "the listing waited for the busy server";
        EXPECT_EQ(offered_names(listing.get()), c.offered);
        const std::vector<Json> lines = testing::lines_of(own_home.data_dir() + "/mcp.log.jsonl");
        ASSERT_FALSE(lines.empty());
        // Leaving a busy server out is logged as unavailable, while listing it from the cache is
        // not.
        EXPECT_EQ(lines.back()["entry"]["event"] == "mcp_server_unavailable", !c.listed_before);
        shutdown_mcp_servers();
    }
}

} // namespace
} // namespace kelo
