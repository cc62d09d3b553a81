// The headless server against inputs and replies far larger than any real
// one: the real program as a child, real model servers on 127.0.0.1 and
// real sparse files, with the child's peak memory read from /proc.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "platform/paths.h"
#include "platform/process_spawn.h"
#include "support/fake_provider.h"
#include "support/headless_process.h"
#include "support/peak_memory.h"
#include "support/raw_model_servers.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::k_mebibyte;

// What one of these inputs may cost the child beyond what it held idle.
constexpr size_t k_extra_memory = 64 * k_mebibyte;
constexpr size_t k_line_limit = 16 * k_mebibyte;
constexpr size_t k_stream_line_limit = 8 * k_mebibyte;

const std::string k_parse_error_head = R"({"error":{"code":-32700,"message":"parse error:)";
const std::string k_retry_suffix = "(重试多次仍失败,检查网络或稍后再试)";

std::string too_long_response() {
    return k_parse_error_head + "request line longer than " + std::to_string(k_line_limit) +
           R"( bytes"},"id":null,"jsonrpc":"2.0"})";
}

// The child's peak so far; fails the test when /proc has none.
size_t peak_of(const testing::HeadlessProcess& server) {
    const std::optional<size_t> peak = testing::peak_resident_bytes(server.pid());
    EXPECT_TRUE(peak) << "no VmHWM for the child";
    return peak.value_or(0);
}

#ifdef __SANITIZE_ADDRESS__
constexpr std::chrono::milliseconds k_loaded_turn = 300s;
#else
constexpr std::chrono::milliseconds k_loaded_turn = 100s;
#endif

// A server that has answered `initialize`, and its peak memory then.

struct IdleServer {
    testing::HeadlessProcess server{testing::k_headless_arguments, testing::without_asan_quarantine()};
    size_t idle_peak = 0;

    IdleServer() {
        const Json answer = server.call({{"id", 0}, {"method", "initialize"}});
        EXPECT_EQ(answer["result"]["server"], "kelo-app");
        idle_peak = peak_of(server);
    }

    void expect_peak_within(size_t extra) {
#ifdef __SANITIZE_ADDRESS__
        // The sanitizer's shadow (an eighth of what is touched) and redzones.
        extra += extra / 4;
#endif
        const size_t peak = peak_of(server);
        EXPECT_LT(peak, idle_peak + extra) << "peak " << peak / k_mebibyte << " MiB, idle " << idle_peak / k_mebibyte
                                           << " MiB";
    }

    Json run(const Json& params, std::chrono::milliseconds limit = 60s) {
        return server.call({{"id", 1}, {"method", "thread.run"}, {"params", params}}, limit);
    }
};

void send_filler(testing::HeadlessProcess& server, size_t count, char fill) {
    const std::string piece(k_mebibyte, fill);
    for (; count >= piece.size(); count -= piece.size()) server.send(piece);
    server.send(piece.substr(0, count));
}

TEST(HeadlessRequestLine, LinesPastTheLimitAreAnsweredOnceAndSkipped) {
    testing::TempHome home;
    IdleServer idle;
    struct Case {
        const char* desc;
        std::string head;
        size_t filler;
        std::string tail;
    } cases[] = {
        {"a 200 MB prompt", R"({"id":5,"method":"thread.run","params":{"prompt":")", 200 * k_mebibyte, "\"}}\n"},
        {"one byte past the limit", "\"", k_line_limit, "\r\n"},
        {"no line end before the input ends", "[", 20 * k_mebibyte, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        idle.server.send(c.head);
        send_filler(idle.server, c.filler, 'a');
        idle.server.send(c.tail);
        if (!c.tail.empty()) {
            EXPECT_EQ(idle.server.read_line(60s), too_long_response());
            // Reading goes on with the next line.
            EXPECT_EQ(idle.server.call({{"id", 2}, {"method", "initialize"}})["id"], 2);
        }
    }
    idle.expect_peak_within(k_extra_memory);
    idle.server.close_input();
    EXPECT_EQ(idle.server.read_line(60s), too_long_response());
    const std::optional<ExitStatus> status = idle.server.finish();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
}

TEST(HeadlessRequestLine, ParseErrorsQuoteOnlyAnExcerpt) {
    testing::TempHome home;
    IdleServer idle;
    struct Case {
        const char* desc;
        std::string line;
        std::string quoted;
    } cases[] = {
        {"an unclosed text as long as the limit allows", "\"" + std::string(k_line_limit - 1, 'a'), "\"aaaa"},
        {"a text with a control character at its end", "[\"" + std::string(k_mebibyte, 'b') + "\x01\"]", "\"bbbb"},
        {"a NUL byte between two requests",
         std::string("{\"id\":1,\"method\":\"initialize\"}\0{\"id\":2,\"method\":\"initialize\"}", 61), "NUL byte at byte 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        idle.server.send(c.line + "\n");
        const std::optional<std::string> answer = idle.server.read_line(60s);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->starts_with(k_parse_error_head)) << answer->substr(0, 300);
        EXPECT_NE(answer->find(c.quoted), std::string::npos) << answer->substr(0, 300);
        EXPECT_LT(answer->size(), 400u) << answer->substr(0, 300);
        // One line, one answer: nothing of the line is answered twice.
        EXPECT_EQ(idle.server.call({{"id", 3}, {"method", "initialize"}})["id"], 3);
    }
}

TEST(HeadlessModelReply, AnEndlessStreamedLineFailsTheTurnAtTheLimit) {
    testing::TempHome home;
    testing::LongLineModelServer model(SIZE_MAX);
    IdleServer idle;
    const Json answer = idle.run({{"prompt", "hello"}});
    EXPECT_EQ(answer["error"]["code"], -32000) << to_compact(answer).substr(0, 300);
    EXPECT_EQ(answer["error"]["message"],
              "接口回复的一行超过 " + std::to_string(k_stream_line_limit) + " 字节,已停止读取");
    EXPECT_EQ(model.request_count(), 1u);
    idle.expect_peak_within(k_extra_memory);
}

TEST(HeadlessModelReply, ALongDeltaUnderTheLimitIsTheReply) {
    testing::TempHome home;
    testing::LongLineModelServer model(6 * k_mebibyte);
    IdleServer idle;
    const Json answer = idle.run({{"prompt", "hello"}});
    ASSERT_TRUE(answer["result"].is_object()) << to_compact(answer).substr(0, 300);
    EXPECT_EQ(answer["result"]["ok"], true);
    EXPECT_EQ(answer["result"]["reply"], std::string(6 * k_mebibyte, 'a'));
    idle.expect_peak_within(k_extra_memory);
}

TEST(HeadlessModelReply, AHugeErrorBodyIsCutToItsStart) {
    testing::TempHome home;
    testing::HugeErrorModelServer model(size_t{1} << 30);
    IdleServer idle;
    const Json answer = idle.run({{"prompt", "hello"}});
    EXPECT_EQ(answer["error"]["code"], -32000);
    EXPECT_EQ(answer["error"]["message"], "接口出错(500 Internal Server Error): " + std::string(80, 'x') + k_retry_suffix);
    EXPECT_EQ(model.request_count(), 4u);
    // The rest of each body was left unread.
    EXPECT_LT(model.bytes_taken(), size_t{4} * 32 * k_mebibyte);
    idle.expect_peak_within(k_extra_memory);
}

TEST(HeadlessModelReply, AStreamThatEndsBeforeItAnswersIsTriedAgain) {
    const std::string role = "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n";
    struct Case {
        const char* desc;
        std::string first_bytes;
        bool chunked;
    } cases[] = {
        {"nothing after the head", "", false},
        {"nothing after the head, chunked", "", true},
        {"a role without content", role, false},
        {"half a line, chunked", role.substr(0, 25), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        testing::EarlyClosingModelServer model(c.first_bytes, c.chunked, 1, "到了");
        IdleServer idle;
        const Json answer = idle.run({{"prompt", "hello"}});
        EXPECT_EQ(answer["result"]["ok"], true) << to_compact(answer);
        EXPECT_EQ(answer["result"]["reply"], "到了");
        EXPECT_EQ(model.request_count(), 2u);
    }
    // Four such ends in a row fail the turn with the last one's error.
    testing::TempHome home;
    testing::EarlyClosingModelServer model(role, false, 4);
    IdleServer idle;
    const Json answer = idle.run({{"prompt", "hello"}});
    EXPECT_EQ(answer["error"]["code"], -32000);
    const std::string excerpt = role.substr(0, 80);
    EXPECT_EQ(answer["error"]["message"], "接口出错(200 OK): " + excerpt + k_retry_suffix);
    EXPECT_EQ(model.request_count(), 4u);
}

TEST(HeadlessRequestLine, APromptJustUnderTheLimitIsNotCopiedOverAndOver) {
    testing::TempHome home;
    testing::FakeProvider model;
    model.answer({testing::text_event("ok")});
    IdleServer idle;
    const size_t prompt = 15 * k_mebibyte;
    idle.server.send(R"({"id":1,"method":"thread.run","params":{"prompt":")");
    send_filler(idle.server, prompt, 'p');
    idle.server.send("\"}}\n");
    // The turn reads the prompt a few dozen times over (about 5 s of processor
    // time, three times that instrumented); the check is the peak, so the
    // wait is only there to end a stuck server.
    const std::optional<std::string> line = idle.server.read_line(k_loaded_turn);
    ASSERT_TRUE(line);
    Result<Json> answer = parse_json(*line);
    ASSERT_TRUE(answer) << line->substr(0, 300);
    EXPECT_EQ((*answer)["result"]["ok"], true) << line->substr(0, 300);
    const Json sent = model.sent_messages(0);
    ASSERT_TRUE(sent.is_array());
    EXPECT_EQ(sent.back()["content"].get_ref<const std::string&>().size(), prompt);
    // The line, the request, the turn's list, the request body and the
    // records each need the prompt once; a copy per step of the way (over
    // twenty once) shows up here.
    idle.expect_peak_within(10 * prompt);
}

// Bytes the process has read through read() and its kin so far.
size_t bytes_read_by(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    size_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

TEST(HeadlessReadFile, AHugeSparseFileCostsOnlyTheHeadItShows) {
    testing::TempHome home;
    const std::string path = home.path() + "/huge.log";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(200) << 30), 0);
        ::close(fd);
    }
    testing::FakeProvider model;
    model.answer({testing::delta_event(
        {{"tool_calls", Json::array({{{"index", 0},
                                      {"id", "call_1"},
                                      {"function", {{"name", "read_file"}, {"arguments", to_compact(Json{{"path", path}})}}}}})}})});
    model.answer({testing::text_event("read it")});
    IdleServer idle;
    const size_t read_before = bytes_read_by(idle.server.pid());
    const auto started = std::chrono::steady_clock::now();
    const Json answer = idle.run({{"prompt", "看看这个文件"}, {"timeout_ms", 20000}}, 30s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(answer["result"]["reply"], "read it") << to_compact(answer).substr(0, 300);
    EXPECT_LT(bytes_read_by(idle.server.pid()) - read_before, 8 * k_mebibyte);
    // The model saw the file's first 8000 characters and the mark.
    const Json sent = model.sent_messages(1);
    ASSERT_TRUE(sent.is_array());
    const Json& tool = sent.back();
    EXPECT_EQ(tool["role"], "tool");
    EXPECT_EQ(tool["content"], std::string(8000, '\0') + "\n…(已截断)");
}

} // namespace
} // namespace kelo
