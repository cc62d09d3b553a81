// The real headless server in setups people have that tests seldom make: a
// home folder that is the root, data files that are links into another
// folder, standard descriptors that are closed at start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "platform/process_run.h"
#include "support/fake_provider.h"
#include "support/headless_process.h"
#include "support/store_checks.h"
#include "support/temp_home.h"
#include "support/writable_root.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::answered_session;
using testing::text_event;

// HOME=/ is common in containers for a user without a passwd entry. Before,
// every "/" in a stored text became "~": "https:~~example.com~a".
TEST(HeadlessOddSetups, ARootHomeKeepsEverySlashOfTheRecords) {
    const testing::TempHome home;
    Result<testing::WritableRoot> root = testing::WritableRoot::make(home.path() + "/layers");
    if (!root) GTEST_SKIP() << "needs a mount namespace with an overlay over /: " << root.error().text;
    testing::FakeProvider provider;
    provider.answer({text_event("see https://example.com/a")});
    testing::HeadlessProcess server(testing::k_headless_arguments, {{"HOME", "/"}}, root->launcher());
    const std::string session =
        answered_session(server.call({{"id", 1}, {"method", "thread.run"}, {"params", {{"prompt", "open https://example.com/a"}}}}, 30s));
    ASSERT_FALSE(session.empty());
    ASSERT_TRUE(server.finish());
    for (const std::string& file : {"/.kelo/sessions/" + session + ".jsonl", std::string("/.kelo/trace.jsonl"),
                                    std::string("/.kelo/tasks/latest.json")}) {
        SCOPED_TRACE(file);
        const Result<std::string> content = read_file(root->written(file));
        ASSERT_TRUE(content.ok()) << content.error().text;
        EXPECT_TRUE(contains(*content, "https://example.com/a")) << content->substr(0, 600);
        EXPECT_FALSE(contains(*content, "https:~")) << content->substr(0, 600);
    }
}

// The index and the latest task state kept in another folder, linked from
// the data folder: a new session's rewrites replace the files the links
// lead to, and the links stay. Before, the first rewrite put a regular file
// in each link's place, and the files they led to went stale.
TEST(HeadlessOddSetups, DataFilesThatAreLinksStayLinks) {
    const testing::TempHome home;
    testing::FakeProvider provider;
    const std::string dotfiles = home.path() + "/dotfiles";
    std::string session;
    {
        // The files as an earlier run made them, then moved away and linked.
        provider.answer({text_event("earlier")});
        testing::HeadlessProcess earlier;
        session = answered_session(earlier.call({{"id", 1}, {"method", "thread.run"}, {"params", {{"prompt", "earlier"}}}}, 30s));
        ASSERT_TRUE(earlier.finish());
    }
    ASSERT_TRUE(create_directories(dotfiles).ok());
    const std::vector<std::string> linked = {"sessions/index.json", "tasks/latest.json"};
    for (const std::string& file : linked) {
        const std::string path = home.data_dir() + "/" + file;
        const std::string target = dotfiles + "/" + base_name(file);
        ASSERT_EQ(::rename(path.c_str(), target.c_str()), 0) << path;
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    }

    provider.answer({text_event("hello")});
    testing::HeadlessProcess server;
    const std::string fresh = answered_session(server.call({{"id", 1}, {"method", "thread.run"}, {"params", {{"prompt", "a new one"}}}}, 30s));
    ASSERT_FALSE(fresh.empty());
    ASSERT_NE(fresh, session);
    const Json listed = server.call({{"id", 2}, {"method", "session.list"}});
    ASSERT_TRUE(server.finish());

    for (const std::string& file : linked) {
        SCOPED_TRACE(file);
        struct stat info {};
        ASSERT_EQ(::lstat((home.data_dir() + "/" + file).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
    }
    const Result<std::string> index = read_file(dotfiles + "/index.json");
    ASSERT_TRUE(index.ok());
    EXPECT_TRUE(contains(*index, session));
    EXPECT_TRUE(contains(*index, fresh));
    const Result<std::string> task = read_file(dotfiles + "/latest.json");
    ASSERT_TRUE(task.ok());
    EXPECT_TRUE(contains(*task, "a new one")) << *task;
    std::vector<std::string> ids;
    for (const Json& entry : listed["result"]["sessions"]) ids.push_back(entry.value("id", ""));
    EXPECT_EQ(ids, (std::vector<std::string>{session, fresh}));
    // No temporary file is left beside either end of a link.
    for (const std::string& folder : {dotfiles, home.data_dir() + "/sessions", home.data_dir() + "/tasks"}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
        }
    }
}

// The data files that hold `bytes`.
std::vector<std::string> data_files_holding(const testing::TempHome& home, std::string_view bytes) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.data_dir(), error)) {
        if (!entry.is_regular_file()) continue;
        const Result<std::string> content = read_file(entry.path().string(), {.max_bytes = k_session_file_byte_limit});
        if (content && contains(*content, bytes)) found.push_back(entry.path().string());
    }
    return found;
}

// Started with a standard descriptor closed, the program opened a data file
// under its number: with descriptor 1 closed the answers went to that file
// (or nowhere) and it exited 1 with nothing told. Now each closed one is
// /dev/null, and without an output the server says on stderr that it
// cannot answer, reads no request and exits non-zero.
TEST(HeadlessOddSetups, ClosedStandardDescriptorsTakeNoDataFile) {
    struct Case {
        const char* desc;
        const char* redirections;
        // trace.jsonl a folder: the server tells on stderr that it cannot write it.
        bool trace_unwritable;
        bool answers;
        bool exits_well;
        // On stderr, when there is one.
        bool tells_it_cannot_answer;
    };
    const Case cases[] = {
        {"standard output closed", ">&-", false, false, false, true},
        {"standard input closed: an empty input", "<&-", false, false, true, false},
        {"standard error closed", "2>&-", false, true, true, false},
        {"standard error closed while a record cannot be written", "2>&-", true, true, true, false},
        {"all three closed", "<&- >&- 2>&-", false, false, false, false},
    };
    const std::string requests = to_compact(Json{{"id", 1}, {"method", "session.list"}}) + "\n" +
                                 to_compact(Json{{"id", 2}, {"method", "thread.run"}, {"params", {{"prompt", "hi"}}}}) +
                                 "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const testing::TempHome home;
        testing::FakeProvider provider;
        {
            // A store with every kind of file, as earlier runs leave it.
            provider.answer({text_event("earlier")});
            testing::HeadlessProcess earlier;
            ASSERT_FALSE(answered_session(earlier.call({{"id", 1}, {"method", "thread.run"}, {"params", {{"prompt", "earlier"}}}}, 30s)).empty());
            ASSERT_TRUE(earlier.finish());
        }
        if (c.trace_unwritable) {
            std::filesystem::remove(home.data_dir() + "/trace.jsonl");
            std::filesystem::create_directory(home.data_dir() + "/trace.jsonl");
        }
        const size_t requests_before = provider.request_count();
        if (c.answers) provider.answer({text_event("hello")});
        Result<ProcessResult> run = run_process({
            .spawn = {.argv = {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.redirections, KELO_BINARY,
                               "--headless", "--stdio"}},
            .stdin_text = requests,
            .time_limit = 60s,
        });
        ASSERT_TRUE(run.ok()) << run.error().text;
        ASSERT_EQ(run->end, RunEnd::Finished);
        const std::vector<std::string> answers = testing::output_lines(run->standard_output);
        EXPECT_EQ(run->status.success(), c.exits_well) << run->standard_error;
        if (c.answers) {
            ASSERT_EQ(answers.size(), 2u) << run->standard_output;
            EXPECT_FALSE(answered_session(must(parse_json(answers[1]))).empty());
        } else {
            EXPECT_TRUE(answers.empty()) << run->standard_output;
            // No request was read, so no turn ran unseen.
            EXPECT_EQ(provider.request_count(), requests_before);
        }
        if (c.tells_it_cannot_answer) {
            EXPECT_EQ(run->standard_error,
                      "headless runtime failed:standard output is closed: no request can be answered\n");
        }
        EXPECT_EQ(data_files_holding(home, "jsonrpc"), std::vector<std::string>{});
        for (const char* told : {"headless runtime failed", "records not saved"}) {
            EXPECT_EQ(data_files_holding(home, told), std::vector<std::string>{}) << told;
        }
    }
}

} // namespace
} // namespace kelo
