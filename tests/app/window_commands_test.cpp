/*
 * Drives the window commands against a recording window and compares the list of operations it
 * kept, in order. The fixture hands its window to the app handle, and a test that needs a fresh
 * record makes a new window and sets it again, since the commands reach the window through the
 * handle. Pauses of the animation go to a callback, so no test sleeps. Sizes are compared as text
 * with two decimals, which hides rounding noise of the floating-point steps.
 */
#include "app/window_commands.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/recording_app_handle.h"
#include "support/recording_main_window.h"

namespace kelo {
namespace {

using Operations = std::vector<std::string>;

class WindowCommandsTest : public ::testing::Test {
protected:
    WindowCommandsTest() { app.set_main_window(window); }

    // The animation's pauses, recorded instead of slept.
    StepWait recording_wait() {
        // The callback captures the fixture and appends to its list, so it must not outlive the
        // test.
        return [this](std::chrono::milliseconds pause) { pauses.push_back(pause.count()); };
    }

    testing::RecordingAppHandle app;
    std::shared_ptr<testing::RecordingMainWindow> window = std::make_shared<testing::RecordingMainWindow>();
    std::vector<long> pauses;
};

// The set_size lines of the operations, in order.
Operations sizes(const Operations& operations) {
    Operations out;
    for (const std::string& line : operations)
        if (line.starts_with("set_size")) out.push_back(line);
    return out;
}

TEST_F(WindowCommandsTest, AnimationEasesOutInNineStepsEachCentredThenSetsTheTargetAgain) {
    resize_window(app, {620, 360}, recording_wait());
    const Operations operations = window->operations();
    // Nine steps and the closing repeat of the target make ten pairs of set_size and center, hence
    // 20 lines with each center at an odd index.
    ASSERT_EQ(operations.size(), 20u);
    for (size_t i = 1; i < operations.size(); i += 2) EXPECT_EQ(operations[i], "center") << i;
    const Operations set = sizes(operations);
    // The numbers fit a cubic ease-out from 480x104. After step one of nine, 1 - (8/9)^3 = 0.2977
    // of the way is done: 480 + 140 * 0.2977 = 521.67 and 104 + 256 * 0.2977 = 180.20. After step
    // five it is 1 - (4/9)^3 = 0.9122, which gives 607.71x337.53.
    EXPECT_EQ(set[0], "set_size 521.67x180.20");
    EXPECT_EQ(set[4], "set_size 607.71x337.53");
    EXPECT_EQ(set[8], "set_size 620.00x360.00");
    EXPECT_EQ(set[9], "set_size 620.00x360.00");
    // One pause of 13 ms belongs to each of the nine steps, 117 ms in all; the closing repeat adds
    // none.
    EXPECT_EQ(pauses, std::vector<long>(9, 13));
}

TEST_F(WindowCommandsTest, AnimationStartsFromTheInnerSizeInLogicalUnits) {
    window->scale = 2.0;
    // 960x208 physical pixels at scale 2 are 480x104 logical ones, so the first step must equal
    // that of the test above. Without the division the animation would start from twice the size.
    window->physical_size = {960, 208};
    resize_window(app, {620, 360}, recording_wait());
    EXPECT_EQ(sizes(window->operations())[0], "set_size 521.67x180.20");
}

TEST_F(WindowCommandsTest, AnimationRows) {
    struct Case {
        const char* desc;
        LogicalSize to;
        bool fail_queries;
        Operations expected_sizes;
        size_t operations;
    } cases[] = {
        {"the current size: ten changes to it", {480, 104}, false, Operations(10, "set_size 480.00x104.00"), 20},
        {"an unknown size skips the animation", {620, 360}, true, {"set_size 620.00x360.00"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // A new window for each row keeps the operations of one row out of the next; the handle
        // must be given it too, or the command would still act on the old one.
        window = std::make_shared<testing::RecordingMainWindow>();
        window->fail_queries = c.fail_queries;
        app.set_main_window(window);
        resize_window(app, c.to, [](std::chrono::milliseconds) {});
        const Operations operations = window->operations();
        EXPECT_EQ(operations.size(), c.operations);
        EXPECT_EQ(sizes(operations), c.expected_sizes);
        // Even when the size can't be read, the window gets its target size and is centred once,
        // which makes the two operations of the second row.
        EXPECT_EQ(operations.back(), "center");
    }
}

TEST_F(WindowCommandsTest, AnimationTargetIsNotClamped) {
    resize_window(app, {2000, 50}, [](std::chrono::milliseconds) {});
    // The same 2000x50 is cut to 1400x76 by the direct resize below, so limits belong to that road
    // alone.
    EXPECT_EQ(sizes(window->operations()).back(), "set_size 2000.00x50.00");
}

TEST_F(WindowCommandsTest, DirectResizeClampsAndKeepsThePosition) {
    struct Case {
        LogicalSize in;
        const char* expected;
    } cases[] = {
        {{2000, 50}, "set_size 1400.00x76.00"},
        {{620, 360}, "set_size 620.00x360.00"},
        {{100, 2000}, "set_size 380.00x980.00"},
        {{380, 76}, "set_size 380.00x76.00"},
        {{1400.5, 979.5}, "set_size 1400.00x979.50"},
    };
    // Width is held within 380 to 1400 and height within 76 to 980, each by itself: 100x2000
    // becomes 380x980. Values inside the range are not rounded, as 979.5 shows. The single
    // expected operation also proves that no center follows.
    for (const Case& c : cases) {
        window = std::make_shared<testing::RecordingMainWindow>();
        app.set_main_window(window);
        resize_window_direct(app, c.in);
        EXPECT_EQ(window->operations(), Operations{c.expected});
    }
}

TEST_F(WindowCommandsTest, ResizeDragStartsOnlyForTheEightDirections) {
    // The match is exact: upper case, the empty string, longer words and a leading space are
    // dropped without any operation.
    for (const char* dir : {"n", "s", "e", "w", "ne", "nw", "se", "sw", "N", "", "north", "top", "sew", " n"})
        start_resize(app, dir);
    EXPECT_EQ(window->operations(),
              (Operations{"start_resize_drag n", "start_resize_drag s", "start_resize_drag e", "start_resize_drag w",
                          "start_resize_drag ne", "start_resize_drag nw", "start_resize_drag se",
                          "start_resize_drag sw"}));
}

TEST_F(WindowCommandsTest, ToggleRows) {
    struct Case {
        const char* desc;
        bool visible;
        bool fail_queries;
        bool fail_actions;
        KeyState state;
        Operations expected;
    } cases[] = {
        {"hidden, pressed: shown and focused", false, false, false, KeyState::Pressed, {"show", "set_focus"}},
        {"visible, pressed: hidden", true, false, false, KeyState::Pressed, {"hide"}},
        {"visibility unknown: shown and focused", true, true, false, KeyState::Pressed, {"show", "set_focus"}},
        {"released: nothing", false, false, false, KeyState::Released, {}},
        {"released while visible: nothing", true, false, false, KeyState::Released, {}},
        {"a failing show still asks for the focus", false, false, true, KeyState::Pressed, {"show", "set_focus"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        window = std::make_shared<testing::RecordingMainWindow>();
        window->set_visible(c.visible);
        // With failing queries the window counts as not visible, so a press shows it rather than
        // hides it, though this row's window is in fact visible.
        window->fail_queries = c.fail_queries;
        window->fail_actions = c.fail_actions;
        app.set_main_window(window);
        toggle_main_window(app, c.state);
        EXPECT_EQ(window->operations(), c.expected);
    }
}

TEST_F(WindowCommandsTest, PressesAlternateTheWindowBetweenShownAndHidden) {
    // No state is set between presses: the window starts hidden, and each press acts on what the
    // one before left.
    for (int press = 0; press < 3; ++press) toggle_main_window(app, KeyState::Pressed);
    EXPECT_EQ(window->operations(), (Operations{"show", "set_focus", "hide", "show", "set_focus"}));
}

TEST_F(WindowCommandsTest, NothingHappensWithoutTheWindow) {
    testing::RecordingAppHandle empty;
    resize_window(empty, {620, 360}, recording_wait());
    resize_window_direct(empty, {620, 360});
    start_resize(empty, "n");
    toggle_main_window(empty, KeyState::Pressed);
    EXPECT_TRUE(pauses.empty());
    // The fixture's window was never given to this handle, so it must stay untouched; the empty
    // pause list shows that no animation ran either.
    EXPECT_TRUE(window->operations().empty());
}

} // namespace
} // namespace kelo
