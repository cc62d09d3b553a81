#include "agent/memory_auto.h"

#include <memory>

#include "agent/memory_consolidate.h"
#include "platform/cancel_token.h"
#include "platform/paths.h"
#include "runtime/turn_threads.h"

namespace kelo {

namespace {

constexpr uint64_t k_auto_limit_sessions = 6;

} // namespace

bool memory_auto_enabled(std::optional<std::string_view> value) { return !(value && *value == "0"); }

void start_memory_auto_thread() {
    if (!memory_auto_enabled(env_value("KELO_MEMORY_AUTO"))) return;
    (void)start_turn_thread(std::make_shared<CancelToken>(), [] {
        (void)consolidate_memory_with_timeout(k_auto_limit_sessions, false);
    });
}

} // namespace kelo
