// The records Kelo keeps for itself (sessions, traces, task state, hook
// events) never stop a turn: a write that fails is skipped and the answer
// stays as it is. The user still learns it, once per process and kind of
// file, through the one sink the process's entry point installs: a line on
// standard error for the headless server, a notice in the window's
// conversation. Writers find the sink; nobody hands it to them, so no
// writer can forget it.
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

// Makes `sink` the process's, replacing any earlier one; it must outlive
// every writer (a static at the entry point). Installed before the first
// writer runs; tests install their own and remove it with nullptr.
void install_record_failures(RecordFailures* sink);

// Tells the process's sink; without one (a run nobody watches) it is dropped.
void report_record_failure(RecordFile file, std::string_view path, const Error& error);

} // namespace kelo
