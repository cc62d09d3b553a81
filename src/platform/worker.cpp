/*
 * Runs a job on a detached thread with the caller's stack size. If no thread can be created, the
 * job runs on the calling thread, which then blocks until it is done.
 */
#include "platform/worker.h"

#include <pthread.h>

#include <memory>

namespace kelo {

namespace {

void* run_job(void* raw) {
    // Takes ownership, so the heap copy is freed on both paths.
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(raw));
    (*job)();
    return nullptr;
}

} // namespace

void spawn_detached(std::function<void()> job, size_t stack_bytes) {
    auto* owned = new std::function<void()>(std::move(job));
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, run_job, owned) != 0) {
        // No thread to be had: run it here rather than lose it.
        pthread_attr_destroy(&attributes);
        run_job(owned);
        return;
    }
    pthread_attr_destroy(&attributes);
}

} // namespace kelo
