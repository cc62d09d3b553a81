/*
 * Queues one delayed verdict. m_server is declared before m_environment, whose initialiser needs
 * its URL, and so also outlives it.
 */
#include "support/slow_guardian.h"

namespace kelo::testing {

SlowGuardian::SlowGuardian(std::chrono::milliseconds delay)
    : m_environment({{"DEEPSEEK_API_KEY", "sk-deepseek-key"}, {"DEEPSEEK_BASE_URL", m_server.url("/ds")}}) {
    m_server.enqueue("POST", "/ds/chat/completions",
                     {.body = R"({"choices":[{"message":{"content":"{\"decision\":\"approve\"}"}}]})",
                      .head_delay = delay});
}

} // namespace kelo::testing
