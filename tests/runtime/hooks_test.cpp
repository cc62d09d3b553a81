/*
 * Checks where the hook log lives, what each hook call appends to it, and that nothing is written
 * while HOME is unset or empty. The tests work inside a temporary home, call the hooks, then read
 * the log back both as parsed JSON lines and as raw text. Time stamps differ between runs, so they
 * are checked on their own and removed before records are compared whole.
 */
#include "runtime/hooks.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "support/date_window.h"
#include "support/json_lines.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

std::vector<Json> hook_lines(const testing::TempHome& home) { return testing::lines_of(home.data_dir() + "/hooks.jsonl"); }

TEST(HookLog, PathNeedsAUsableHome) {
    struct Case {
        const char* desc;
        std::optional<std::string_view> home;
        std::optional<std::string> expected;
    };
    // A byte FE never occurs in UTF-8, so that home has to be refused like a missing one instead
    // of becoming part of a path.
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"invalid UTF-8", "/home/\xFE", std::nullopt},
        {"set", "/home/u", "/home/u/.kelo/hooks.jsonl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(hook_log_path(c.home), c.expected);
    }
}

TEST(HookLog, EachHookAppendsOneRedactedEvent) {
    testing::TempHome home;
    // Must exist before the first hook runs, so that the time stamps of all three records fall
    // inside it.
    const testing::DateWindow window;
    // One member is masked because of its key, the other is shortened because its text names the
    // home folder.
    const Json args = {{"api_key", "k-1"}, {"path", home.path() + "/a.txt"}};
    hook_pre_tool_use("write_file", args);
    // The tool name holds "sk-" (ta-sk-runner), which redaction takes for the start of a key, so
    // the payload shows the marker.
    hook_post_tool_use("task-runner", args, "wrote " + home.path() + "/a.txt");
    hook_session_start("session-42");

    const std::string redacted_path = "~/a.txt";
    const Json redacted_args = {{"api_key", "[REDACTED]"}, {"path", redacted_path}};
    const Json expected[] = {
        {{"hook", "write_file"},
         {"lifecycle", "pre_tool_use"},
         {"payload", {{"args", redacted_args}, {"tool", "write_file"}}},
         {"schema", "kelo.hook.event.v1"}},
        // The hook field names the tool as it is; only the payload is redacted.
        {{"hook", "task-runner"},
         {"lifecycle", "post_tool_use"},
         {"payload", {{"args", redacted_args}, {"result", "wrote ~/a.txt"}, {"tool", "[REDACTED]"}}},
         {"schema", "kelo.hook.event.v1"}},
        {{"hook", "session"},
         {"lifecycle", "session_start"},
         {"payload", {{"session_id", "session-42"}}},
         {"schema", "kelo.hook.event.v1"}},
    };
    std::vector<Json> lines = hook_lines(home);
    // Has to stop the test on a mismatch, since the loop below uses the same index for both lists.
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(window.holds(lines[i]["ts"]));
        lines[i].erase("ts");
        EXPECT_EQ(lines[i], expected[i]);
    }
    const std::string raw = home.read(".kelo/hooks.jsonl").value();
    // Comparing parsed records leaves the written bytes open. This pins the member order and the
    // compact spacing; rfind with position 0 matches at the very start or not at all.
    EXPECT_EQ(raw.rfind("{\"hook\":\"write_file\",\"lifecycle\":\"pre_tool_use\",\"payload\":", 0), 0u) << raw;
    // The closing newline keeps the next appended record on a line of its own.
    EXPECT_EQ(raw.back(), '\n');
}

TEST(HookLog, WithoutHomeNothingIsWritten) {
    testing::TempHome home;
    // The hook log follows HOME alone, never USERPROFILE.
    testing::ScopedEnv user_profile("USERPROFILE", home.path());
    // This is where the log would land if an empty HOME were simply joined with the rest of the
    // path. The file may already exist on the machine, so its content is compared before and
    // after.
    const std::string root_log = "/.kelo/hooks.jsonl";
    const std::optional<std::string> root_before = read_file(root_log) ? std::optional(read_file(root_log).value())
                                                                       : std::nullopt;
    for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        testing::ScopedEnv env("HOME", value);
        hook_session_start("session-1");
        hook_pre_tool_use("read_file", Json::object());
    }
    // USERPROFILE names this same home, so a fallback to it would have created the folder.
    EXPECT_FALSE(path_exists(home.data_dir()));
    const std::optional<std::string> root_after = read_file(root_log) ? std::optional(read_file(root_log).value())
                                                                      : std::nullopt;
    EXPECT_EQ(root_after, root_before);
}

} // namespace
} // namespace kelo
