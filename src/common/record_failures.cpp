/*
 * Passes a failed write to the one installed sink, which tells its notice about the first failure
 * of each kind.
 */
#include "common/record_failures.h"

#include <atomic>

namespace kelo {

namespace {

std::atomic<RecordFailures*> g_sink{nullptr};

} // namespace

void RecordFailures::report(RecordFile file, std::string_view path, std::string_view error) {
    {
        std::lock_guard lock(m_mutex);
        bool& told = m_told[static_cast<size_t>(file)];
        if (told) return;
        told = true;
    }
    // The lock is gone by now, so a notice that reports a failure itself does not deadlock.
    if (m_notice) m_notice(RecordFailure{file, std::string(path), std::string(error)});
}

void install_record_failures(RecordFailures* sink) { g_sink.store(sink, std::memory_order_release); }

void report_record_failure(RecordFile file, std::string_view path, const Error& error) {
    if (RecordFailures* sink = g_sink.load(std::memory_order_acquire)) sink->report(file, path, error.text);
}

} // namespace kelo
