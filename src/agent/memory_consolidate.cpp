#include "agent/memory_consolidate.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "agent/memory_texts.h"
#include "platform/cancel_token.h"
#include "platform/channel.h"

namespace kelo {

namespace {

namespace texts = memory_texts;

constexpr uint64_t k_default_limit = 6;
constexpr uint64_t k_max_limit = 20;

using Clock = std::chrono::steady_clock;

std::timed_mutex& pipeline_lock() {
    // Never destroyed: a late worker may still hold it during exit.
    static std::timed_mutex* lock = new std::timed_mutex;
    return *lock;
}

std::string failed(std::string_view error) {
    return to_compact(Json{{"error", error}, {"ok", false}, {"schema", texts::result_schema}});
}

struct WorkerJob {
    uint64_t limit_sessions = 0;
    bool dry_run = false;
    MemoryPipelineOptions pipeline;
    MemoryPipelineRun run;
    Clock::time_point deadline;
    SharedChannel<std::string> channel;
};

void memory_consolidate_worker(const WorkerJob& job) {
    // However the worker ends, the channel closes: a caller whose worker
    // broke off without an answer hears so at once, not after its wait.
    struct CloseOnExit {
        Channel<std::string>& channel;
        ~CloseOnExit() { channel.close(); }
    } closing{*job.channel};

    std::unique_lock lock(pipeline_lock(), std::defer_lock);
    if (!lock.try_lock_until(job.deadline) || job.channel->is_closed()) return;
    std::string result;
    try {
        result = job.run ? job.run(job.limit_sessions, job.dry_run, job.pipeline)
                         : run_memory_pipeline(job.limit_sessions, job.dry_run, job.pipeline);
    } catch (const std::exception& error) {
        result = failed(std::string(texts::runtime_failed) + error.what());
    } catch (...) {
        // Nothing to tell but that no answer came.
        return;
    }
    // A caller that gave up has closed the channel: the text is dropped.
    (void)job.channel->send(std::move(result));
}

} // namespace

std::string consolidate_memory_with_timeout(uint64_t limit_sessions, bool dry_run, const MemoryRunOptions& options) {
    auto cancel = std::make_shared<CancelToken>();
    WorkerJob job{
        .limit_sessions = limit_sessions,
        .dry_run = dry_run,
        .pipeline = options.pipeline,
        .run = options.run,
        .deadline = Clock::now() + options.wait,
        .channel = make_channel<std::string>(),
    };
    if (!job.pipeline.cancel) job.pipeline.cancel = cancel.get();
    const SharedChannel<std::string> channel = job.channel;
    const Clock::time_point deadline = job.deadline;
    // Counted by the owner, so a process that stops and awaits its workers
    // before it ends (the headless server) stops and awaits this one too.
    Result<void> started =
        start_worker(options.workers, cancel, [cancel, job = std::move(job)] { memory_consolidate_worker(job); });
    if (!started) return failed(std::string(texts::runtime_failed) + started.error().text);

    std::optional<std::string> answer = channel->receive_until(deadline, options.caller_cancel);
    if (!answer) answer = channel->try_receive();
    channel->close();
    if (!answer) return failed(texts::timed_out);
    return std::move(*answer);
}

MemoryConsolidateArgs memory_consolidate_args(const Json& args) {
    const uint64_t limit = uint_or(args, "limit_sessions", k_default_limit);
    return MemoryConsolidateArgs{
        .limit_sessions = std::clamp<uint64_t>(limit, 1, k_max_limit),
        .dry_run = bool_or(args, "dry_run", false),
    };
}

std::string memory_consolidate(const Json& args, const MemoryRunOptions& options) {
    const MemoryConsolidateArgs read = memory_consolidate_args(args);
    return consolidate_memory_with_timeout(read.limit_sessions, read.dry_run, options);
}

} // namespace kelo
