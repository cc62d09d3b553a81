// What confinement adds to one command: the same command run confined (in
// bubblewrap, as a command that runs without a card) and with full access
// (as one confirmed on a card), taking turns in one process, in a fresh
// HOME with a workspace folder. The first confined run, which checks
// bubblewrap once for the process, is left out.
//
//   kelo_bench_confinement [runs] [command]   (default: 300 of each, "true")
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/confinement_status.h"
#include "runtime_kernel/confined_command.h"
#include "runtime_kernel/exec.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

// One run of `command` by /bin/sh in `folder`, in milliseconds; negative
// when it did not end with 0.
double timed(const std::string& folder, const std::string& command, kelo::CommandAccess access) {
    const auto started = Clock::now();
    const kelo::CommandOutcome outcome =
        kelo::run_test_command(folder, "/bin/sh", {"-c", command}, std::chrono::seconds(30), nullptr, access);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (outcome.exit_code != 0) {
        std::fprintf(stderr, "the command failed: %s%s\n", outcome.error.value_or("").c_str(),
                     outcome.standard_error.c_str());
        return -1;
    }
    return elapsed;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const std::string command = argc > 2 ? argv[2] : "true";

    std::string home = (std::filesystem::temp_directory_path() / "kelo-bench-confinement-XXXXXX").string();
    if (!::mkdtemp(home.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string workspace = home + "/work";
    std::filesystem::create_directory(workspace);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("KELO_WORKSPACE", workspace.c_str(), 1);

    const kelo::ConfinementStatus& status = kelo::confinement_status();
    if (!status.available) {
        std::fprintf(stderr, "no confinement here: %s\n", status.reason.c_str());
        return 1;
    }
    // Warms the caches of both roads.
    if (timed(workspace, command, kelo::CommandAccess::Confined) < 0 ||
        timed(workspace, command, kelo::CommandAccess::Full) < 0)
        return 1;

    std::vector<double> confined, full, added;
    for (int run = 0; run < runs; ++run) {
        // Each pair in the other order from the one before.
        const bool confined_first = run % 2 == 0;
        double a = timed(workspace, command, confined_first ? kelo::CommandAccess::Confined : kelo::CommandAccess::Full);
        double b = timed(workspace, command, confined_first ? kelo::CommandAccess::Full : kelo::CommandAccess::Confined);
        if (a < 0 || b < 0) return 1;
        if (!confined_first) std::swap(a, b);
        confined.push_back(a);
        full.push_back(b);
        added.push_back(a - b);
    }
    std::filesystem::remove_all(home);

    std::printf("command: /bin/sh -c '%s', %d runs of each, taking turns\n", command.c_str(), runs);
    std::printf("%-12s %8s %8s %8s\n", "", "median", "p10", "p90");
    std::printf("%-12s %6.2f ms %6.2f ms %6.2f ms\n", "full access", median(full), quantile(full, 0.1),
                quantile(full, 0.9));
    std::printf("%-12s %6.2f ms %6.2f ms %6.2f ms\n", "confined", median(confined), quantile(confined, 0.1),
                quantile(confined, 0.9));
    std::printf("%-12s %6.2f ms %6.2f ms %6.2f ms\n", "added", median(added), quantile(added, 0.1),
                quantile(added, 0.9));
    return 0;
}
