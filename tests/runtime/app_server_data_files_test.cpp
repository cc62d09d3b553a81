// The headless server with a FIFO or a link to /dev/zero in place of one of
// its data files: every request is answered at once, as with the file
// missing, and the process does not grow reading it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/headless_process.h"
#include "support/peak_memory.h"
#include "support/provider_environment.h"
#include "support/temp_home.h"
#include "support/trap_files.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;

// A server stuck on a FIFO or on /dev/zero never answers, so a bound far
// past what a loaded machine takes tells it; the growth check below tells
// a server that read the endless file.
constexpr std::chrono::milliseconds k_answer_limit = 60s;
// Growth beyond the same requests with the file missing; reading /dev/zero
// passes it within a fraction of a second.
constexpr uint64_t k_growth_limit = 32 * 1024 * 1024;

// One turn that reads the task state and the trace log (task_status) and
// asks the exec policy about a command, then answers.
constexpr char k_mock_script[] =
    R"([{"tool_calls":[{"name":"task_status","arguments":{}},{"name":"run_shell","arguments":{"command":"echo hi"}}]},)"
    R"({"content":"完成"}])";

const std::vector<Json> k_requests = {
    {{"id", 1}, {"method", "initialize"}},
    {{"id", 2}, {"method", "tools.list"}},
    {{"id", 3}, {"method", "session.list"}},
    {{"id", 4}, {"method", "session.resume"}, {"params", {{"session_id", "session-1"}}}},
    {{"id", 5}, {"method", "thread.run"}, {"params", {{"prompt", "看看任务状态"}, {"max_steps", 4}}}},
};

enum class Trap { Missing, Fifo, DevZero };

// What of an answer must not depend on the file: ids, times and the
// system's words after "read: " left out.
Json essence(const Json& response) {
    if (!response.is_object()) return "no answer";
    if (const Json* error = find_member(response, "error")) {
        const std::string message = error->value("message", "");
        return {{"error", message.substr(0, message.find("read: "))}};
    }
    const Json result = response.value("result", Json::object());
    if (result.contains("capabilities")) return result;
    if (result.contains("tools")) {
        Json names = Json::array();
        for (const Json& tool : result["tools"]) names.push_back(tool.value("function", Json::object()).value("name", ""));
        return names;
    }
    if (result.contains("sessions")) return result["sessions"];
    return {{"ok", result.value("ok", false)}, {"reply", result.value("reply", "")}};
}

struct Outcome {
    std::vector<Json> answers;
    std::vector<std::string> errors;
    uint64_t peak = 0;
};

struct Case {
    const char* desc;
    // Below the data folder.
    std::string file;
    // A file written before, so that the one under test is read at all.
    std::optional<std::pair<std::string, std::string>> beside{};
};

Outcome serve_with(const Case& c, Trap trap) {
    const testing::TempHome home;
    if (c.beside) home.write(".kelo/" + c.beside->first, c.beside->second);
    const std::string& relative = c.file;
    const testing::ProviderEnvironment provider({{"DEEPSEEK_API_KEY", "sk-data-files-test"},
                                                 {"DEEPSEEK_BASE_URL", "http://127.0.0.1:9"}});
    const std::string path = home.data_dir() + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (trap == Trap::Fifo) testing::make_fifo(path);
    if (trap == Trap::DevZero) std::filesystem::create_symlink("/dev/zero", path);

    Outcome outcome;
    std::vector<EnvironmentChange> environment = testing::without_asan_quarantine();
    environment.push_back({.name = "KELO_AGENT_MOCK_SCRIPT", .value = k_mock_script});
    testing::HeadlessProcess server(testing::k_headless_arguments, environment);
    for (const Json& request : k_requests) {
        SCOPED_TRACE(request["method"].get<std::string>());
        const Json response = server.call(request, k_answer_limit);
        outcome.answers.push_back(essence(response));
        if (const Json* error = find_member(response, "error")) outcome.errors.push_back(error->value("message", ""));
        // A server stuck on the file answers nothing more.
        if (response.is_null()) break;
    }
    outcome.peak = testing::peak_resident_bytes(server.pid()).value_or(0);
    if (outcome.answers.size() == k_requests.size()) EXPECT_TRUE(server.finish());
    return outcome;
}

TEST(HeadlessDataFiles, AFifoOrALinkToDevZeroInPlaceOfADataFileReadsAsNoFileAtAll) {
    const Case cases[] = {
        {"the session index", "sessions/index.json"},
        {"a session's rollout", "sessions/session-1.jsonl"},
        // task_status reads the log only beside a task state.
        {"the trace log", "trace.jsonl", std::pair<std::string, std::string>{"tasks/latest.json", R"({"schema":"kelo.task_state.v1"})"}},
        {"the latest task state", "tasks/latest.json"},
        {"the memory", "memory.md"},
        {"the approved command prefixes", "exec-approved-prefixes.json"},
        {"the providers", "apis.json"},
        {"the agent settings", "agent.json"},
        {"the provider variables", ".env"},
        {"the MCP servers", "mcp.json"},
        {"the MCP pid file, read before initialize", "mcp.pids"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const Outcome missing = serve_with(c, Trap::Missing);
        ASSERT_GT(missing.peak, 0u);
        // Without the file the turn still runs its tools and answers.
        ASSERT_EQ(missing.answers.size(), k_requests.size());
        EXPECT_EQ(missing.answers.back(), (Json{{"ok", true}, {"reply", "完成"}}));
        for (const Trap trap : {Trap::Fifo, Trap::DevZero}) {
            SCOPED_TRACE(trap == Trap::Fifo ? "a FIFO" : "a link to /dev/zero");
            const Outcome served = serve_with(c, trap);
            EXPECT_EQ(served.answers, missing.answers);
            EXPECT_LT(served.peak, missing.peak + k_growth_limit) << served.peak << " bytes at the peak";
            // The rollout is refused as what it is.
            for (const std::string& error : served.errors) {
                if (c.file.starts_with("sessions/session-")) {
                    EXPECT_NE(error.find(c.file + ": not a regular file"), std::string::npos) << error;
                }
            }
        }
    }
}

} // namespace
} // namespace kelo
