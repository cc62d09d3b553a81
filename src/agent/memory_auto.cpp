#include "agent/memory_auto.h"

#include <memory>

#include "agent/memory_consolidate.h"
#include "platform/cancel_token.h"
#include "platform/paths.h"

namespace kelo {

namespace {

constexpr uint64_t k_auto_limit_sessions = 6;

} // namespace

bool memory_auto_enabled(std::optional<std::string_view> value) { return !(value && *value == "0"); }

void start_memory_auto_thread(WorkerOwner* workers, CurrentSession& session) {
    if (!memory_auto_enabled(env_value("KELO_MEMORY_AUTO"))) return;
    const MemoryPipelineOptions pipeline{.sessions = &session.store(), .parent_session_id = session.id()};
    // The run itself is a worker of the same owner, with a token of its own.
    auto cancel = std::make_shared<CancelToken>();
    (void)start_worker(workers, cancel, [workers, cancel, pipeline] {
        (void)consolidate_memory_with_timeout(k_auto_limit_sessions, false,
                                              {.pipeline = pipeline, .workers = workers, .caller_cancel = cancel.get()});
    });
}

} // namespace kelo
