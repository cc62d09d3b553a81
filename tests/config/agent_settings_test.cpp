/*
 * Runs the loading and saving of the agent settings, and the reading of memory.md, against real
 * files in a temporary home. The functions under test take no path: they find the .kelo folder
 * through HOME or, failing that, USERPROFILE, so a TempHome must exist before they are called.
 * Saved files are checked byte for byte and then loaded again, and the failure tests also check
 * that what stood in the way is left as it was.
 */
#include "config/agent_settings.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kelo {
namespace {

struct LoadCase {
    const char* desc;
    std::optional<std::string> file;  // none: no agent.json
    const char* mode;
    const char* cmd;
};

TEST(AgentSettings, LoadTakesTextMembersAndDefaultsTheRest) {
    // A fault in the file as a whole, such as junk after the object or one invalid byte, brings
    // both defaults back even if the members look good. A member of the wrong type loses only
    // itself: mode 5 gives "deepseek" while the cmd beside it is kept. An empty text is still a
    // text, so an empty mode does not turn into the default.
    const LoadCase cases[] = {
        {"no file", std::nullopt, "deepseek", ""},
        {"empty array", "[]", "deepseek", ""},
        {"empty object", "{}", "deepseek", ""},
        {"not JSON", "mode=external", "deepseek", ""},
        {"empty file", "", "deepseek", ""},
        {"JSON text followed by junk", R"({"cmd":"a","mode":"external"} x)", "deepseek", ""},
        {"invalid UTF-8 inside a text", "{\"cmd\":\"a\xff\",\"mode\":\"external\"}", "deepseek", ""},
        {"mode a number, cmd a text", R"({"mode":5,"cmd":"agent {}"})", "deepseek", "agent {}"},
        {"mode null, cmd an object", R"({"mode":null,"cmd":{"a":1}})", "deepseek", ""},
        {"empty mode stays empty", R"({"mode":"","cmd":""})", "", ""},
        {"texts kept untrimmed, other case kept",
         R"({"cmd":"  run {}  ","mode":" External "})", " External ", "  run {}  "},
        {"other members ignored", R"({"cmd":"x","mode":"external","extra":[1]})", "external", "x"},
        {"pretty file with Chinese", "{\n  \"cmd\": \"代理 {}\",\n  \"mode\": \"external\"\n}\n", "external",
         "代理 {}"},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.desc);
        // A new home for each case, so that "no file" can't find the file of the case before.
        testing::TempHome home;
        if (c.file) home.write(".kelo/agent.json", *c.file);
        const AgentSettings settings = load_agent_settings();
        EXPECT_EQ(settings.mode, c.mode);
        EXPECT_EQ(settings.cmd, c.cmd);
        // get_agent must give the same two values as a Json object, defaults included.
        EXPECT_EQ(get_agent(), (Json{{"cmd", c.cmd}, {"mode", c.mode}}));
    }
}

struct SaveCase {
    const char* desc;
    const char* mode;
    const char* cmd;
    const char* bytes;
};

TEST(AgentSettings, SaveWritesCompactOneLineObjectWithoutFinalLineFeed) {
    // The members come out as cmd, then mode. Saving does not judge or trim the values: "External"
    // and a blank command are written as given. The expected texts are raw literals, so their
    // backslashes are bytes of the file.
    const SaveCase cases[] = {
        {"defaults", "deepseek", "", R"({"cmd":"","mode":"deepseek"})"},
        {"quotes and backslashes escaped", "external", R"(run "{}" C:\tools\a.exe)",
         R"({"cmd":"run \"{}\" C:\\tools\\a.exe","mode":"external"})"},
        {"Chinese kept as UTF-8", "external", "代理 —— {}", R"({"cmd":"代理 —— {}","mode":"external"})"},
        {"blanks and odd mode kept", "External", "   ", R"({"cmd":"   ","mode":"External"})"},
        {"line break and tab escaped", "external", "a\nb\tc", R"({"cmd":"a\nb\tc","mode":"external"})"},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        // Longer than every expected text, so old bytes left at the end would show in the
        // comparison.
        home.write(".kelo/agent.json", std::string(4096, 'x'));  // replaced whole
        ASSERT_TRUE(save_agent(c.mode, c.cmd).ok());
        EXPECT_EQ(home.read(".kelo/agent.json"), std::optional<std::string>(c.bytes));
        const AgentSettings settings = load_agent_settings();
        EXPECT_EQ(settings.mode, c.mode);
        EXPECT_EQ(settings.cmd, c.cmd);
    }
}

TEST(AgentSettings, SaveCreatesTheDataFolder) {
    testing::TempHome home;
    ASSERT_TRUE(save_agent("external", "run {}").ok());
    EXPECT_EQ(home.read(".kelo/agent.json"), std::optional<std::string>(R"({"cmd":"run {}","mode":"external"})"));
}

// The external command may carry a key, as apis.json does.
TEST(AgentSettings, TheFileIsPrivateAndAWiderOneIsNarrowed) {
    testing::TempHome home;
    const std::string path = home.data_dir() + "/agent.json";
    const auto mode_of = [&] {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        // The mask drops the file type bits and keeps the nine permission bits.
        return info.st_mode & 0777;
    };
    ASSERT_TRUE(save_agent("external", "agent --token sk-1 {}").ok());
    EXPECT_EQ(mode_of(), 0600u);
    // Widens the file by hand; the next save must bring it back to 0600 and not take over the mode
    // it finds.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(save_agent("external", "agent --token sk-2 {}").ok());
    EXPECT_EQ(mode_of(), 0600u);
    EXPECT_EQ(load_agent_settings().cmd, "agent --token sk-2 {}");
}

TEST(AgentSettings, OnlyExactExternalWithACommandSelectsTheOutsideAgent) {
    struct Case {
        const char* desc;
        AgentSettings settings;
        bool external;
    };
    // The mode is compared exactly, with no trimming and no case folding. The command must hold
    // something besides Unicode white space, so a lone U+3000 counts as blank.
    const Case cases[] = {
        {"external with command", {"external", "run {}"}, true},
        {"default", {}, false},
        {"capital E", {"External", "run {}"}, false},
        {"blank command", {"external", " \t"}, false},
        {"ideographic space only", {"external", "\u3000"}, false},
        {"trailing blank in mode", {"external ", "run {}"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(uses_external_agent(c.settings), c.external);
    }
}

TEST(AgentSettings, WithoutAHomeFolderSaveFails) {
    testing::TempHome home;
    // Declared after the TempHome, so it overrides that home and is undone first at the end of the
    // scope.
    testing::ScopedEnv no_home("HOME", std::nullopt);
    // A blank value counts as no folder at all, so neither variable is usable and the save has to
    // fail.
    testing::ScopedEnv no_profile("USERPROFILE", "  ");
    const Result<void> saved = save_agent("external", "run {}");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().text, "找不到用户目录");
}

TEST(AgentSettings, BlankHomeFallsBackToUserProfile) {
    testing::TempHome profile;
    testing::ScopedEnv blank_home("HOME", "   ");
    // Points at the second home's real path, so what the functions write can be read back through
    // profile.
    testing::ScopedEnv user_profile("USERPROFILE", profile.path());
    profile.write(".kelo/memory.md", "# 记忆\n");
    ASSERT_TRUE(save_agent("external", "run {}").ok());
    EXPECT_EQ(profile.read(".kelo/agent.json"), std::optional<std::string>(R"({"cmd":"run {}","mode":"external"})"));
    EXPECT_EQ(load_agent_settings().mode, "external");
    // The memory file is found by the same fallback as the settings.
    EXPECT_EQ(read_memory_md(), "# 记忆\n");
}

TEST(AgentSettings, SaveReportsFolderAndWriteFailures) {
    {
        SCOPED_TRACE("the data folder's place holds a file");
        testing::TempHome home;
        // A plain file where the folder should be: it can't be used as a folder, and the save must
        // not remove it to make room.
        home.write(".kelo", "not a folder");
        const Result<void> saved = save_agent("external", "run {}");
        ASSERT_FALSE(saved.ok());
        // Looks for the system's wording inside the message, since the text around it is not fixed
        // here.
        EXPECT_NE(saved.error().text.find("Not a directory"), std::string::npos) << saved.error().text;
        EXPECT_EQ(home.read(".kelo"), std::optional<std::string>("not a folder"));
    }
    {
        SCOPED_TRACE("agent.json is a folder");
        testing::TempHome home;
        // Writing below agent.json makes it a folder with content, which a file can't replace.
        home.write(".kelo/agent.json/inside", "kept");
        const Result<void> saved = save_agent("external", "run {}");
        ASSERT_FALSE(saved.ok());
        EXPECT_NE(saved.error().text.find("Is a directory"), std::string::npos) << saved.error().text;
        EXPECT_EQ(home.read(".kelo/agent.json/inside"), std::optional<std::string>("kept"));
    }
}

TEST(AgentSettings, MemoryIsReadWholeOrNotAtAll) {
    struct Case {
        const char* desc;
        std::optional<std::string> file;
        const char* text;
    };
    // \xc3 needs a continuation byte and "(" is none, so the whole text is given up, not repaired.
    // The caller gets the same empty text as for a missing file.
    const Case cases[] = {
        {"missing", std::nullopt, ""},
        {"kept byte for byte", "- 用户喜欢简短回答\r\n\n  trailing  \n", "- 用户喜欢简短回答\r\n\n  trailing  \n"},
        {"not UTF-8", "abc\xc3(", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        if (c.file) home.write(".kelo/memory.md", *c.file);
        EXPECT_EQ(read_memory_md(), c.text);
    }
}

} // namespace
} // namespace kelo
