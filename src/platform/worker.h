// Runs one blocking job on a thread of its own and waits for its result
// with a time limit, or until the caller's token is raised. A job left
// behind keeps running detached; its result is dropped.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "common/result.h"
#include "platform/cancel_token.h"
#include "platform/channel.h"

namespace kelo {

// The error text of a job that did not answer in time.
inline constexpr char k_worker_timeout_error[] = "worker: timed out";
// The error text of a job whose caller's token was raised first.
inline constexpr char k_worker_cancelled_error[] = "worker: cancelled";
// The error text when no thread could be started for the job.
inline constexpr char k_worker_spawn_error[] = "failed to spawn thread";

template <typename T>
Result<T> run_on_worker(std::function<T()> job, std::chrono::milliseconds limit, const CancelToken* cancel = nullptr) {
    // A caller already gone wants nothing started.
    if (is_cancelled(cancel)) return make_error(k_worker_cancelled_error);
    auto channel = make_channel<T>();
    try {
        std::thread([channel, job = std::move(job)]() mutable { channel->send(job()); }).detach();
    } catch (const std::system_error&) {
        // The system is out of threads: an answer, not an end of the program.
        return make_error(k_worker_spawn_error);
    }
    std::optional<T> value = channel->receive_until(std::chrono::steady_clock::now() + limit, cancel);
    channel->close();
    if (!value) return make_error(is_cancelled(cancel) ? k_worker_cancelled_error : k_worker_timeout_error);
    return std::move(*value);
}

} // namespace kelo
