/*
 * Checks how the provider settings in apis.json are read, changed and written. Reading turns
 * unusable content into the default object, and the disabled ids are worked out from both a list
 * and the flags in the provider records. Writing is tested on real files in a temporary home:
 * permissions, exact bytes, leftover files, the copy kept of an unreadable file, and the error
 * texts.
 */
#include "config/api_config.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kelo {
namespace {

mode_t mode_of(const std::string& path) {
    struct stat info {};
    // A failed stat gives 0, which matches none of the modes expected below, so a missing file
    // fails the check.
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

std::vector<std::string> files_named(const std::string& folder, std::string_view prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Matches by prefix, so "apis.json" also finds names that go on after it. The order of the
        // folder walk is not defined, so sort the names before comparing more than one.
        if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
}

TEST(ApiConfigFromText, UnusableContentCountsAsTheDefaultObject) {
    const Json expected_default = {{"active", "deepseek"}, {"providers", Json::array()}};
    struct Case {
        const char* desc;
        std::optional<std::string> content;
        Json expected;
    };
    // Anything but an object counts as unusable, even valid JSON such as an array. An object is
    // kept as it stands: {"extra":1} gets no active or providers filled in.
    const Case cases[] = {
        {"missing", std::nullopt, expected_default},
        {"not JSON", std::string("{"), expected_default},
        {"an array", std::string("[]"), expected_default},
        {"a text", std::string("\"x\""), expected_default},
        {"invalid UTF-8", std::string("{\"active\":\"\xff\"}"), expected_default},
        {"an object is taken as is", std::string(R"({"extra":1})"), Json{{"extra", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        std::optional<std::string_view> content;
        // Views the string inside the case, which outlives the call; without content the optional
        // stays empty and means a missing file.
        if (c.content) content = *c.content;
        EXPECT_EQ(api_config_from_text(content), c.expected);
    }
}

TEST(DisabledProviderIds, UnionOfTheListAndSwitchedOffRecords) {
    // Ids are trimmed, and blank ones and other types in the list are skipped. A record counts
    // only if enabled is exactly false, so "e" without the flag and "f" with 0 stay on. The list
    // gives a and b, the records give c.
    const Json config = Json::parse(R"({
        "disabled": [" b ", "a", "", "  ", 3, null, "a"],
        "providers": [{"id": " c ", "enabled": false}, {"id": "d", "enabled": true}, {"id": "e"},
                      {"id": "f", "enabled": 0}, {"id": " ", "enabled": false}, "g"]})");
    EXPECT_EQ(disabled_provider_ids(config), (std::set<std::string>{"a", "b", "c"}));
    // A text in place of the list is ignored, not taken as a single id.
    EXPECT_TRUE(disabled_provider_ids(Json::parse(R"({"disabled": "a"})")).empty());
}

TEST(SetProviderDisabled, WritesTheSortedSetBack) {
    Json config = Json::parse(R"({"disabled": ["z", " m "], "providers": [{"id": "off", "enabled": false}]})");
    // The whole union is written back, not just the new id: " m " is trimmed and "off" comes in
    // from its record's flag, so two entries become four.
    set_provider_disabled(config, "b", true);
    EXPECT_EQ(config["disabled"], Json::parse(R"(["b", "m", "off", "z"])"));
    set_provider_disabled(config, "z", false);
    EXPECT_EQ(config["disabled"], Json::parse(R"(["b", "m", "off"])"));
    // The list loses the id, but a record switched off by its own flag stays off.
    set_provider_disabled(config, "off", false);
    EXPECT_EQ(config["disabled"], Json::parse(R"(["b", "m"])"));
    EXPECT_TRUE(disabled_provider_ids(config).contains("off"));
}

TEST(WriteApiConfig, OwnerOnlyFileInAPrivateFolderInPrettyForm) {
    testing::TempHome home;
    // The members are given out of order to show that the file has them sorted by key.
    const Json config = Json::parse(R"({"providers":[{"id":"x","api_key":"sk-1"}],"active":"x","zeta":[1]})");
    ASSERT_TRUE(write_api_config(config).ok());
    const std::string path = home.data_dir() + "/apis.json";
    EXPECT_EQ(mode_of(home.data_dir()), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(home.read(".kelo/apis.json"),
              "{\n"
              "  \"active\": \"x\",\n"
              "  \"providers\": [\n"
              "    {\n"
              "      \"api_key\": \"sk-1\",\n"
              "      \"id\": \"x\"\n"
              "    }\n"
              "  ],\n"
              "  \"zeta\": [\n"
              "    1\n"
              "  ]\n"
              "}");
    EXPECT_EQ(read_api_config(), config);
}

TEST(WriteApiConfig, AMissingHomeGetsOrdinaryFoldersAndAPrivateDataFolder) {
    testing::TempHome home;
    // Neither "not" nor "yet" exists, so the write has to make two levels above the data folder.
    const std::string missing_home = home.path() + "/not/yet";
    testing::ScopedEnv moved("HOME", missing_home);
    ASSERT_TRUE(write_api_config(default_api_config()).ok());
    EXPECT_EQ(mode_of(missing_home), 0755u);
    EXPECT_EQ(mode_of(missing_home + "/.kelo"), 0700u);
    EXPECT_EQ(mode_of(missing_home + "/.kelo/apis.json"), 0600u);
}

TEST(WriteApiConfig, ReplacingNeverWidensAndNeverLeavesATemporary) {
    testing::TempHome home;
    home.write(".kelo/apis.json", R"({"active":"a"})");
    ::chmod((home.data_dir() + "/apis.json").c_str(), 0644);
    ::chmod(home.data_dir().c_str(), 0750);
    ASSERT_TRUE(write_api_config(Json{{"active", "b"}}).ok());
    EXPECT_EQ(mode_of(home.data_dir() + "/apis.json"), 0600u);
    // The prefix would also find a temporary named after the file, so a single name means none was
    // left.
    EXPECT_EQ(files_named(home.data_dir(), "apis.json"), std::vector<std::string>{"apis.json"});
    // An existing data folder keeps its mode.
    EXPECT_EQ(mode_of(home.data_dir()), 0750u);
}

TEST(WriteApiConfig, KeepsAnUnreadableFileAsideBeforeReplacingIt) {
    // The first text breaks off in the middle, the second is valid JSON but no object; both count
    // as unreadable.
    const char* contents[] = {"{\"providers\": [{\"id\": \"x\", \"api_key\": \"sk-lost\"", "[1, 2]"};
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        testing::TempHome home;
        home.write(".kelo/apis.json", content);
        ASSERT_TRUE(write_api_config(default_api_config()).ok());
        const std::vector<std::string> kept = files_named(home.data_dir(), "apis.json.bad-");
        // Must hold before kept[0] is used.
        ASSERT_EQ(kept.size(), 1u);
        // The old bytes are kept exactly, so a key in a damaged file can still be recovered by
        // hand.
        EXPECT_EQ(home.read(".kelo/" + kept[0]), content);
        EXPECT_EQ(read_api_config(), default_api_config());
        // A readable file is simply replaced.
        ASSERT_TRUE(write_api_config(Json{{"active", "b"}}).ok());
        // Still one: the file found by the second write was readable, so no further copy was made.
        EXPECT_EQ(files_named(home.data_dir(), "apis.json.bad-").size(), 1u);
    }
}

TEST(WriteApiConfig, FailuresCarryTheUserFacingTexts) {
    testing::TempHome home;
    {
        // HOME below a plain file: the data folder cannot be made.
        const std::string file = home.write("plain", "x");
        // Lasts only to the end of this block, so the next one works in the TempHome again.
        testing::ScopedEnv blocked("HOME", file);
        Result<void> written = write_api_config(default_api_config());
        ASSERT_FALSE(written.ok());
        EXPECT_TRUE(written.error().text.starts_with("建 API 配置目录失败:")) << written.error().text;
    }
    {
        // A data folder where nobody, root included, may create files.
        std::filesystem::create_directory_symlink("/proc", home.data_dir());
        // The folder is there, as a link to /proc, so the step that makes it passes and the
        // failure comes from writing the file, with its own text.
        Result<void> written = write_api_config(default_api_config());
        ASSERT_FALSE(written.ok());
        EXPECT_TRUE(written.error().text.starts_with("写 API 配置失败:")) << written.error().text;
    }
}

} // namespace
} // namespace kelo
