/*
 * Checks that configured_provider_keys gathers API keys from the environment, .env and apis.json
 * together, rather than just the one that wins for each provider, and returns each distinct key
 * once.
 */
#include "config/provider_secrets.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "support/provider_environment.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using Environment = std::map<std::string, std::string>;

// Leaves the order of the result open but still exposes a duplicate.
std::vector<std::string> sorted(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(ConfiguredProviderKeys, EveryKeyFromEverySourceEvenWhenShadowed) {
    testing::TempHome home;
    testing::ProviderEnvironment variables(Environment{
        {"DEEPSEEK_API_KEY", " sk-env-deepseek "},
        {"ARK_API_KEY", "short"},
        {"DEEPSEEK_MODEL", "model-name-not-a-key"},
    });
    home.write(".kelo/.env",
               "DEEPSEEK_API_KEY=sk-dotenv-shadowed\n"
               "DASHSCOPE_API_KEY='sk-dotenv-qwen'\n"
               "QWEN_MODEL=qwen-model-not-a-key\n");
    home.write(".kelo/apis.json", R"({"providers":[
        {"id":"deepseek","api_key":"sk-stored-deepseek"},
        {"api_key":" sk-stored-without-id "},
        {"id":"dup","api_key":"sk-env-deepseek"},
        {"id":"tiny","api_key":"1234567"},
        {"id":"eight","api_key":"12345678"}]})");
    // Eight characters is the minimum: 12345678 stays, 1234567 and short are dropped.
    // sk-env-deepseek comes from two sources but is listed once.
    EXPECT_EQ(sorted(configured_provider_keys()),
              sorted({"sk-stored-deepseek", "sk-stored-without-id", "sk-env-deepseek", "12345678",
                      "sk-dotenv-shadowed", "sk-dotenv-qwen"}));
}

TEST(ConfiguredProviderKeys, NothingConfiguredGivesNone) {
    testing::TempHome home;
    testing::ProviderEnvironment variables;
    // Unreadable configuration yields no keys instead of a failure.
    home.write(".kelo/apis.json", "not json");
    EXPECT_TRUE(configured_provider_keys().empty());
}

} // namespace
} // namespace kelo
