// An engine folder for tests: `src/server.ts`, `server.mjs` and a private
// runtime `node/node` that is a shell script recording how it was started
// (argv, working folder, environment, standard streams, session) and then
// exits. The folder lives under the test temporary folder.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kelo::testing {

struct EngineStart {
    std::vector<std::string> argv;
    std::string working_folder;  // resolved, as the kernel reports it
    std::map<std::string, std::string> environment;
    std::string standard_input;  // what fd 0 was: "/dev/null"
    std::string standard_output;
    std::string standard_error;
    pid_t pid = 0;
    pid_t session = 0;
};

class FakeEngineFolder {
public:
    // Creates the folder at `folder` (its parents included), or a fresh one.
    explicit FakeEngineFolder(std::optional<std::string> folder = std::nullopt);
    ~FakeEngineFolder();
    FakeEngineFolder(const FakeEngineFolder&) = delete;
    FakeEngineFolder& operator=(const FakeEngineFolder&) = delete;

    const std::string& path() const { return m_path; }
    // The record of the first start, once it is complete; none when no start
    // completed within `limit`.
    std::optional<EngineStart> wait_for_start(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool started() const;

private:
    std::string m_path;
    std::string m_record;
    std::string m_remove;
};

} // namespace kelo::testing
