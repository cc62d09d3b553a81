/*
 * Checks the masking of secrets, secret paths and the home folder in JSON values, and the cutting
 * of long texts. Most rows pass the home folder and provider keys in directly, while some tests
 * let redact_json read HOME from the environment. The order of the rules matters as much as the
 * rules themselves: the home folder is replaced first, secret paths win over secret text, and the
 * cut to 500 characters comes last.
 */
#include "runtime/redact.h"

#include <string>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kelo {
namespace {

// The count is in units, not bytes: 500 times "中" is 500 characters but 1500 bytes in UTF-8.
std::string repeat(std::string_view unit, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out.append(unit);
    return out;
}

struct RedactCase {
    const char* desc;
    Json input;
    Json expected;
};

// The second key is deliberately short. Masking on "abc" would hide ordinary text such as
// "abcdef", so a key of that length must have no effect.
const RedactionSecrets k_secrets{
    .home = "/home/u",
    .provider_keys = {"zq81Hx9pLm2W", "abc"},
};

TEST(RedactJson, Rules) {
    const std::string chinese_500 = repeat("中", 500);
    const std::string ascii_501 = repeat("a", 501);
    // A member whose key holds a secret word loses its whole value, whatever its type, so "monkey"
    // is masked because it ends in "key". Other texts are judged by content, and a hit replaces
    // the whole text, not just the matching part. The secret check must see the full text: in the
    // row with " sk-1" after 501 letters, cutting first would remove the evidence. In the last
    // cutting row, "/home/u/" and 499 letters are 507 characters, which become 501 with "~/", so
    // one letter is cut.
    const RedactCase cases[] = {
        {"key-named member, any value", Json{{"api_key", "v"}}, Json{{"api_key", "[REDACTED]"}}},
        {"upper-case key keeps its spelling", Json{{"API_KEY", 5}}, Json{{"API_KEY", "[REDACTED]"}}},
        {"keys merely holding a secret word",
         Json{{"max_tokens", 10}, {"keyword", "x"}, {"hotkey", true}, {"monkey", nullptr}, {"password_hint", "p"}},
         Json{{"max_tokens", "[REDACTED]"},
              {"keyword", "[REDACTED]"},
              {"hotkey", "[REDACTED]"},
              {"monkey", "[REDACTED]"},
              {"password_hint", "[REDACTED]"}}},
        {"Unicode lower-casing of keys (KELVIN SIGN K)", Json{{"\u212AEY", "v"}}, Json{{"\u212AEY", "[REDACTED]"}}},
        {"Authorization is no secret word", Json{{"Authorization", "plain"}}, Json{{"Authorization", "plain"}}},
        {"secret-named container becomes one marker", Json{{"secret", {{"a", Json::array({1, 2})}}}},
         Json{{"secret", "[REDACTED]"}}},
        {"home folder to ~", Json("/home/u/notes.txt"), Json("~/notes.txt")},
        {"a longer name that begins like the home folder", Json("/home/u2/x"), Json("/home/u2/x")},
        {"secret path after home replacement", Json("/home/u/.ssh/config"), Json("[REDACTED_PATH]")},
        {"each secret path fragment",
         Json::array({"/etc/.gnupg/x", "/r/.aws/credentials", "/o/.openclaw", "/Users/a/Library/Keychains/k"}),
         Json::array({"[REDACTED_PATH]", "[REDACTED_PATH]", "[REDACTED_PATH]", "[REDACTED_PATH]"})},
        {"backslashes and capitals do not match", Json::array({"C:\\Users\\u\\.ssh\\id", "/x/.SSH/id"}),
         Json::array({"C:\\Users\\u\\.ssh\\id", "/x/.SSH/id"})},
        {"path beats secret text", Json("cat /x/.ssh/k && DEEPSEEK_API_KEY=1"), Json("[REDACTED_PATH]")},
        {"key assignments",
         Json::array({"export DEEPSEEK_API_KEY=abc", "DASHSCOPE_API_KEY=x", "ARK_API_KEY=y"}),
         Json::array({"[REDACTED]", "[REDACTED]", "[REDACTED]"})},
        {"naming the variable alone", Json("set DEEPSEEK_API_KEY later"), Json("set DEEPSEEK_API_KEY later")},
        {"key prefixes", Json::array({"sk-abc", "rk sk_live_x", "sk-proj-1"}),
         Json::array({"[REDACTED]", "[REDACTED]", "[REDACTED]"})},
        {"key prefix inside a word", Json("task-17"), Json("[REDACTED]")},
        {"configured provider key anywhere", Json("curl -H x:zq81Hx9pLm2W"), Json("[REDACTED]")},
        {"too short a configured key is ignored", Json("abcdef"), Json("abcdef")},
        {"bearer token", Json::array({"Authorization: Bearer eyJhbGciOi.J9x", "-H 'authorization: bearer Zx81_aa+/=='"}),
         Json::array({"[REDACTED]", "[REDACTED]"})},
        {"bearer in prose", Json::array({"the Bearer of bad news", "cupbearer abcdefghijk"}),
         Json::array({"the Bearer of bad news", "cupbearer abcdefghijk"})},
        {"500 characters stay whole", Json(repeat("a", 500)), Json(repeat("a", 500))},
        {"501 characters are cut", Json(ascii_501), Json(repeat("a", 500) + "...(truncated)")},
        {"500 Chinese characters stay whole", Json(chinese_500), Json(chinese_500)},
        {"cut counts characters, not bytes", Json(chinese_500 + "文字"), Json(chinese_500 + "...(truncated)")},
        {"long secret text becomes the marker", Json(ascii_501 + " sk-1"), Json("[REDACTED]")},
        {"long text cut after home replacement", Json("/home/u/" + repeat("b", 499)), Json("~/" + repeat("b", 498) + "...(truncated)")},
        {"scalars and empty containers",
         Json{{"n", 1.5}, {"b", false}, {"z", nullptr}, {"o", Json::object()}, {"a", Json::array()}},
         Json{{"n", 1.5}, {"b", false}, {"z", nullptr}, {"o", Json::object()}, {"a", Json::array()}}},
        {"nested arrays and objects",
         Json::array({Json{{"role", "tool"}, {"content", "/home/u/a"}}, Json::array({Json{{"token", 1}}})}),
         Json::array({Json{{"role", "tool"}, {"content", "~/a"}}, Json::array({Json{{"token", "[REDACTED]"}}})})},
    };
    for (const RedactCase& c : cases) {
        SCOPED_TRACE(c.desc);
        // The copy lets the check below show that redact_json returns a new value and leaves its
        // input as it was.
        const Json before = c.input;
        EXPECT_EQ(redact_json(c.input, k_secrets), c.expected);
        EXPECT_EQ(c.input, before);
    }
}

// The "~" put in for the home folder completes a key that holds one.
TEST(RedactJson, HomeReplacementCannotCompleteAKey) {
    // The text ":/h/cdefgh" does not hold the key, but replacing "/h" gives ":~/cdefgh", which is
    // the key exactly. Looking for provider keys only before the replacement would let it through.
    const RedactionSecrets secrets{.home = "/h", .provider_keys = {":~/cdefgh"}};
    EXPECT_EQ(redact_json(Json::array({":/h/cdefgh"}), secrets), Json::array({"[REDACTED]"}));
}

// The home folder is masked only where a text names it whole, and only when
// it is a folder of its own: with HOME=/ (a container's user without a
// passwd entry) every "/" became "~" ("https:~~example.com~a").
TEST(RedactJson, TheHomeFolderIsMaskedOnlyAsAWholeFolder) {
    struct Case {
        const char* desc;
        std::string home;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"the root masks nothing", "/", "https://example.com/a", "https://example.com/a"},
        {"nor does the root written twice", "//", "cat /etc/hosts", "cat /etc/hosts"},
        {"a relative home masks nothing", "al", "al/notes and hal", "al/notes and hal"},
        {"the folder alone", "/home/al", "/home/al", "~"},
        {"a file in it", "/home/al", "/home/al/a.txt", "~/a.txt"},
        {"trailing slashes of HOME", "/home/al//", "/home/al/a.txt", "~/a.txt"},
        {"several mentions in prose", "/home/al", "cd /home/al && ls /home/al/b", "cd ~ && ls ~/b"},
        {"quoted, listed, in brackets", "/home/al", "\"/home/al\" /home/al:/usr/bin (/home/al)",
         "\"~\" ~:/usr/bin (~)"},
        {"a file address", "/home/al", "file:///home/al/r.pdf", "file://~/r.pdf"},
        {"another user whose name begins alike", "/home/al", "/home/alice/x", "/home/alice/x"},
        {"names that go on", "/home/al", "/home/al.bak /home/al-2 /home/al_x /home/al\u00e9",
         "/home/al.bak /home/al-2 /home/al_x /home/al\u00e9"},
        {"the same path inside a longer one", "/home/al", "/srv/home/al/x https://h.example/home/al",
         "/srv/home/al/x https://h.example/home/al"},
        {"a mention after one that goes on", "/home/al", "/home/alice /home/al/x", "/home/alice ~/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(redact_json(Json(c.text), RedactionSecrets{.home = c.home}), Json(c.expected));
        // Runs the same row again with the home folder taken from HOME, so that both ways of
        // supplying it follow the same rules, trailing slashes included.
        testing::ScopedEnv env("HOME", c.home);
        EXPECT_EQ(redact_json(Json(c.text)), Json(c.expected));
    }
}

// Default secrets have neither a home folder nor provider keys, so a path passes through
// unchanged.
TEST(RedactJson, EmptyHomeReplacesNothing) {
    EXPECT_EQ(redact_json(Json("/home/u/x"), RedactionSecrets{}), Json("/home/u/x"));
}

TEST(RedactJson, ReadsHomeFromTheEnvironment) {
    testing::TempHome home;
    EXPECT_EQ(redaction_secrets_from_environment().home, home.path());
    EXPECT_EQ(redact_json(Json(home.path() + "/doc.txt")), Json("~/doc.txt"));

    struct Case {
        const char* desc;
        std::optional<std::string> value;
    };
    // Each of these values has to give the same result as having no home folder at all. The root
    // and a relative name are valid text, but masking them would damage unrelated paths and words.
    const Case unusable[] = {{"unset", std::nullopt}, {"empty", ""},       {"invalid UTF-8", "/home/\xFF"},
                             {"the root", "/"},      {"relative", "home"}};
    for (const Case& c : unusable) {
        SCOPED_TRACE(c.desc);
        testing::ScopedEnv env("HOME", c.value);
        EXPECT_EQ(redaction_secrets_from_environment().home, "");
        // The same text was shortened to "~/doc.txt" above. Now it stays whole, so HOME is read
        // again on each call and no earlier value is kept.
        EXPECT_EQ(redact_json(Json(home.path() + "/doc.txt")), Json(home.path() + "/doc.txt"));
    }
}

} // namespace
} // namespace kelo
