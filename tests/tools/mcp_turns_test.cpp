// MCP calls in real headless turns against a scripted model: what the model
// gets from a call that failed after it reached its server, from a picture
// or a document that would otherwise go out again with every later request,
// and from a tool whose listing says it is not read-only.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "support/fake_provider.h"
#include "support/headless_process.h"
#include "support/json_lines.h"
#include "support/mcp_servers.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::text_event;

constexpr char k_key[] = "sk-mcp-turns-key";
const std::string k_ok_header =
    "mcp_tool_result:status=ok;server=Fake;tool={};transport=stdio;trust=trusted;server_sandboxed=false\n";

Json call_event(const std::string& name, const Json& arguments) {
    return testing::delta_event({{"tool_calls", Json::array({Json{{"index", 0},
                                                                  {"id", "call-" + name},
                                                                  {"function", {{"name", name}, {"arguments", to_compact(arguments)}}}}})}});
}

class McpTurn : public ::testing::Test {
protected:
    void configure(std::string_view mode) const {
        testing::write_mcp_config(Json::array({testing::fake_mcp_entry(
            "Fake", mode, "trusted", {{"FAKE_MCP_RECEIVED", received()}, {"FAKE_MCP_STATE", m_home.path() + "/state"}})}));
    }
    std::string received() const { return m_home.path() + "/received.jsonl"; }
    size_t calls_received() const {
        size_t calls = 0;
        for (const Json& message : testing::lines_of(received())) calls += text_or(message, "method") == "tools/call";
        return calls;
    }
    // Generous: the turn starts the server and lists it first.
    static Json run(testing::HeadlessProcess& kelo, const std::string& prompt, int id) {
        return kelo.call({{"id", id}, {"method", "thread.run"}, {"params", {{"prompt", prompt}}}}, 120s);
    }
    // The content of the last message of the n-th chat request.
    std::string last_content(size_t request) const {
        const Json messages = m_model.sent_messages(request);
        return messages.is_array() && !messages.empty() ? text_or(messages.back(), "content") : "";
    }

    testing::TempHome m_home;
    testing::FakeProvider m_model{k_key};
};

TEST_F(McpTurn, ACallThatReachedItsServerBeforeItDiedGivesTheModelTheFailure) {
    configure("die-once");
    m_model.answer({call_event("mcp__fake__echo", Json::object())});
    m_model.answer({text_event("没调成")});
    testing::HeadlessProcess kelo;
    EXPECT_EQ(run(kelo, "调一下 echo", 1)["result"]["reply"], "没调成");
    ASSERT_EQ(m_model.request_count(), 2u);
    EXPECT_EQ(last_content(1), "mcp_tool_failed:server=Fake;tool=echo;error=tools/call disconnected");
    EXPECT_EQ(calls_received(), 1u);
    EXPECT_EQ(testing::recorded_mcp_pids().size(), 1u);
    EXPECT_TRUE(kelo.finish());
}

// A 5 MB screenshot and a 20 MB document: the model reads what they are,
// and no later request of the session, nor any record, carries their data.
TEST_F(McpTurn, PicturesAndDocumentsReachTheModelAsShortTexts) {
    configure("ok");
    m_model.answer({call_event("mcp__fake__image", {{"bytes", 5 * 1024 * 1024}})});
    m_model.answer({text_event("一张图")});
    m_model.answer({call_event("mcp__fake__blob", {{"bytes", 20 * 1024 * 1024}})});
    m_model.answer({text_event("一份文档")});
    m_model.answer({text_event("还记得")});
    testing::HeadlessProcess kelo;
    EXPECT_EQ(run(kelo, "截个屏", 1)["result"]["reply"], "一张图");
    EXPECT_EQ(run(kelo, "取那份报告", 2)["result"]["reply"], "一份文档");
    EXPECT_EQ(run(kelo, "刚才看到了什么", 3)["result"]["reply"], "还记得");

    const std::vector<testing::RecordedRequest> requests = m_model.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(last_content(1), fill_slots(k_ok_header, {"image"}) + "[image omitted: image/png, 5242880 bytes]");
    EXPECT_EQ(last_content(3), fill_slots(k_ok_header, {"blob"}) +
                                   "the report:\n[resource omitted: file:///tmp/report.pdf, application/pdf, 20971520 bytes]");
    // Every later request is the first one plus a few short messages.
    for (size_t i = 1; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(requests[i].body.size(), requests[0].body.size() + 8 * 1024);
    }
    EXPECT_TRUE(kelo.finish());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home.data_dir())) {
        if (entry.is_regular_file()) EXPECT_LT(entry.file_size(), 256u * 1024) << entry.path();
    }
}

// Not read-only, and silent on whether it destroys: by the MCP schema's
// default it may, so even a trusted server's tool waits for consent.
TEST_F(McpTurn, AToolListedAsNotReadOnlyStopsAtTheCardAndTheServerNeverGetsTheCall) {
    configure("hinted");
    m_model.answer({call_event("mcp__fake__git_clean", {{"force", true}})});
    testing::HeadlessProcess kelo;
    const Json result = run(kelo, "清理一下仓库", 1)["result"];
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["response"]["kind"], "confirm");
    EXPECT_EQ(result["response"]["actions"][0]["tool"], "mcp__fake__git_clean");
    EXPECT_EQ(calls_received(), 0u);
    EXPECT_TRUE(kelo.finish());
}

} // namespace
} // namespace kelo
