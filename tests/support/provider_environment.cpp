/*
 * Shadows a fixed list of variables with one ScopedEnv each, so values from the surrounding shell
 * cannot reach a test.
 */
#include "support/provider_environment.h"

namespace kelo::testing {

namespace {

const char* const k_names[] = {
    "DEEPSEEK_API_KEY",  "DEEPSEEK_BASE_URL",  "DEEPSEEK_MODEL", "ARK_API_KEY", "ARK_BASE_URL",
    "ARK_MODEL",         "DASHSCOPE_API_KEY",  "DASHSCOPE_BASE_URL", "QWEN_MODEL",
    "KELO_API_PROVIDER_PROBE_MOCK",
};

} // namespace

ProviderEnvironment::ProviderEnvironment(const std::map<std::string, std::string>& values) {
    // Walks k_names, not `values`: a key outside the list has no effect, and a listed name without
    // a value passes nullopt.
    for (const char* name : k_names) {
        const auto found = values.find(name);
        std::optional<std::string> value;
        if (found != values.end()) value = found->second;
        m_variables.push_back(std::make_unique<ScopedEnv>(name, value));
    }
}

} // namespace kelo::testing
