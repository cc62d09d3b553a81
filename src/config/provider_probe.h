// The connection test: one minimal chat-completions request per built-in
// provider kind, in a fixed order, until one answers with a usable reply.
#pragma once

#include <chrono>
#include <string>

#include "common/result.h"

namespace kelo {

// The base URL tried for each candidate kind; the built-ins in the program,
// local servers in tests.
struct ProbeBaseUrls {
    std::string qwen;
    std::string deepseek;
    std::string openai;
    std::string ark;
};
ProbeBaseUrls builtin_probe_base_urls();

// The time limits of each attempt; shorter ones only in tests.
struct ProbeLimits {
    std::chrono::milliseconds connect{4000};
    std::chrono::milliseconds total{9000};
};

// Tries "qwen", "deepseek", "openai", "ark" in turn (each with its default
// model and `limits`) and returns the first kind that answers 2xx with a
// non-empty "choices" array; else the last attempt's failure as
// "<kind>:<error>". The key is sent as the bearer token and never appears in
// the failure text. Blocks for at most four requests.
Result<std::string> probe_provider(const std::string& key, const ProbeBaseUrls& base_urls,
                                   const ProbeLimits& limits = {});

// probe_provider on a thread of its own, joined. A thread that throws gives
// "provider probe thread panicked"; one that cannot start, "runtime:…".
Result<std::string> probe_provider_thread(const std::string& key, const ProbeBaseUrls& base_urls,
                                          const ProbeLimits& limits = {});

} // namespace kelo
