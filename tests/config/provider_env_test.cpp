/*
 * Checks how a provider setting is looked up: find_dotenv_value picks a value out of .env text,
 * and env_or_dotenv asks the process environment first and turns to .kelo/.env when that gives
 * nothing usable. The parsing rules are tested on plain strings. The lookup tests set up a
 * temporary home and the variables before the call, since the result depends on both.
 */
#include "config/provider_env.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kelo {
namespace {

struct DotenvCase {
    const char* desc;
    const char* content;
    // No value rather than an empty string when no line gives one.
    std::optional<std::string> expected;
};

// Blanks around the value go before its quotes, so those inside quotes survive. Double quotes are
// stripped first and single ones after, so a value with single quotes outermost keeps its inner
// double quotes. The value is all that follows the first equals sign, as in a=b=c.
TEST(FindDotenvValue, ReadsTheFirstLineWithAValue) {
    const DotenvCase cases[] = {
        {"plain", "DEEPSEEK_API_KEY=sk-abc\n", "sk-abc"},
        {"surrounding blanks of line and value", "  DEEPSEEK_API_KEY=  sk-abc  \n", "sk-abc"},
        {"crlf line ends", "OTHER=1\r\nDEEPSEEK_API_KEY=sk-abc\r\nX=2\r\n", "sk-abc"},
        {"double quotes", "DEEPSEEK_API_KEY=\"sk-abc\"", "sk-abc"},
        {"single quotes", "DEEPSEEK_API_KEY='sk-abc'", "sk-abc"},
        {"double quotes go before single ones", "DEEPSEEK_API_KEY=\"'sk-abc'\"", "sk-abc"},
        {"single quotes inside double stay when outside", "DEEPSEEK_API_KEY='\"sk-abc\"'", "\"sk-abc\""},
        {"every repeated quote goes", "DEEPSEEK_API_KEY=\"\"sk-abc\"\"", "sk-abc"},
        {"blank inside quotes is kept", "DEEPSEEK_API_KEY=\" sk-abc \"", " sk-abc "},
        {"empty value passes to a later line", "DEEPSEEK_API_KEY=\nDEEPSEEK_API_KEY=sk-later", "sk-later"},
        {"quotes only count as empty", "DEEPSEEK_API_KEY=\"\"\nDEEPSEEK_API_KEY=sk-later", "sk-later"},
        {"first value wins", "DEEPSEEK_API_KEY=sk-first\nDEEPSEEK_API_KEY=sk-second", "sk-first"},
        {"blank before equals does not match", "DEEPSEEK_API_KEY =sk-abc", std::nullopt},
        {"export prefix does not match", "export DEEPSEEK_API_KEY=sk-abc", std::nullopt},
        {"a comment is an ordinary line", "#DEEPSEEK_API_KEY=sk-abc", std::nullopt},
        {"a longer name does not match", "DEEPSEEK_API_KEY_OLD=sk-abc", std::nullopt},
        {"a name that is a prefix does not match", "DEEPSEEK_API=sk-abc", std::nullopt},
        {"value may hold equals signs", "DEEPSEEK_API_KEY=a=b=c", "a=b=c"},
        {"empty file", "", std::nullopt},
    };
    for (const DotenvCase& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(find_dotenv_value(c.content, "DEEPSEEK_API_KEY"), c.expected);
    }
}

struct LookupCase {
    const char* desc;
    // None means the variable is unset, which differs from the blank value in another case.
    std::optional<std::string> environment;
    std::optional<std::string> dotenv;  // none: no .env file
    std::optional<std::string> expected;
};

// A value that is blank or not valid UTF-8 does not block the fallback to the file.
TEST(EnvOrDotenv, EnvironmentFirstThenDotenv) {
    const LookupCase cases[] = {
        {"environment value, trimmed", std::string(" \tsk-env \n"), std::string("DEEPSEEK_MODEL=m-file\n"),
         "sk-env"},
        {"blank environment falls back to .env", std::string("   "), std::string("DEEPSEEK_MODEL=m-file\n"),
         "m-file"},
        {"ideographic space counts as blank", std::string("\xE3\x80\x80"), std::string("DEEPSEEK_MODEL=m-file"),
         "m-file"},
        {"invalid UTF-8 counts as unset", std::string("\xff\xfe"), std::string("DEEPSEEK_MODEL=m-file"), "m-file"},
        {"unset uses .env", std::nullopt, std::string("DEEPSEEK_MODEL='m-file'"), "m-file"},
        {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt},
        {".env with invalid UTF-8 counts as unreadable", std::nullopt, std::string("DEEPSEEK_MODEL=m\xff"),
         std::nullopt},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        testing::ScopedEnv variable("DEEPSEEK_MODEL", c.environment);
        if (c.dotenv) home.write(".kelo/.env", *c.dotenv);
        EXPECT_EQ(env_or_dotenv("DEEPSEEK_MODEL"), c.expected);
    }
}

// A HOME of blanks counts as missing, so the .env file is found through USERPROFILE.
TEST(EnvOrDotenv, DotenvFollowsUserProfileWhenHomeIsBlank) {
    testing::TempHome home;
    home.write(".kelo/.env", "ARK_MODEL=from-profile\n");
    testing::ScopedEnv profile("USERPROFILE", home.path());
    testing::ScopedEnv blank_home("HOME", "  ");
    // A value already set on the machine would win over the file, so it is removed first.
    testing::ScopedEnv variable("ARK_MODEL", std::nullopt);
    EXPECT_EQ(env_or_dotenv("ARK_MODEL"), "from-profile");
}

} // namespace
} // namespace kelo
