// The time-limited memory run behind the tool `memory_consolidate` and the
// automatic run: the pipeline runs on a worker thread of its own while the
// caller waits on a channel for at most 180 seconds. A late run goes on to
// its end (its writes happen) and its answer is dropped.
//
// One run at a time in the process: the worker holds a lock over the whole
// pipeline, a timed-out run still working included, so two runs never
// write the memory files at once. Waiting for that lock counts against the
// caller's own time, and a worker whose caller has given up by the time it
// gets the lock does not start.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "agent/memory_pipeline.h"
#include "common/json.h"
#include "platform/cancel_token.h"
#include "platform/worker_owner.h"

namespace kelo {

inline constexpr std::chrono::milliseconds k_memory_run_wait{180000};

// What the worker runs; run_memory_pipeline outside tests.
using MemoryPipelineRun = std::function<std::string(uint64_t limit_sessions, bool dry_run,
                                                    const MemoryPipelineOptions& options)>;

struct MemoryRunOptions {
    std::chrono::milliseconds wait = k_memory_run_wait;
    MemoryPipelineOptions pipeline;
    // Empty: run_memory_pipeline.
    MemoryPipelineRun run;
    // Where the worker is counted (stopping the owner stops the run); none:
    // by nobody.
    WorkerOwner* workers = nullptr;
    // The caller's turn: raised, the caller stops waiting as at the end of
    // its wait, and the run goes on like a late one.
    const CancelToken* caller_cancel = nullptr;
};

// The pipeline's own record, or {"error":"memory consolidation timed out",
// "ok":false,"schema"} when none arrives in time or the worker ends without
// one (then at once); "memory runtime failed:" + the system's text when no
// worker thread can be had or the pipeline throws.
std::string consolidate_memory_with_timeout(uint64_t limit_sessions, bool dry_run, const MemoryRunOptions& options = {});

struct MemoryConsolidateArgs {
    uint64_t limit_sessions = 6;
    bool dry_run = false;
};

// `limit_sessions` when a non-negative JSON integer, 0 raised to 1 and
// anything above 20 cut to 20, else 6; `dry_run` only when a JSON boolean.
MemoryConsolidateArgs memory_consolidate_args(const Json& args);

// The tool: the time-limited run for the call's arguments.
std::string memory_consolidate(const Json& args, const MemoryRunOptions& options = {});

} // namespace kelo
