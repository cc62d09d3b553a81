// The real program in headless mode as a child process for tests: requests
// go to its stdin pipe, response lines come back from its stdout pipe, its
// stderr is collected. It inherits the test's environment (so a TempHome
// and a ProviderEnvironment reach it), with `environment` applied on top.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/child_process.h"
#include "platform/process_spawn.h"

namespace kelo::testing {

inline const std::vector<std::string> k_headless_arguments = {"--headless", "--stdio"};

class HeadlessProcess {
public:
    // `launcher` goes before the program on the command line (setpriv, say).
    explicit HeadlessProcess(std::vector<std::string> arguments = k_headless_arguments,
                             std::vector<EnvironmentChange> environment = {}, std::vector<std::string> launcher = {});
    ~HeadlessProcess();

    pid_t pid() const { return m_child->pid(); }

    // Raw bytes to stdin, line ends included.
    void send(std::string_view bytes);
    // The next stdout line, or none when nothing came within `limit` or stdout ended.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Sends `request` as one compact line and parses the response line;
    // fails the test (and answers null) when none comes or it is not JSON.
    Json call(const Json& request, std::chrono::milliseconds limit = std::chrono::seconds(20));
    void close_input();
    // Closes stdin and waits for the exit status.
    std::optional<ExitStatus> finish(std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::vector<std::string> stderr_lines() const;

private:
    std::unique_ptr<ChildProcess> m_child;
    struct Errors {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Errors> m_errors = std::make_shared<Errors>();
};

struct HeadlessRun {
    ExitStatus status;
    std::string standard_output;
    std::string standard_error;
};

// Runs the program with `input` as its whole stdin, to its end.
HeadlessRun run_headless(std::string_view input, std::vector<std::string> arguments = k_headless_arguments,
                         std::vector<EnvironmentChange> environment = {});

// The lines of `text` without their "\n".
std::vector<std::string> output_lines(std::string_view text);

} // namespace kelo::testing
