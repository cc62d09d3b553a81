// One test at a time on the machine may use the engine's fixed port: CTest's
// resource lock orders the tests of one run, and this orders runs beside
// each other (a second copy of the suite, another checkout's CI).
#pragma once

#include <chrono>

#include <gtest/gtest.h>

namespace kelo::testing {

// A test environment that waits for the machine-wide turn at SetUp and
// gives it back at TearDown. The turn is an abstract socket's name, so a
// killed test gives it back at once and no file is written anywhere.
class EnginePortTurn : public ::testing::Environment {
public:
    explicit EnginePortTurn(std::chrono::milliseconds limit = std::chrono::minutes(20)) : m_limit(limit) {}
    void SetUp() override;
    void TearDown() override;

private:
    std::chrono::milliseconds m_limit;
    int m_fd = -1;
};

// Registers the environment for the test program once; a file-scope
// constant initialised with it is all a test file needs.
::testing::Environment* wait_for_the_engine_port_turn();

} // namespace kelo::testing
