/*
 * Runs the app's setup with steps that only write their names into a record, so order and failure
 * can be checked without real threads, hotkeys or an engine. The tests make a RecordedSetup, hand
 * app_setup the steps built over it and read the results back. The shortcut handler is kept as
 * well, so a test can press the key itself after setup.
 */
#include "app/app_setup.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/recording_app_handle.h"
#include "support/recording_main_window.h"

namespace kelo {
namespace {

struct RecordedSetup {
    std::vector<std::string> steps;
    std::function<void(KeyState)> shortcut_handler;
};

// The steps hold a reference to record, which must outlive them; grab_fails is copied because this
// function has returned by the time the shortcut is registered.
SetupSteps recording_steps(RecordedSetup& record, bool grab_fails) {
    return {
        .reap_stale_mcp_servers = [&] { record.steps.push_back("reap"); },
        .start_memory_auto_thread = [&] { record.steps.push_back("memory"); },
        .register_shortcut =
            [&record, grab_fails](std::string_view shortcut, std::function<void(KeyState)> handler) -> Result<void> {
            record.steps.push_back("register " + std::string(shortcut));
            record.shortcut_handler = std::move(handler);
            // The step is noted before this return, so a failed grab still appears in the list.
            if (grab_fails) return make_error("Alt+Space: taken");
            return Result<void>::success();
        },
        .start_engine = [&](const AppHandle&) { record.steps.push_back("engine"); },
    };
}

TEST(AppSetup, RunsItsStepsInOrder) {
    RecordedSetup record;
    const auto app = std::make_shared<testing::RecordingAppHandle>();
    ASSERT_TRUE(app_setup(app, recording_steps(record, false)));
    EXPECT_EQ(record.steps, (std::vector<std::string>{"reap", "memory", "register Alt+Space", "engine"}));
}

TEST(AppSetup, AFailedGrabEndsSetupBeforeThePortAndTheEngine) {
    RecordedSetup record;
    const auto app = std::make_shared<testing::RecordingAppHandle>();
    const Result<void> outcome = app_setup(app, recording_steps(record, true));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "Alt+Space: taken");
    EXPECT_EQ(record.steps, (std::vector<std::string>{"reap", "memory", "register Alt+Space"}));
}

TEST(AppSetup, TheShortcutTogglesTheWindowOfTheHandle) {
    RecordedSetup record;
    const auto app = std::make_shared<testing::RecordingAppHandle>();
    ASSERT_TRUE(app_setup(app, recording_steps(record, false)));
    // The window may appear after setup: the handler looks it up at each press.
    const auto window = std::make_shared<testing::RecordingMainWindow>();
    app->set_main_window(window);
    record.shortcut_handler(KeyState::Pressed);
    record.shortcut_handler(KeyState::Released);
    record.shortcut_handler(KeyState::Pressed);
    // The first press shows and focuses the window, the release does nothing, the second press
    // hides it.
    EXPECT_EQ(window->operations(), (std::vector<std::string>{"show", "set_focus", "hide"}));
}

} // namespace
} // namespace kelo
