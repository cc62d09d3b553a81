/*
 * Feeds request lines to the program in headless mode and compares what comes back on its standard
 * output, its exit code and the pid file under a temporary home. It is run in three ways:
 * run_headless takes a whole input at once, HeadlessProcess keeps up a dialogue with a live
 * server, and spawn_raw_headless serves the test that must close one end of a pipe itself. Each
 * test makes its TempHome before it starts a server, so that the program and the test see the same
 * files.
 */
#include "runtime/app_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process_start.h"
#include "support/headless_process.h"
#include "support/provider_environment.h"
#include "support/temp_home.h"

// posix_spawn takes the environment as an argument; passing this one lets the child inherit the
// test's own.
extern char** environ;

namespace kelo {
namespace {

using testing::output_lines;
using testing::run_headless;
using namespace std::chrono_literals;

// The whole response to initialize with id 1, compared byte for byte, so a request that expects it
// must carry that id. The members stand in alphabetical order at both levels, and the version is
// part of the text: a new version number has to be entered here too.
constexpr char k_initialize_line[] =
    R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":["thread.run","session.list","session.resume",)"
    R"("session.fork","tools.list"],"schema":"kelo.headless.initialize.v1","server":"kelo-app",)"
    R"("transport":"stdio-jsonrpc","version":"0.1.1-beta.3"}})";

// An expected response line, or a prefix of it for texts the JSON reader words.
struct Expected {
    // Without a line feed, since it is compared with a line already split off.
    std::string line;
    bool prefix_only = false;
};

struct TranscriptCase {
    const char* desc;
    std::string input;
    // In input order, one entry for each line that gets an answer; blank lines have no entry.
    std::vector<Expected> responses;
};

TEST(HeadlessServeLoop, AnswersEachRequestLineWithOneResponseLine) {
    testing::TempHome home;
    // Also the answer to an array of requests: the array is not unpacked, so the id 1 inside it is
    // not found and null comes back.
    const std::string missing_method_null_id =
        R"({"error":{"code":-32600,"message":"missing method"},"id":null,"jsonrpc":"2.0"})";
    const std::string parse_error_prefix = R"({"error":{"code":-32700,"message":"parse error:)";
    // Two million brackets on one line, far past the 512 levels named in the expected message. The
    // initialize request sent after it shows that the refusal leaves the server running.
    const std::string deep_id = "{\"id\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}\n";
    const TranscriptCase cases[] = {
        {"initialize, whatever its params", "{\"id\":1,\"method\":\"initialize\",\"params\":[1,2]}\n",
         {{k_initialize_line}}},
        {"CR LF line end", "{\"id\":1,\"method\":\"initialize\"}\r\n", {{k_initialize_line}}},
        {"last line without a line feed", "{\"id\":1,\"method\":\"initialize\"}", {{k_initialize_line}}},
        {"blank and white-space lines get nothing",
         "\n   \n\t\r\n\xe3\x80\x80\n{\"id\":1,\"method\":\"initialize\"}\n\n",
         {{k_initialize_line}}},
        {"empty object and array have no method", "{}\n[]\n[{\"id\":1,\"method\":\"initialize\"}]\n",
         {{missing_method_null_id}, {missing_method_null_id}, {missing_method_null_id}}},
        {"method of another type keeps the id", "{\"id\":7,\"method\":5}\n",
         {{R"({"error":{"code":-32600,"message":"missing method"},"id":7,"jsonrpc":"2.0"})"}}},
        {"ids of every type come back unchanged",
         "{\"id\":\"abc\",\"method\":\"nope\"}\n{\"id\":{\"b\":[1,{\"c\":null}]},\"method\":\"nope\"}\n"
         "{\"id\":-2.5,\"method\":\"nope\"}\n{\"method\":\"nope\"}\n",
         {{R"({"error":{"code":-32601,"message":"unknown method:nope"},"id":"abc","jsonrpc":"2.0"})"},
          {R"({"error":{"code":-32601,"message":"unknown method:nope"},"id":{"b":[1,{"c":null}]},"jsonrpc":"2.0"})"},
          {R"({"error":{"code":-32601,"message":"unknown method:nope"},"id":-2.5,"jsonrpc":"2.0"})"},
          {R"({"error":{"code":-32601,"message":"unknown method:nope"},"id":null,"jsonrpc":"2.0"})"}}},
        {"method names match exactly",
         "{\"id\":1,\"method\":\"Initialize\"}\n{\"id\":2,\"method\":\"tools.list \"}\n",
         {{R"({"error":{"code":-32601,"message":"unknown method:Initialize"},"id":1,"jsonrpc":"2.0"})"},
          {R"({"error":{"code":-32601,"message":"unknown method:tools.list "},"id":2,"jsonrpc":"2.0"})"}}},
        {"not JSON, and two values on one line",
         "hello\n{\"id\":1,\"method\":\"initialize\"} {\"id\":2,\"method\":\"initialize\"}\n",
         {{parse_error_prefix, true}, {parse_error_prefix, true}}},
        {"a line that is not UTF-8 is answered and reading goes on",
         "{\"id\":1,\"method\":\"x\xff\"}\n\xc3\n{\"id\":1,\"method\":\"initialize\"}\n",
         {{parse_error_prefix, true}, {parse_error_prefix, true}, {k_initialize_line}}},
        {"a value nested a million levels deep is refused, not copied",
         deep_id + "{\"id\":1,\"method\":\"initialize\"}\n",
         {{R"({"error":{"code":-32700,"message":"parse error:nested deeper than 512 levels"},"id":null,"jsonrpc":"2.0"})"},
          {k_initialize_line}}},
        {"the jsonrpc member is not read", "{\"id\":1,\"jsonrpc\":\"1.0\",\"method\":\"initialize\"}\n",
         {{k_initialize_line}}},
    };
    for (const TranscriptCase& c : cases) {
        SCOPED_TRACE(c.desc);
        const testing::HeadlessRun run = run_headless(c.input);
        // Error responses do not count as a failed run: the exit code is zero for the bad lines
        // too.
        EXPECT_TRUE(run.status.success()) << run.status.code;
        EXPECT_EQ(run.standard_error, "");
        const std::vector<std::string> lines = output_lines(run.standard_output);
        // Fatal, because the loop below indexes both lists with the same i. Each case expects at
        // least one line.
        ASSERT_EQ(lines.size(), c.responses.size()) << run.standard_output;
        EXPECT_EQ(run.standard_output.back(), '\n');
        for (size_t i = 0; i < lines.size(); ++i) {
            if (c.responses[i].prefix_only) {
                EXPECT_EQ(lines[i].substr(0, c.responses[i].line.size()), c.responses[i].line) << lines[i];
                // The reader's wording in between is left open, but the id must be null even where
                // the bad line holds one, as the line with id 1 and a broken byte in its method
                // does.
                EXPECT_TRUE(lines[i].ends_with(R"("},"id":null,"jsonrpc":"2.0"})")) << lines[i];
            } else {
                EXPECT_EQ(lines[i], c.responses[i].line);
            }
        }
    }
}

TEST(HeadlessServeLoop, EmptyInputEndsAtOnceWithExitCodeZero) {
    testing::TempHome home;
    // No input at all and input of nothing but white space must look the same from outside.
    for (const char* input : {"", "\n\n  \r\n"}) {
        SCOPED_TRACE(input);
        const testing::HeadlessRun run = run_headless(input);
        EXPECT_TRUE(run.status.success());
        EXPECT_EQ(run.standard_output, "");
        EXPECT_EQ(run.standard_error, "");
    }
}

TEST(HeadlessServeLoop, RespondsToEachLineBeforeTheNextArrives) {
    testing::TempHome home;
    // Standard input stays open between the calls, so a server that held its responses back until
    // the end of input would not answer the first one.
    testing::HeadlessProcess server;
    for (int id = 1; id <= 3; ++id) {
        SCOPED_TRACE(id);
        const Json response = server.call({{"id", id}, {"method", "initialize"}});
        EXPECT_EQ(response["id"], id);
        EXPECT_EQ(response["result"]["server"], "kelo-app");
    }
    const std::optional<ExitStatus> status = server.finish();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
}

// libcurl is loaded when a request first needs it; simdjson and ICU are linked.
TEST(HeadlessServeLoop, StartsWithoutTheLibraryItLoadsOnFirstUse) {
    testing::TempHome home;
    testing::HeadlessProcess server;
    // The answer shows that start-up is over, so the mappings read next are those of a serving
    // process.
    EXPECT_EQ(server.call({{"id", 1}, {"method", "initialize"}})["result"]["server"], "kelo-app");
    // Linux lists the files mapped into a live process here, so this has to be read before
    // finish().
    std::ifstream maps("/proc/" + std::to_string(server.pid()) + "/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    // Finding these two also shows that the text was really read; with an empty one the libcurl
    // check would pass and prove nothing.
    for (const char* library : {"libsimdjson", "libicuuc"}) EXPECT_NE(text.find(library), std::string::npos) << library;
    EXPECT_EQ(text.find("libcurl"), std::string::npos);
    const std::optional<ExitStatus> status = server.finish();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
}

// Reaps what an earlier run left at start, and removes its own lines of the
// pid file at a normal end of input.
// Which recorded processes are stopped is tested with the MCP sessions;
// here only that it happens before the first request is served.
TEST(HeadlessServeLoop, ReapsStaleMcpServersBeforeServing) {
    testing::TempHome home;
    // A plain pid beside a blank line, a word, a negative number, a padded number and zero: odd
    // lines must neither stop the server from starting nor keep the file in place.
    home.write(".kelo/mcp.pids", "4242\n\nabc\n-1\n 77 \n0\n");

    testing::HeadlessProcess server;
    server.send("{\"id\":1,\"method\":\"initialize\"}\n");
    EXPECT_EQ(server.read_line(), k_initialize_line);
    // Checked with the server still running, so the removal belongs to its start and not to its
    // end.
    EXPECT_FALSE(home.read(".kelo/mcp.pids"));

    // A normal end removes the server's own lines, and only those.
    const std::string own = "999999 1 " + std::to_string(server.pid()) + " " +
                            std::to_string(process_start(server.pid()).value().ticks) + "\n";
    // Written only now, since the reaping at start would have removed it. The last two fields of
    // the own line are the server's pid and start ticks, which have to be read while it runs.
    home.write(".kelo/mcp.pids", "999998\n" + own);
    const std::optional<ExitStatus> status = server.finish();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    EXPECT_EQ(home.read(".kelo/mcp.pids"), "999998\n");
}

// Starts the program with SIGPIPE at its default, so only the server's own
// handling can keep a vanished reader from killing it.
struct RawChild {
    // The struct releases nothing: the test that gets it waits for the process and closes both
    // descriptors.
    pid_t pid = -1;
    int input = -1;   // our end of its stdin
    int output = -1;  // our end of its stdout
};

RawChild spawn_raw_headless() {
    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps the test's ends out of the child. If the child inherited the reading end
    // of its own stdout, closing ours would not leave the pipe without a reader.
    EXPECT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates at 0 and 1 do not carry the close-on-exec flag, so they survive the exec.
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag the signal set above has no effect, and a SIGPIPE ignored in the test
    // process would stay ignored in the child.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::string binary = KELO_BINARY;
    std::string headless = "--headless";
    std::string stdio = "--stdio";
    char* argv[] = {binary.data(), headless.data(), stdio.data(), nullptr};
    RawChild child;
    EXPECT_EQ(::posix_spawn(&child.pid, binary.c_str(), &actions, &attributes, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // The child's ends are closed on our side by now, so the test holds just the one end of each
    // pipe that it uses.
    child.input = in_pipe[1];
    child.output = out_pipe[0];
    return child;
}

TEST(HeadlessServeLoop, ReaderClosingStdoutEndsWithExitCodeOneAndKeepsThePidFile) {
    testing::TempHome home;
    // Once the reader is gone the servers stay recorded for the next start.
    home.write(".kelo/mcp.pids", "");
    RawChild child = spawn_raw_headless();
    // The server has passed its start (and reaped the empty pid file) once
    // it answers.
    const std::string first = "{\"id\":1,\"method\":\"initialize\"}\n";
    ASSERT_EQ(::write(child.input, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    char buffer[4096];
    ASSERT_GT(::read(child.output, buffer, sizeof buffer), 0);
    // Has to come after the first answer, or the reaping at start would take this line, and before
    // the second request, whose answer cannot be delivered.
    home.write(".kelo/mcp.pids", "999999\n");
    ::close(child.output);

    const std::string second = "{\"id\":2,\"method\":\"initialize\"}\n";
    ASSERT_EQ(::write(child.input, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    int status = 0;
    // Our end of its stdin is still open here, so the exit cannot come from the end of input.
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    ::close(child.input);
    // A death by SIGPIPE would show up here; WEXITSTATUS means something only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(home.read(".kelo/mcp.pids"), "999999\n");
}

} // namespace
} // namespace kelo
