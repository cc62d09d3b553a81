/*
 * Starts the program either as a live child that a test talks to line by line, or for one run with
 * its whole input given at once; one helper builds the command line for both. In the live form
 * call() is a send() followed by a read_line(), so a request is paired with whatever line comes
 * next on stdout. Stderr arrives through a callback, in a list that a mutex guards.
 */
#include "support/headless_process.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/process_run.h"

namespace kelo::testing {

namespace {

// The order is launcher, program, arguments: a launcher of one word with the two default arguments
// gives four words, and the extra one in the reserve is the program itself.
SpawnOptions headless_spawn(const std::vector<std::string>& arguments, std::vector<EnvironmentChange> environment,
                            std::vector<std::string> launcher = {}) {
    std::vector<std::string> argv = std::move(launcher);
    argv.reserve(argv.size() + arguments.size() + 1);
    argv.emplace_back(KELO_BINARY);
    for (const std::string& argument : arguments) argv.push_back(argument);
    return SpawnOptions{.argv = std::move(argv), .environment = std::move(environment)};
}

} // namespace

HeadlessProcess::HeadlessProcess(std::vector<std::string> arguments, std::vector<EnvironmentChange> environment,
                                 std::vector<std::string> launcher) {
    // The callback keeps its own share of the list instead of a pointer to this object, so the
    // list lives as long as either of them.
    std::shared_ptr<Errors> errors = m_errors;
    Result<std::unique_ptr<ChildProcess>> child = ChildProcess::spawn({
        .spawn = headless_spawn(arguments, std::move(environment), std::move(launcher)),
        .on_stderr_line =
            [errors](std::string_view line) {
                std::lock_guard lock(errors->mutex);
                errors->lines.emplace_back(line);
            },
    });
    // A failed start throws, so a constructed object has its child and the other methods use
    // m_child without a check.
    if (!child) throw std::runtime_error("cannot start " KELO_BINARY ": " + child.error().text);
    m_child = std::move(child).value();
}

HeadlessProcess::~HeadlessProcess() = default;

void HeadlessProcess::send(std::string_view bytes) {
    const Result<void> written = m_child->write_stdin(bytes);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().text);
}

std::optional<std::string> HeadlessProcess::read_line(std::chrono::milliseconds limit) {
    LineRead read = m_child->read_line(limit);
    if (read.status != LineStatus::Line) return std::nullopt;
    return std::move(read.line);
}

// A line left unread from an earlier send() would be taken for this request's answer, so read
// those first.
Json HeadlessProcess::call(const Json& request, std::chrono::milliseconds limit) {
    send(to_compact(request) + "\n");
    const std::optional<std::string> line = read_line(limit);
    if (!line) {
        ADD_FAILURE() << "no response to " << to_compact(request);
        return nullptr;
    }
    Result<Json> parsed = parse_json(*line);
    if (!parsed) {
        ADD_FAILURE() << "response is not JSON: " << *line;
        return nullptr;
    }
    return std::move(parsed).value();
}

void HeadlessProcess::close_input() { m_child->close_stdin(); }

std::optional<ExitStatus> HeadlessProcess::finish(std::chrono::milliseconds limit) {
    // Stdin closes before the wait, because a program that reads until its input ends would
    // otherwise keep running until the limit.
    close_input();
    return m_child->wait_for(limit);
}

std::vector<std::string> HeadlessProcess::stderr_lines() const {
    // The callback may be adding a line meanwhile, so the copy is made under the lock.
    std::lock_guard lock(m_errors->mutex);
    return m_errors->lines;
}

HeadlessRun run_headless(std::string_view input, std::vector<std::string> arguments,
                         std::vector<EnvironmentChange> environment) {
    Result<ProcessResult> run = run_process({
        .spawn = headless_spawn(arguments, std::move(environment)),
        .stdin_text = std::string(input),
        .time_limit = std::chrono::seconds(60),
    });
    if (!run) throw std::runtime_error("cannot start " KELO_BINARY ": " + run.error().text);
    // Another end fails the test but does not throw, so the caller still gets the status and the
    // output.
    EXPECT_EQ(run->end, RunEnd::Finished);
    return HeadlessRun{run->status, std::move(run->standard_output), std::move(run->standard_error)};
}

std::vector<std::string> output_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        // Only text after the last newline lands here: "a\n\nb" gives "a", "" and "b", while "a\n"
        // gives just "a".
        if (newline == std::string_view::npos) {
            lines.emplace_back(text);
            break;
        }
        lines.emplace_back(text.substr(0, newline));
        text.remove_prefix(newline + 1);
    }
    return lines;
}

} // namespace kelo::testing
