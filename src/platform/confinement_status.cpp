/*
 * Tries bwrap with a harmless command and remembers the answer for the process. probe_confinement
 * does one trial and reports the reason when it fails; confinement_status runs it once, shares the
 * result between threads and passes a failure to the notice. The notice has to be installed before
 * that first call, as a later one is not told.
 */
#include "platform/confinement_status.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "common/text.h"
#include "platform/confinement.h"
#include "platform/process_run.h"
#include "platform/process_spawn.h"

namespace kelo {

namespace {

std::atomic<const ConfinementNotice*> g_notice{nullptr};

// bwrap's first line of complaint ("bwrap: No permissions to create new
// namespace, ..."), else how it ended.
std::string failure_reason(const ProcessResult& run) {
    const std::string_view said = trim(run.standard_error);
    // Without a newline, find gives npos and substr takes the whole text.
    if (!said.empty()) return std::string(said.substr(0, said.find('\n')));
    if (run.end != RunEnd::Finished) return "no answer in time";
    if (run.status.kind == ExitKind::Signalled) return "ended by signal " + std::to_string(run.status.code);
    return "exit status " + std::to_string(run.status.code);
}

} // namespace

ConfinementStatus probe_confinement(const ConfinementProbe& probe) {
    ConfinementStatus status{.program = probe.program};
    if (::access(probe.program.c_str(), X_OK) != 0) {
        status.reason = probe.program + ": " + system_error(errno).text;
        return status;
    }
    // The default access is read-only and nothing is hidden, so the trial needs no folder but the
    // root.
    ConfinementPlan plan{.working_folder = "/"};
    std::vector<std::string> argv{probe.program};
    for (std::string& argument : bubblewrap_arguments(plan)) argv.push_back(std::move(argument));
    argv.emplace_back("/bin/true");
    const Result<ProcessResult> run = run_process({
        .spawn = {.argv = std::move(argv), .environment_base = EnvironmentBase::Empty,
                  .environment = {{"PATH", "/usr/bin:/bin"}}},
        .capture_limit = 4096,
        .time_limit = probe.limit,
        .cancel = probe.cancel,
    });
    if (!run) status.reason = probe.program + ": " + run.error().text;
    else if (!run->success()) status.reason = failure_reason(*run);
    else status.available = true;
    return status;
}

const ConfinementStatus& confinement_status() {
    static std::once_flag once;
    static ConfinementStatus status;
    // Threads that come during the trial wait for it, and a failure is kept, not retried. The
    // notice runs inside call_once, so it must not call confinement_status itself.
    std::call_once(once, [] {
        status = probe_confinement();
        if (status.available) return;
        if (const ConfinementNotice* notice = g_notice.load(std::memory_order_acquire); notice && *notice)
            (*notice)(status);
    });
    return status;
}

// The release pairs with the acquire above, so a thread that sees the pointer also sees the
// finished function behind it.
void install_confinement_notice(const ConfinementNotice* notice) { g_notice.store(notice, std::memory_order_release); }

} // namespace kelo
