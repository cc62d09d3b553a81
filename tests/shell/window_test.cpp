// The real program on a private X server: the window "main" starts hidden,
// Alt+Space shows, centres and focuses it and hides it again, and a second
// instance gives up on the shortcut without touching the engine's port; a
// prompt typed at once after an early summon reaches the model whole and
// the window grows to the conversation size; the window answers while a
// confirmed command runs; a confirmed action's marks follow its outcome; a
// record that cannot be saved is told in the conversation; a closed window
// ends at once and leaves no temporary file.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "platform/process_run.h"
#include "platform/process_spawn.h"
#include "support/engine_port_turn.h"
#include "support/fake_engine.h"
#include "support/fake_path.h"
#include "support/fake_provider.h"
#include "support/headless_process.h"
#include "support/held_lock.h"
#include "support/port_listener.h"
#include "support/provider_environment.h"
#include "support/temp_home.h"
#include "support/xvfb_display.h"

namespace kelo {
namespace {

// Other runs of the suite use the same port.
const ::testing::Environment* const k_engine_port_turn = testing::wait_for_the_engine_port_turn();

using namespace std::chrono_literals;

constexpr char k_title[] = "Kelo";

class WindowTest : public ::testing::Test {
protected:
    // What the window program needs on top of the test's HOME: the display,
    // no accessibility bus, no memory run, the web view's files under HOME,
    // the engine folder.
    std::vector<EnvironmentChange> environment(const std::string& engine_folder) const {
        return {
            {.name = "DISPLAY", .value = display.name()},
            {.name = "NO_AT_BRIDGE", .value = "1"},
            {.name = "KELO_MEMORY_AUTO", .value = "0"},
            {.name = "KELO_ENGINE_DIR", .value = engine_folder},
            {.name = "XDG_CACHE_HOME", .value = home.path() + "/.cache"},
            {.name = "XDG_DATA_HOME", .value = home.path() + "/.local/share"},
            {.name = "XDG_CONFIG_HOME", .value = home.path() + "/.config"},
            {.name = "XDG_RUNTIME_DIR"},
        };
    }

    testing::TempHome home;
    testing::ProviderEnvironment providers{{{"DEEPSEEK_API_KEY", "sk-window-test"}}};
    testing::XvfbDisplay display;
    testing::FakeEngineFolder engine;
};

// Presses Alt+Space until the window is shown, at most three times: a loaded
// machine has answered the first press after many seconds or not at all. A
// press is repeated only after `patience` without the window.
::testing::AssertionResult show_with_alt_space(const testing::XvfbDisplay& display,
                                                const testing::HeadlessProcess& kelo,
                                                std::chrono::milliseconds patience = 20s) {
    for (int press = 0; press < 3; ++press) {
        if (!display.xdotool({"key", "alt+space"})) return ::testing::AssertionFailure() << "xdotool failed";
        if (display.wait_for_window(k_title, true, patience)) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "Alt+Space did not show the window; the program's stderr: "
                                         << ::testing::PrintToString(kelo.stderr_lines());
}

// Waits for the hidden window and the engine, summons the window and sends
// `prompt` as the user would; `window` gets the window's id.
void summon_and_send(const testing::XvfbDisplay& display, const testing::FakeEngineFolder& engine,
                     const testing::HeadlessProcess& kelo, std::string_view prompt, std::string& window) {
    const std::optional<std::string> found = display.wait_for_window(k_title, false, testing::k_start_patience);
    ASSERT_TRUE(found) << "no window named Kelo; the program's stderr: " << ::testing::PrintToString(kelo.stderr_lines());
    window = *found;
    ASSERT_TRUE(engine.wait_for_start(testing::k_start_patience));
    ASSERT_TRUE(show_with_alt_space(display, kelo));
    ASSERT_TRUE(testing::eventually([&] { return display.focused_window() == window; }, 30s));
    ASSERT_TRUE(display.xdotool({"type", "--delay", "20", std::string(prompt)}));
    ASSERT_TRUE(display.xdotool({"key", "Return"}));
}

TEST_F(WindowTest, StartsHiddenAndAltSpaceShowsAndHidesIt) {
    testing::HeadlessProcess kelo({}, environment(engine.path()));
    const std::optional<std::string> window = display.wait_for_window(k_title, false, testing::k_start_patience);
    ASSERT_TRUE(window) << "no window named Kelo; the program's stderr: " << ::testing::PrintToString(kelo.stderr_lines());
    // Setup ran through: a usable provider and an engine folder start the engine.
    EXPECT_TRUE(engine.wait_for_start(testing::k_start_patience));

    EXPECT_TRUE(display.windows_named(k_title, true).empty()) << "visible before Alt+Space";
    const std::optional<testing::XvfbDisplay::Geometry> hidden = display.geometry(*window);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->width, 480);
    EXPECT_EQ(hidden->height, 104);

    ASSERT_TRUE(show_with_alt_space(display, kelo));
    EXPECT_TRUE(testing::eventually([&] { return display.focused_window() == *window; }, 30s));
    const std::optional<testing::XvfbDisplay::Geometry> shown = display.geometry(*window);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 480);
    EXPECT_EQ(shown->height, 104);
    EXPECT_EQ(shown->x, (testing::k_screen_width - 480) / 2);
    EXPECT_EQ(shown->y, (testing::k_screen_height - 104) / 2);

    ASSERT_TRUE(display.xdotool({"key", "alt+space"}));
    EXPECT_TRUE(testing::eventually([&] { return display.windows_named(k_title, true).empty(); }, 10s))
        << "a second Alt+Space did not hide the window";
    EXPECT_EQ(kelo.stderr_lines(), std::vector<std::string>{});
}

// The user message that ends the n-th chat request, "" when there is none.
std::string sent_prompt(const testing::FakeProvider& provider, size_t request) {
    const Json messages = provider.sent_messages(request);
    if (!messages.is_array() || messages.empty() || !messages.back().is_object()) return {};
    const Json& last = messages.back();
    return last.value("role", "") == "user" ? last.value("content", "") : "";
}

bool window_is(const testing::XvfbDisplay& display, const std::string& window, int width, int height) {
    const std::optional<testing::XvfbDisplay::Geometry> now = display.geometry(window);
    return now && now->width == width && now->height == height;
}

// The user summons the window while Kelo is still starting and types at
// once: every key after Alt+Space reaches the page, though the window was
// not even up when the typing began.
TEST_F(WindowTest, APromptTypedAtOnceAfterAnEarlySummonArrivesWhole) {
    testing::FakeProvider provider;
    provider.answer({testing::text_event("hello from the model")});
    testing::HeadlessProcess kelo({}, environment(engine.path()));
    const std::optional<std::string> window = display.wait_for_window(k_title, false, testing::k_start_patience);
    ASSERT_TRUE(window) << "no window named Kelo; the program's stderr: " << ::testing::PrintToString(kelo.stderr_lines());
    // The engine starts last in set-up, after Alt+Space became Kelo's.
    ASSERT_TRUE(engine.wait_for_start(testing::k_start_patience));

    const std::string prompt = "list the three largest files in my home folder";
    ASSERT_TRUE(display.xdotool({"key", "alt+space"}));
    ASSERT_TRUE(display.xdotool({"type", "--delay", "20", prompt}));
    ASSERT_TRUE(display.xdotool({"key", "Return"}));

    ASSERT_TRUE(testing::eventually([&] { return provider.request_count() > 0; }, 60s))
        << "no chat request after Return; the program's stderr: " << ::testing::PrintToString(kelo.stderr_lines());
    EXPECT_EQ(sent_prompt(provider, 0), prompt) << "the program's stderr: " << ::testing::PrintToString(kelo.stderr_lines());
    EXPECT_TRUE(testing::eventually([&] { return window_is(display, *window, 620, 360); }, 10s))
        << "the window did not grow to 620x360";
}

// A confirmed command runs beside the window: while it runs the window
// still answers the user (Escape folds the panel back to the capsule).
TEST_F(WindowTest, TheWindowAnswersWhileAConfirmedCommandRuns) {
    testing::FakePath programs;
    const std::string job = programs.add("kelo-slow-job", ": > \"$0.started\"; sleep 15; : > \"$0.ended\"\n");
    const auto exists = [](const std::string& path) { return ::access(path.c_str(), F_OK) == 0; };
    testing::FakeProvider provider;
    const Json call = {{"index", 0},
                       {"id", "call-slow-job"},
                       {"function", {{"name", "run_shell"}, {"arguments", to_compact(Json{{"command", job}})}}}};
    provider.answer({testing::delta_event({{"tool_calls", Json::array({call})}})});
    testing::HeadlessProcess kelo({}, environment(engine.path()));
    std::string window;
    ASSERT_NO_FATAL_FAILURE(summon_and_send(display, engine, kelo, "run the slow job", window));

    // The card's amber text is on screen.
    constexpr uint32_t card_text = 0xffe7a8;
    ASSERT_TRUE(testing::eventually([&] { return display.pixels_near(window, card_text) > 30; }, 60s))
        << "no confirmation card; the program's stderr: " << ::testing::PrintToString(kelo.stderr_lines());
    // "允许" is three steps back from the panel's input (the screenshot button, "拒绝", "允许").
    ASSERT_TRUE(display.xdotool({"key", "shift+Tab", "shift+Tab", "shift+Tab", "space"}));
    ASSERT_TRUE(testing::eventually([&] { return exists(job + ".started"); }, 30s)) << "the command did not start";

    ASSERT_TRUE(display.xdotool({"key", "Escape"}));
    // The order is the check: folded while the command's 15 s still run.
    EXPECT_TRUE(testing::eventually([&] { return window_is(display, window, 480, 104); }, 10s))
        << "the window did not fold back while the command ran";
    EXPECT_FALSE(exists(job + ".ended")) << "the command ended before the window answered";
    EXPECT_TRUE(testing::eventually([&] { return exists(job + ".ended"); }, 30s));
}

// The colours that tell a confirmed action's marks apart on screen: a card's
// text (amber while it waits and after a tick, rose after a cross) and the
// status light.
constexpr uint32_t k_card_text = 0xffe7a8;
constexpr uint32_t k_failed_card_text = 0xffd9d4;
constexpr uint32_t k_light_idle = 0x35c46b;
constexpr uint32_t k_light_err = 0xff5f57;

enum class Mark { Tick, Cross, Denied };

struct MarkCase {
    const char* name;
    std::string tool;
    // "{home}" stands for the test's HOME.
    Json args;
    Mark mark;
};

void PrintTo(const MarkCase& c, std::ostream* out) { *out << c.name; }

std::string with_home(std::string text, const std::string& home) {
    for (size_t at = text.find("{home}"); at != std::string::npos; at = text.find("{home}", at + home.size()))
        text.replace(at, 6, home);
    return text;
}

class WindowMarkTest : public WindowTest, public ::testing::WithParamInterface<MarkCase> {};

// After "允许" the card's mark and the light follow how the action ended,
// whatever its output says; a command the policy denies shows its refusal.
TEST_P(WindowMarkTest, TheCardAndTheLightFollowTheOutcome) {
    const MarkCase& c = GetParam();
    home.write("tidy/文档/a.pdf", "a");
    const Json call = {
        {"index", 0},
        {"id", "call-marked"},
        {"function", {{"name", c.tool}, {"arguments", with_home(to_compact(c.args), home.path())}}}};
    testing::FakeProvider provider;
    provider.answer({testing::delta_event({{"tool_calls", Json::array({call})}})});
    std::vector<EnvironmentChange> changes = environment(engine.path());
    changes.push_back({.name = "KELO_WORKSPACE", .value = home.path()});
    testing::HeadlessProcess kelo({}, changes);
    std::string window;
    ASSERT_NO_FATAL_FAILURE(summon_and_send(display, engine, kelo, "do it", window));

    const auto seen = [&](uint32_t colour) { return display.pixels_near(window, colour); };
    if (c.mark == Mark::Denied) {
        ASSERT_TRUE(testing::eventually([&] { return seen(k_failed_card_text) > 30; }, 60s))
            << "no refusal card; the program's stderr: " << ::testing::PrintToString(kelo.stderr_lines());
        // The light may be drawn a frame after the card.
        EXPECT_TRUE(testing::eventually([&] { return seen(k_light_err) > 20; }, 10s)) << "the light stayed as it was";
        EXPECT_LT(seen(k_card_text), 10) << "a card that offers consent";
        return;
    }
    ASSERT_TRUE(testing::eventually([&] { return seen(k_card_text) > 30; }, 60s))
        << "no confirmation card; the program's stderr: " << ::testing::PrintToString(kelo.stderr_lines());
    // "允许" is three steps back from the panel's input (the screenshot button, "拒绝", "允许").
    ASSERT_TRUE(display.xdotool({"key", "shift+Tab", "shift+Tab", "shift+Tab", "space"}));
    ASSERT_TRUE(testing::eventually([&] { return seen(k_light_idle) > 20 || seen(k_light_err) > 20; }, 60s))
        << "the card was never marked";
    if (c.mark == Mark::Tick) {
        EXPECT_GT(seen(k_light_idle), 20);
        EXPECT_LT(seen(k_light_err), 5);
        EXPECT_GT(seen(k_card_text), 30);
        EXPECT_LT(seen(k_failed_card_text), 10);
    } else {
        EXPECT_GT(seen(k_light_err), 20);
        EXPECT_LT(seen(k_light_idle), 5);
        EXPECT_GT(seen(k_failed_card_text), 30);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, WindowMarkTest,
    ::testing::Values(
        MarkCase{"ASuccessWhoseOutputSaysNo", "run_shell", {{"command", "cd {home} && echo 没问题"}}, Mark::Tick},
        MarkCase{"ASuccessWhoseOutputSpeaksOfFailure", "run_shell", {{"command", "cd {home} && echo 失败的测试数: 0"}},
                 Mark::Tick},
        MarkCase{"AFailureWithoutErrorWords", "run_shell", {{"command", "echo checking notes && test -f missing"}},
                 Mark::Cross},
        MarkCase{"AFailureWithAnErrorOnStandardError", "run_shell", {{"command", "echo 出错了 >&2; exit 1"}},
                 Mark::Cross},
        MarkCase{"OrganisingATidyFolder", "organize_folder", {{"path", "{home}/tidy"}}, Mark::Tick},
        MarkCase{"ACommandThePolicyDenies", "run_shell", {{"command", "rm -rf /"}}, Mark::Denied}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

// A card left alone expires in the window: "允许" goes, the light goes back
// to idle, nothing is marked. The lifetime is shortened here; its real 180
// seconds are checked where the record is built.
TEST_F(WindowTest, AnUnansweredCardExpires) {
    const Json args = {{"content", "x"}, {"path", home.path() + "/w.txt"}};
    const Json call = {{"index", 0},
                       {"id", "call-waiting"},
                       {"function", {{"name", "write_file"}, {"arguments", to_compact(args)}}}};
    testing::FakeProvider provider;
    provider.answer({testing::delta_event({{"tool_calls", Json::array({call})}})});
    std::vector<EnvironmentChange> changes = environment(engine.path());
    // Long enough for the card to be seen waiting on a loaded machine.
    changes.push_back({.name = "KELO_CONFIRM_TTL_MS", .value = "20000"});
    testing::HeadlessProcess kelo({}, changes);
    std::string window;
    ASSERT_NO_FATAL_FAILURE(summon_and_send(display, engine, kelo, "write it", window));
    const auto seen = [&](uint32_t colour) { return display.pixels_near(window, colour); };
    ASSERT_TRUE(testing::eventually([&] { return seen(k_card_text) > 30; }, 60s)) << "no confirmation card";
    EXPECT_LT(seen(k_light_idle), 5) << "idle while the card waits";

    EXPECT_TRUE(testing::eventually([&] { return seen(k_light_idle) > 20; }, 60s))
        << "the card never expired; the program's stderr: " << ::testing::PrintToString(kelo.stderr_lines());
    EXPECT_GT(seen(k_card_text), 30);
    EXPECT_LT(seen(k_failed_card_text), 10);
    EXPECT_LT(seen(k_light_err), 5);
    EXPECT_FALSE(home.read("w.txt")) << "an expired card ran its action";
}

// A record the window cannot write is told in the conversation: here the
// session index's lock, which another process holds past the store's wait.
TEST_F(WindowTest, ARecordThatCannotBeSavedIsToldInTheConversation) {
    testing::FakeProvider provider;
    provider.answer({testing::text_event("noted")});
    const testing::HeldLock held(home.data_dir() + "/sessions/index.json");
    testing::HeadlessProcess kelo({}, environment(engine.path()));
    std::string window;
    ASSERT_NO_FATAL_FAILURE(summon_and_send(display, engine, kelo, "remember this", window));
    // The notice's amber text; nothing else in this conversation is amber.
    EXPECT_TRUE(testing::eventually([&] { return display.pixels_near(window, k_card_text) > 30; }, 60s))
        << "no notice; the program's stderr: " << ::testing::PrintToString(kelo.stderr_lines());
}

// A window closed after a turn ends at once and cleanly, and leaves the
// data folder as any writer does: no temporary file, nothing for a later
// start to look for.
TEST_F(WindowTest, ClosingTheWindowLeavesNoTemporaryFile) {
    testing::FakeProvider provider;
    provider.answer({testing::text_event("stored")});
    testing::HeadlessProcess kelo({}, environment(engine.path()));
    std::string window;
    ASSERT_NO_FATAL_FAILURE(summon_and_send(display, engine, kelo, "store this", window));
    // The turn's last record, its task state.
    ASSERT_TRUE(testing::eventually(
        [&] { return home.read(".kelo/tasks/latest.json").value_or("").find("store this") != std::string::npos; }, 60s))
        << "the program's stderr: " << ::testing::PrintToString(kelo.stderr_lines());
    ASSERT_TRUE(display.close(window));
    const std::optional<ExitStatus> ended = kelo.finish(30s);
    ASSERT_TRUE(ended) << "the window program did not end after its window closed";
    EXPECT_TRUE(ended->success());
    std::vector<std::string> temporary;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.data_dir())) {
        if (entry.path().filename().string().ends_with(".tmp")) temporary.push_back(entry.path().string());
    }
    EXPECT_TRUE(temporary.empty()) << ::testing::PrintToString(temporary);
    EXPECT_FALSE(path_exists(home.data_dir() + "/writers"));
}

TEST_F(WindowTest, ASecondInstanceFailsOnAltSpaceAndLeavesTheEnginePort) {
    testing::HeadlessProcess first({}, environment(engine.path()));
    ASSERT_TRUE(display.wait_for_window(k_title, false, testing::k_start_patience));
    // The first instance is past its port clearing once its engine started.
    ASSERT_TRUE(engine.wait_for_start(testing::k_start_patience));
    testing::PortListener listener({});

    testing::FakeEngineFolder second_engine;
    Result<ProcessResult> second = run_process({
        .spawn = {.argv = {KELO_BINARY}, .environment = environment(second_engine.path())},
        .time_limit = std::chrono::seconds(60),
    });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->end, RunEnd::Finished);
    EXPECT_EQ(second->status.kind, ExitKind::Exited);
    EXPECT_EQ(second->status.code, 1);
    EXPECT_EQ(second->standard_output, "");
    const std::vector<std::string> lines = testing::output_lines(second->standard_error);
    ASSERT_EQ(lines.size(), 1u) << second->standard_error;
    EXPECT_TRUE(lines[0].starts_with("启动 Kelo 失败: ")) << lines[0];
    EXPECT_NE(lines[0].find("Alt+Space"), std::string::npos) << lines[0];

    EXPECT_TRUE(listener.answers()) << "the failed start cleared the engine's port";
    EXPECT_FALSE(second_engine.started());
}

} // namespace
} // namespace kelo
