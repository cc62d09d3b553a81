// Threads that outlive the call that starts them (turn workers, sub-agents,
// the memory run, the deliverable job, the window's tasks). Each is counted
// with its cancel token until its body returns, so whoever ends the program
// can raise every token and wait for the threads with a deadline instead of
// tearing down under them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "common/result.h"
#include "platform/cancel_token.h"

namespace kelo {

class WorkerOwner {
public:
    WorkerOwner();
    // Workers still running keep what they share with the owner alive.
    ~WorkerOwner();
    WorkerOwner(const WorkerOwner&) = delete;
    WorkerOwner& operator=(const WorkerOwner&) = delete;

    // Runs `body` on a thread of its own with an 8 MiB stack (turns recurse
    // deeply); cancel_all raises `cancel` (none: the body has nothing to
    // hear). Once cancel_all has run, a new worker's token is raised at its
    // start, so nothing started during shutdown escapes it. Fails only when
    // no thread can be started.
    Result<void> start(SharedCancelToken cancel, std::function<void()> body);

    // Raises the token of every worker running or started from now on.
    void cancel_all();
    // Waits until no worker runs, at most `limit`; true when none is left.
    bool wait_idle(std::chrono::milliseconds limit);
    size_t running() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// `body` on `owner`, or on a thread nobody waits for when there is none.
Result<void> start_worker(WorkerOwner* owner, SharedCancelToken cancel, std::function<void()> body);

} // namespace kelo
