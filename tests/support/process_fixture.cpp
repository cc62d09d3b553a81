#include "support/process_fixture.h"

#include <chrono>
#include <utility>

#include "support/temp_home.h"

namespace kelo::testing {

void ProcessTest::SetUp() { m_dir = make_temp_dir("process"); }

void ProcessTest::TearDown() { remove_tree(m_dir); }

SpawnOptions shell(std::string script) { return SpawnOptions{.argv = {"sh", "-c", std::move(script)}}; }

ProcessOptions shell_run(std::string script) {
    return ProcessOptions{.spawn = shell(std::move(script)), .time_limit = std::chrono::seconds(20)};
}

ProcessResult must_run(const ProcessOptions& options) {
    Result<ProcessResult> result = run_process(options);
    if (!result) ADD_FAILURE() << "could not start: " << result.error().text;
    return result.value_or(ProcessResult{});
}

} // namespace kelo::testing
