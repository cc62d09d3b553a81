// The background deliverable job: a large piece of work (document, report,
// deck, small program) handed to the local document engine. It reports to
// the page through its own events; nobody waits for it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/app_handle.h"
#include "platform/cancel_token.h"
#include "platform/worker_owner.h"

namespace kelo {

// Runs the job to its end: "kelo-progress" events for its phases, one
// "kelo-done" event with the final text. Every failure is told through that
// text. An empty goal (not trimmed here) does nothing at all. `cancel` cuts
// the exchange with the engine short.
void deliver_pipeline(SharedAppHandle app, std::string goal, const CancelToken* cancel = nullptr);

// Starts deliver_pipeline on a thread of its own, counted by `workers` (none:
// by nobody), and returns at once: the job outlives the turn that asked for
// it. Stopping the owner cancels it.
void start_deliver_pipeline(WorkerOwner* workers, SharedAppHandle app, std::string goal);

// What deliver_pipeline fixes, open to tests: where the engine takes jobs,
// how it is restarted, and its waits.
struct DeliverJobOptions {
    // The engine's job address, "http://127.0.0.1:8911/api/produce" when shipped.
    std::string engine_url;
    // Stops whatever engine runs and starts a fresh one, without waiting for
    // it to listen; an error text ends the job.
    std::function<Result<void>(AppHandle&)> restart;
    // Between the restart and the request: a slower engine is not waited for.
    std::chrono::milliseconds settle_wait{900};
    // The whole exchange with the engine, connection to the last reply byte.
    std::chrono::milliseconds exchange_limit{600'000};
    // Raised when the program stops the job: it cuts the exchange with the
    // engine and the opening of the file short.
    const CancelToken* cancel = nullptr;
};

// The job's body, on the calling thread.
void run_deliver_job(AppHandle& app, std::string_view goal, const DeliverJobOptions& options);

} // namespace kelo
