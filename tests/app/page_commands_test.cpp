/*
 * Drives the page's commands through invoke_handler with a recording app handle and window in
 * place of real ones. The fixture queues the tasks that a command starts, so a test can look at
 * the call before and after its body runs; other commands settle before they return. A call's
 * outcome lands in a shared Call, with a count that shows a missing or double settlement. The
 * tests cover argument errors, unknown names, confirmed actions, and the window and update
 * commands.
 */
#include "app/page_commands.h"

#include <deque>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/confirm.h"
#include "build_settings.h"
#include "tool_impls/builtin_tools.h"
#include "support/fake_path.h"
#include "support/provider_environment.h"
#include "support/recording_app_handle.h"
#include "support/recording_main_window.h"
#include "support/temp_folder.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

constexpr std::string_view k_capture_text = "截图 OCR 当前仅支持 macOS; Windows 版会在后续接入系统截图/OCR。";

// One page call's outcome, filled when it settles.
struct Call {
    // True when invoke_handler took the name; an unknown name leaves it false and the outcome
    // empty.
    bool known = false;
    int settles = 0;
    std::optional<Result<Json>> outcome;
};

// Wires a PageContext to recorders and to a conversation owned by the fixture. The context holds a
// pointer and a lambda into this object, so it must not be used after the test ends.
class PageCommandsTest : public ::testing::Test {
protected:
    PageCommandsTest() {
        app->set_main_window(window);
        context.app = app;
        context.conv = &conv;
        // Queued instead of run, which lets a test see that a command returned before its body.
        context.start_task = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
        context.resize_wait = [](std::chrono::milliseconds) {};
    }

    // Returns a copy of the call as it stands when invoke_handler returns. Later settlement
    // reaches latest, not this copy, so a test of a task command reads latest after run_tasks.
    Call invoke(std::string_view command, const Json& args) {
        auto call = std::make_shared<Call>();
        // The callback holds the shared pointer, so the Call lives on for a task that settles
        // after this function has returned.
        call->known = invoke_handler(context, command, args, [call](Result<Json> outcome) {
            ++call->settles;
            call->outcome = std::move(outcome);
        });
        latest = call;
        return *call;
    }
    // Invokes, then runs every task it started.
    Call invoke_to_end(std::string_view command, const Json& args) {
        invoke(command, args);
        run_tasks();
        return *latest;
    }
    void run_tasks() {
        while (!tasks.empty()) {
            std::function<void()> task = std::move(tasks.front());
            // Taken off the queue before it runs, so a task that starts another one can append to
            // the deque; the loop then runs that one too.
            tasks.pop_front();
            task();
        }
    }

    testing::TempHome home;
    testing::ProviderEnvironment providers;
    std::shared_ptr<testing::RecordingAppHandle> app = std::make_shared<testing::RecordingAppHandle>();
    std::shared_ptr<testing::RecordingMainWindow> window = std::make_shared<testing::RecordingMainWindow>();
    SessionStore sessions;
    Conv conv{sessions};
    PageContext context;
    std::deque<std::function<void()>> tasks;
    std::shared_ptr<Call> latest;
};

// Gives the error text, or a fixed marker for a call that has not settled or has succeeded, so a
// comparison fails with a readable value instead of reading an empty optional.
std::string rejection(const Call& call) {
    if (!call.outcome || call.outcome->ok()) return "(no rejection)";
    return call.outcome->error().text;
}

// Each case expects the first argument that cannot be read to be named. A missing key and a wrong
// type have different texts, and null counts as a wrong type for a required string.
TEST_F(PageCommandsTest, ArgumentsThatCannotBeReadRejectWithoutRunningTheBody) {
    struct Case {
        const char* command;
        Json args;
        std::string error;
    } cases[] = {
        {"ask", Json::object(), "invalid args `prompt` for command `ask`: command ask missing required key prompt"},
        {"ask", {{"prompt", 5}}, "invalid args `prompt` for command `ask`: invalid type: integer `5`, expected a string"},
        {"ask", {{"prompt", nullptr}}, "invalid args `prompt` for command `ask`: invalid type: null, expected a string"},
        {"exec_confirmed", {{"actions", Json::object()}},
         "invalid args `actions` for command `exec_confirmed`: invalid type: map, expected a sequence"},
        {"save_key", {{"key", Json::array()}},
         "invalid args `key` for command `save_key`: invalid type: sequence, expected a string"},
        {"save_agent", {{"mode", "external"}},
         "invalid args `cmd` for command `save_agent`: command save_agent missing required key cmd"},
        // The first argument in the command's order is the one reported.
        {"save_api_provider", {{"activate", "yes"}, {"model", 1}},
         "invalid args `id` for command `save_api_provider`: command save_api_provider missing required key id"},
        {"save_api_provider",
         {{"id", "a"}, {"label", "b"}, {"baseUrl", "c"}, {"model", "d"}, {"apiKey", "e"}, {"activate", "yes"}},
         "invalid args `activate` for command `save_api_provider`: invalid type: string \"yes\", expected a boolean"},
        {"set_api_provider_enabled", {{"id", "deepseek"}, {"enabled", "true"}},
         "invalid args `enabled` for command `set_api_provider_enabled`: invalid type: string \"true\", expected a "
         "boolean"},
        {"activate_api_provider", {{"id", true}},
         "invalid args `id` for command `activate_api_provider`: invalid type: boolean `true`, expected a string"},
        {"open_update_url", {{"url", false}},
         "invalid args `url` for command `open_update_url`: invalid type: boolean `false`, expected a string"},
        {"resize_window", {{"w", "620"}, {"h", 360}},
         "invalid args `w` for command `resize_window`: invalid type: string \"620\", expected f64"},
        {"resize_window_direct", {{"w", 620}},
         "invalid args `h` for command `resize_window_direct`: command resize_window_direct missing required key h"},
        {"start_resize", {{"dir", 1.5}},
         "invalid args `dir` for command `start_resize`: invalid type: floating point `1.5`, expected a string"},
        {"session_resume", Json::object(),
         "invalid args `sessionId` for command `session_resume`: command session_resume missing required key sessionId"},
        {"session_fork_cmd", {{"sessionId", "s1"}, {"untilTurnId", 3}},
         "invalid args `untilTurnId` for command `session_fork_cmd`: invalid type: integer `3`, expected a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        // Runs queued tasks as well, so a rejection is found whether the command settles at once
        // or in a task.
        const Call call = invoke_to_end(c.command, c.args);
        EXPECT_TRUE(call.known);
        EXPECT_EQ(call.settles, 1);
        EXPECT_EQ(rejection(call), c.error);
    }
    EXPECT_TRUE(window->operations().empty());
    EXPECT_TRUE(app->events().empty());
}

// Names match exactly: a capital letter, a trailing space and a shortened name such as capture for
// capture_screen all miss. The handler then returns false without calling back or starting a task;
// the not-found text comes from a separate function.
TEST_F(PageCommandsTest, NamesOutsideTheTableAreNotHandled) {
    for (const char* name : {"Ask", "ask ", "", "capture", "session_fork"}) {
        SCOPED_TRACE(name);
        const Call call = invoke(name, Json::object());
        EXPECT_FALSE(call.known);
        EXPECT_EQ(call.settles, 0);
        EXPECT_TRUE(tasks.empty());
    }
    EXPECT_EQ(command_not_found_text("Ask"), "Command Ask not found");
}

TEST_F(PageCommandsTest, TaskCommandsReturnBeforeTheirBodyRuns) {
    for (const char* command : {"ask", "capture_screen", "update_status", "resize_window"}) {
        SCOPED_TRACE(command);
        const Call call = invoke(command, {{"prompt", "你好"}, {"w", 620}, {"h", 360}});
        EXPECT_TRUE(call.known);
        EXPECT_EQ(call.settles, 0);
        EXPECT_EQ(tasks.size(), 1u);
        // update_status would reach the network: its task is dropped unrun.
        if (std::string_view(command) == "update_status") {
            tasks.clear();
            continue;
        }
        run_tasks();
        EXPECT_EQ(latest->settles, 1);
    }
    // The animation ran inside its task.
    EXPECT_EQ(window->operations().size(), 20u);
}

// Confirmed actions run beside the window's loop; what failed, or ran
// nothing, comes back as the rejection, so the card marks it failed.
TEST_F(PageCommandsTest, ConfirmedActionsRunAsATaskAndFailuresReject) {
    install_builtin_tools();
    testing::TempFolder folder;
    const std::string target = folder.at("note.txt");
    // Makes actions that exec_confirmed will accept: wraps the tool and its arguments, as compact
    // JSON text, in a tool call, builds the confirm request from it and registers it. Actions
    // without a live registration are refused.
    const auto issued = [](const std::string& tool, const Json& args) {
        const Json request = build_confirm_request(pick_confirm_calls({Json{{"function", {{"arguments", to_compact(args)},
                                                                                          {"name", tool}}}}},
                                                                      confirm_now_ms()),
                                                   confirm_now_ms());
        register_confirm_request(request);
        return request["actions"];
    };

    const Json write = issued("write_file", {{"content", "hello"}, {"path", target}});
    const Call written = invoke("exec_confirmed", {{"actions", write}});
    EXPECT_EQ(written.settles, 0);
    ASSERT_EQ(tasks.size(), 1u);
    run_tasks();
    ASSERT_EQ(latest->settles, 1);
    ASSERT_TRUE(latest->outcome->ok()) << latest->outcome->error().text;
    EXPECT_TRUE(latest->outcome->value().is_string());
    std::ifstream written_file(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written_file), {}), "hello");

    // The same actions again: the answer says nothing ran.
    const Call again = invoke_to_end("exec_confirmed", {{"actions", write}});
    // A registration is good for one run, so the identical array is now refused.
    EXPECT_EQ(rejection(again), "这个确认不是 Kelo 发起的,或已经执行过,请重新发起。");

    // The command's exit status decides, not the words it printed.
    const auto shell = [&](const std::string& command) {
        // Issues a new request for each command, as a used one would be refused.
        return invoke_to_end("exec_confirmed", {{"actions", issued("run_shell", {{"command", command}})}});
    };
    // A chain, so that it waits for consent as an echo alone would not.
    const Call speaks_of_failure = shell("cd " + folder.path() + " && echo 失败的测试数: 0");
    ASSERT_TRUE(speaks_of_failure.outcome->ok()) << speaks_of_failure.outcome->error().text;
    // The text speaks of failure, yet the exit status is 0 and the call succeeds; echo's closing
    // newline is not part of the value.
    EXPECT_EQ(speaks_of_failure.outcome->value(), Json("失败的测试数: 0"));
    // test -f exits with 1 on the missing file, so the chain fails and the text echoed before that
    // becomes the rejection.
    EXPECT_EQ(rejection(shell("echo checking notes && test -f " + folder.at("missing"))), "checking notes");

    // Registered like the others, but consent does not lift the ban on this command.
    const Json refused = issued("run_shell", {{"command", "rm -rf /"}});
    const Call denied = invoke_to_end("exec_confirmed", {{"actions", refused}});
    EXPECT_TRUE(rejection(denied).starts_with("命令被拒绝:")) << rejection(denied);
    // An empty list has an error of its own, apart from the one for actions that were not issued.
    EXPECT_EQ(invoke_to_end("exec_confirmed", {{"actions", Json::array()}}).outcome->error().text,
              "没有可执行的确认动作,请重新发起。");
}

// No run_tasks here: these commands settle inside invoke, so the returned copy is already
// complete.
TEST_F(PageCommandsTest, MainCommandsSettleBeforeTheyReturn) {
    const Call has_key = invoke("has_key", Json::object());
    ASSERT_EQ(has_key.settles, 1);
    ASSERT_TRUE(has_key.outcome->ok());
    EXPECT_EQ(has_key.outcome->value(), Json(false));

    const Call agent = invoke("get_agent", {{"ignored", 1}});
    ASSERT_EQ(agent.settles, 1);
    EXPECT_EQ(agent.outcome->value(), Json({{"cmd", ""}, {"mode", "deepseek"}}));

    const Call saved = invoke("save_agent", {{"mode", "external"}, {"cmd", "echo {}"}});
    ASSERT_EQ(saved.settles, 1);
    EXPECT_EQ(saved.outcome->value(), Json(nullptr));
    EXPECT_EQ(invoke("get_agent", Json::object()).outcome->value(), Json({{"cmd", "echo {}"}, {"mode", "external"}}));
    EXPECT_TRUE(tasks.empty());
}

TEST_F(PageCommandsTest, CaptureScreenAlwaysRejectsWithTheEditionText) {
    for (int round = 0; round < 2; ++round) {
        const Call call = invoke_to_end("capture_screen", {{"anything", true}});
        EXPECT_EQ(rejection(call), k_capture_text);
    }
}

TEST_F(PageCommandsTest, BodyErrorsBecomeTheRejection) {
    const Call refused = invoke("open_update_url", {{"url", "https://example.com/"}});
    EXPECT_EQ(rejection(refused), "只允许打开 Kelo 官网更新地址");
    // The error text is left open; what counts is that the call settles as an error and the
    // conversation stays empty.
    const Call missing = invoke("session_resume", {{"sessionId", "../escape"}});
    ASSERT_EQ(missing.settles, 1);
    EXPECT_FALSE(missing.outcome->ok());
    EXPECT_TRUE(conv.messages().empty());
}

TEST_F(PageCommandsTest, OptionalTextMissingOrNullReachesTheBodyAsNone) {
    testing::FakePath fakes;
    fakes.add_recorder("xdg-open");
    // A missing url and a null one mean the same: open the update site's root.
    for (const Json& args : {Json::object(), Json{{"url", nullptr}}}) {
        const Call call = invoke("open_update_url", args);
        ASSERT_EQ(call.settles, 1);
        EXPECT_EQ(call.outcome->value(), Json(nullptr)) << args.dump();
    }
    const std::vector<std::string> site{build::k_update_site_root};
    EXPECT_EQ(fakes.calls("xdg-open"), (std::vector<std::vector<std::string>>{site, site}));
}

TEST_F(PageCommandsTest, WindowCommandsReadNumbersAndIgnoreExtraKeys) {
    invoke("resize_window_direct", {{"w", 620.5}, {"h", 360}});
    invoke("start_resize", {{"dir", "se"}, {"extra", "ignored"}});
    invoke("start_resize", {{"dir", "N"}});
    // 360 is an integer and is still accepted as a number. The uppercase N leaves no entry, since
    // directions are matched as written.
    EXPECT_EQ(window->operations(), (std::vector<std::string>{"set_size 620.50x360.00", "start_resize_drag se"}));
}

TEST_F(PageCommandsTest, WindowCommandsResolveNullWithoutTheWindow) {
    // The fixture keeps its own pointer to the window, so the last check can still show that
    // nothing reached it.
    app->set_main_window(nullptr);
    for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
             {"resize_window", {{"w", 620}, {"h", 360}}},
             {"resize_window_direct", {{"w", 620}, {"h", 360}}},
             {"start_resize", {{"dir", "n"}}},
         }) {
        SCOPED_TRACE(command);
        const Call call = invoke_to_end(command, args);
        ASSERT_EQ(call.settles, 1);
        EXPECT_EQ(call.outcome->value(), Json(nullptr));
    }
    EXPECT_TRUE(window->operations().empty());
}

} // namespace
} // namespace kelo
