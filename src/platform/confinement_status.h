// Whether commands can run confined here: bubblewrap must be installed and
// able to make its namespaces (a kernel or container without user
// namespaces, or a seccomp filter, stops it). Found out once per process,
// by confining /bin/true the way commands are confined. Where it cannot, a
// command that would have run confined gets a card instead, and the user
// is told once, through the notice the process's entry point installs (a
// line on standard error for the headless server, a notice in the window).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/cancel_token.h"
#include "platform/confinement.h"

namespace kelo {

struct ConfinementStatus {
    bool available = false;
    // The bwrap that was tried.
    std::string program;
    // Why it cannot confine: a missing program, bwrap's own message, a time-out.
    std::string reason;
};

struct ConfinementProbe {
    std::string program = std::string(k_bubblewrap_program);
    std::chrono::milliseconds limit{10000};
    const CancelToken* cancel = nullptr;
};

// Runs the trial now.
ConfinementStatus probe_confinement(const ConfinementProbe& probe = {});

// The trial of this process, run on the first call; when it failed, the
// installed notice hears of it then.
const ConfinementStatus& confinement_status();

using ConfinementNotice = std::function<void(const ConfinementStatus&)>;

// Makes `notice` the process's (it must outlive every command: a static at
// the entry point); nullptr removes it.
void install_confinement_notice(const ConfinementNotice* notice);

} // namespace kelo
