#include "platform/desktop.h"

#include <signal.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/fake_path.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;

TEST(RunOsascript, PassesTheScriptAsOneArgumentAndTrimsTheAnswer) {
    struct Case {
        const char* desc;
        std::string script;
        std::string body;  // what the fake prints
        std::string answer;
    };
    const Case cases[] = {
        {"plain answer", "get (current date) as string", "printf ' \\n\\tTuesday, 2 January 2024 \\n\\n'",
         "Tuesday, 2 January 2024"},
        {"shell characters stay inside the script", "display \"a\" & 'b'; $(touch pwned) `id` | x > y",
         "printf 'ok\\n'", "ok"},
        {"newlines inside the script", "line one\nline two", "printf 'ok'", "ok"},
        {"ideographic spaces trimmed", "x", "printf '\\343\\200\\200ok\\343\\200\\200'", "ok"},
        {"invalid UTF-8 replaced", "x", "printf 'ok\\377'", "ok\xEF\xBF\xBD"},
        {"stderr and exit status ignored", "x", "echo partial; echo 'syntax error' >&2; exit 1", "partial"},
        {"no input", "x", "if read line; then echo got-input; else echo no-input; fi", "no-input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::FakePath fake;
        fake.add_recorder("osascript", "cd \"$(dirname \"$0\")\"\n" + c.body);
        EXPECT_EQ(run_osascript(c.script), c.answer);
        EXPECT_EQ(fake.calls("osascript"), (std::vector<std::vector<std::string>>{{"-e", c.script}}));
        EXPECT_FALSE(path_exists(fake.folder() + "/pwned"));
    }
}

TEST(RunOsascript, DateTextAsksForTheCurrentDate) {
    testing::FakePath fake;
    fake.add_recorder("osascript", "echo 'Tuesday, 2 January 2024 at 10:00:00'");
    EXPECT_EQ(date_text(), "Tuesday, 2 January 2024 at 10:00:00");
    EXPECT_EQ(fake.calls("osascript"),
              (std::vector<std::vector<std::string>>{{"-e", "get (current date) as string"}}));
}

TEST(RunOsascript, WithoutOsascriptEverythingIsEmpty) {
    const std::string empty = testing::make_temp_dir("no-osascript");
    testing::ScopedEnv path("PATH", empty);
    EXPECT_EQ(run_osascript("get (current date) as string"), "");
    EXPECT_EQ(date_text(), "");
    testing::remove_tree(empty);
}

TEST(ShellOpen, TheTargetArrivesUnchangedAsOneArgument) {
    testing::FakePath fake;
    fake.add_recorder("xdg-open");
    const std::string marker = fake.folder() + "/pwned";
    const std::string targets[] = {
        "https://example.com/search?q=a&b=c;d=$(touch " + marker + ")&e='x'\"y\"`touch " + marker + "`|z>w%20^(1)",
        "/home/someone/My Files/report (final).pdf",
        "--version",
    };
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        Result<int> opened = shell_open(target);
        ASSERT_TRUE(opened.ok()) << opened.error().text;
        EXPECT_EQ(opened.value(), 0);
    }
    EXPECT_EQ(fake.calls("xdg-open"),
              (std::vector<std::vector<std::string>>{{targets[0]}, {targets[1]}, {targets[2]}}));
    EXPECT_FALSE(path_exists(marker));
}

TEST(ShellOpen, TheOutcomeCodeIsXdgOpensStatus) {
    struct Case {
        const char* desc;
        const char* body;
        int code;
    };
    const Case cases[] = {
        {"opened", "exit 0", 0},
        {"no program for it", "exit 3", 3},
        {"no such target", "exit 2", 2},
        {"killed", "kill -TERM $$", 128 + SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::FakePath fake;
        fake.add("xdg-open", c.body);
        Result<int> opened = shell_open("https://example.com/");
        ASSERT_TRUE(opened.ok()) << opened.error().text;
        EXPECT_EQ(opened.value(), c.code);
    }
}

TEST(ShellOpen, DoesNotWaitForTheOpenedProgram) {
    // The opened program inherits xdg-open's outputs and keeps running.
    testing::FakePath fake;
    const std::string pid_file = fake.folder() + "/viewer.pid";
    fake.add("xdg-open", "sleep 30 &\necho $! > '" + pid_file + "'\nexit 0");
    const auto started = std::chrono::steady_clock::now();
    Result<int> opened = shell_open("/tmp/some file.txt");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    EXPECT_EQ(opened.value(), 0);
    Result<std::string> viewer = read_file(pid_file);
    ASSERT_TRUE(viewer.ok());
    ::kill(std::stoi(viewer.value()), SIGKILL);
}

TEST(ShellOpen, WithoutXdgOpenItIsAnErrorWithTheSystemText) {
    const std::string empty = testing::make_temp_dir("no-xdg-open");
    testing::ScopedEnv path("PATH", empty);
    Result<int> opened = shell_open("https://example.com/");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().text, "No such file or directory");
    testing::remove_tree(empty);
}

TEST(CurrentYear, ReadsTheDateTextElseTheClock) {
    const time_t now = time(nullptr);
    tm local{};
    ASSERT_TRUE(localtime_r(&now, &local));
    const int clock_year = local.tm_year + 1900;
    struct Case {
        const char* desc;
        std::string answer; // what the fake osascript prints
        int year;
    };
    const Case cases[] = {
        {"a Buddhist-era year", "วันศุกร์ที่ 2 มกราคม 2569 10:00:00", 2026},
        {"a four-digit run out of range is passed over", "1999 then Friday, 2 January 2026", 2026},
        {"five digits are no year", "20260", clock_year},
        {"no date text", "", clock_year},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::FakePath fake;
        fake.add("osascript", "printf '%s' '" + c.answer + "'");
        EXPECT_EQ(current_year(), c.year);
    }
}

TEST(CurrentYear, YearFromDateText) {
    struct Case {
        const char* desc;
        std::string text;
        int clock_year;
        int year;
    };
    const Case cases[] = {
        {"first qualifying run wins", "12:30:45 on 2 January 2024, 2025", 2031, 2024},
        {"the range ends are years", "2100", 2031, 2100},
        {"just past the range", "2101", 2031, 2031},
        {"between the ranges is no year", "2499 then 2569", 2031, 2026},
        {"digits glued to letters still form a run", "x2024y", 2031, 2024},
        {"no run: the clock's year", "Friday", 2031, 2031},
        {"a clock before 2000 is not believed", "", 1970, 2026},
        {"nor one after 2100", "", 2101, 2026},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(year_from_date_text(c.text, c.clock_year), c.year);
    }
}

} // namespace
} // namespace kelo
