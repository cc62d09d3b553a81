// The records Kelo keeps for itself (sessions, traces, task state, hook
// events) never stop a turn: a write that fails is skipped and the answer
// stays as it is. The user still learns it, once per process and kind of
// file, through the notice the road that owns the process installs: a line
// on standard error for the headless server, a notice in the window's
// conversation. Writers get the reporter through the turn's context.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kelo {

enum class RecordFile { SessionIndex, Rollout, Trace, TaskState, Hooks };
inline constexpr size_t k_record_file_kinds = 5;

struct RecordFailure {
    RecordFile file = RecordFile::SessionIndex;
    // The record's file; the error may name a temporary or lock file beside it.
    std::string path;
    std::string error;
};

class RecordFailures {
public:
    using Notice = std::function<void(const RecordFailure&)>;
    explicit RecordFailures(Notice notice) : m_notice(std::move(notice)) {}
    RecordFailures(const RecordFailures&) = delete;
    RecordFailures& operator=(const RecordFailures&) = delete;

    // Hands the first failure of each kind to the notice, outside the lock;
    // later ones of that kind are dropped. Safe from any thread.
    void report(RecordFile file, std::string_view path, std::string_view error);

private:
    std::mutex m_mutex;
    std::array<bool, k_record_file_kinds> m_told{};
    Notice m_notice;
};

// For writers whose caller may pass no reporter (tests, a run nobody watches).
void report_record_failure(RecordFailures* failures, RecordFile file, std::string_view path, const Error& error);

} // namespace kelo
