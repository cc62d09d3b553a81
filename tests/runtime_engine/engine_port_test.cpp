// Tests that bind port 8911 or clear it; CTest runs them one at a time.
#include "runtime/engine_process.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "runtime/engine_process_texts.h"
#include "support/engine_port_turn.h"
#include "support/fake_engine.h"
#include "support/port_listener.h"
#include "support/provider_environment.h"
#include "support/recording_app_handle.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// Other runs of the suite use the same port.
const ::testing::Environment* const k_engine_port_turn = testing::wait_for_the_engine_port_turn();

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::EngineMark;
using testing::OnTerminate;
using testing::PortListener;

TEST(FreeEnginePortTest, StopsOnlyOurEnginesOnEveryAddress) {
    PortListener marked({.address = "127.0.0.1", .mark = EngineMark::marked});
    // Shares the port with the marked listener, which works because each has an address of its own
    // within the loopback range. It must survive: the mark, not the port, decides what is stopped.
    PortListener other({.address = "127.0.0.2", .mark = EngineMark::unmarked});
    std::optional<PortListener> marked_v6;
    // Machines without an IPv6 loopback skip this part. The mark is left at its default, and the
    // checks below expect this listener to be stopped like the marked one.
    if (testing::ipv6_loopback_available()) marked_v6.emplace(testing::ListenerOptions{.address = "::1"});
    // Without this proof that both answered before, silence after the call would show nothing.
    ASSERT_TRUE(marked.answers());
    ASSERT_TRUE(other.answers());

    free_engine_port();
    EXPECT_TRUE(marked.ended_within(10s));
    EXPECT_FALSE(marked.answers());
    if (marked_v6) {
        EXPECT_TRUE(marked_v6->ended_within(10s));
        EXPECT_FALSE(marked_v6->answers());
    }
    EXPECT_FALSE(other.ended_within(0ms));
    EXPECT_TRUE(other.answers()) << "a program that is no engine of ours was stopped";
}

TEST(FreeEnginePortTest, AnEngineIgnoringSigtermIsKilledInBoundedTime) {
    PortListener stubborn({.mark = EngineMark::marked, .on_terminate = OnTerminate::ignore});
    // A short grace after SIGTERM and a long one after SIGKILL: the call
    // comes back well before the second ends only when the kill worked.
    const PortClearing clearing{.term_grace = 300ms, .kill_grace = 60s};
    const Clock::time_point started = Clock::now();
    free_engine_port(clearing);
    EXPECT_LT(Clock::now() - started, clearing.kill_grace);
    EXPECT_TRUE(stubborn.ended_within(10s));
    EXPECT_FALSE(stubborn.answers());
}

TEST(FreeEnginePortTest, AForeignListenerIsNotWaitedFor) {
    // It ignores SIGTERM, so being asked to stop would not show in answers(); the time limit below
    // is what proves it was not waited for.
    PortListener other({.mark = EngineMark::unmarked, .on_terminate = OnTerminate::ignore});
    // Waiting for it would take the whole grace.
    const PortClearing clearing{.term_grace = 60s, .kill_grace = 60s};
    const Clock::time_point started = Clock::now();
    free_engine_port(clearing);
    EXPECT_LT(Clock::now() - started, clearing.term_grace);
    EXPECT_TRUE(other.answers());
}

// Sets up a home, a resource folder without an engine and an empty configured folder, so that
// restart_engine and start_engine_at_startup find only the engine a test puts in place.
class RestartEngineTest : public ::testing::Test {
protected:
    void SetUp() override { m_app.set_resource_dir(m_resources); }
    void TearDown() override {
        testing::remove_tree(m_resources);
        testing::remove_tree(m_empty);
    }

    testing::TempHome m_home;
    std::string m_resources = testing::make_temp_dir("resources");
    testing::RecordingAppHandle m_app;
    // An empty configured folder, so a developer's own engine never counts.
    std::string m_empty = testing::make_temp_dir("no-engine");
    // Declared after m_empty because members are initialised in declaration order and this one
    // reads it. The variable gets its old value back only when the fixture is destroyed, after
    // TearDown has removed the folder.
    testing::ScopedEnv m_engine_dir{"KELO_ENGINE_DIR", m_empty};
};

TEST_F(RestartEngineTest, WithoutAProviderTheProviderErrorComesBackUnchanged) {
    testing::ProviderEnvironment none;
    // An engine is present, so the missing provider is the sole reason for the error.
    testing::FakeEngineFolder engine(m_resources + "/kelo-engine-runtime");
    Result<void> restarted = restart_engine(m_app);
    ASSERT_FALSE(restarted.ok());
    EXPECT_EQ(restarted.error().text, "还没启用可用 API 接入");
    // Nothing can prove that a start will never come; 200 ms is the time given for an unwanted one
    // to show up.
    EXPECT_FALSE(engine.wait_for_start(200ms));
}

TEST_F(RestartEngineTest, WithoutAnEngineFolderTheMissingEngineText) {
    testing::ProviderEnvironment provider(std::map<std::string, std::string>{{"DEEPSEEK_API_KEY", "sk-restart"}});
    PortListener running({.mark = EngineMark::marked});
    // The configured folder lacks its entry; the resource folder its runtime.
    ASSERT_TRUE(write_file_atomic(m_resources + "/kelo-engine-runtime/src/server.ts", "", {.create_parents_mode = 0755}));
    Result<void> restarted = restart_engine(m_app);
    ASSERT_FALSE(restarted.ok());
    EXPECT_EQ(restarted.error().text, engine_texts::engine_missing);
    EXPECT_TRUE(running.answers()) << "the port is cleared only when an engine can start";
}

TEST_F(RestartEngineTest, StopsTheRunningEngineAndStartsTheResourceEngine) {
    testing::ProviderEnvironment provider(std::map<std::string, std::string>{{"DEEPSEEK_API_KEY", "sk-restart"}});
    testing::FakeEngineFolder engine(m_resources + "/kelo-engine-runtime");
    PortListener running({.mark = EngineMark::marked});
    Result<void> restarted = restart_engine(m_app);
    ASSERT_TRUE(restarted.ok()) << restarted.error().text;
    EXPECT_TRUE(running.ended_within(10s));
    std::optional<testing::EngineStart> start = engine.wait_for_start();
    ASSERT_TRUE(start) << "no engine was started";
    // The engine runs on the node program inside its own folder, not on one found through PATH.
    EXPECT_EQ(start->argv.at(0), engine.path() + "/node/node");
    EXPECT_EQ(start->environment["DEEPSEEK_API_KEY"], "sk-restart");
}

TEST_F(RestartEngineTest, StartUpClearsThePortEvenWithoutAProvider) {
    testing::ProviderEnvironment none;
    testing::FakeEngineFolder engine(m_resources + "/kelo-engine-runtime");
    PortListener running({.mark = EngineMark::marked});
    // At start-up the port is cleared whether or not a new engine can follow: the running one
    // ends, and with no provider none takes its place.
    start_engine_at_startup(m_app);
    EXPECT_TRUE(running.ended_within(10s));
    EXPECT_FALSE(engine.wait_for_start(200ms));
}

TEST_F(RestartEngineTest, StartUpStartsTheConfiguredEngine) {
    testing::ProviderEnvironment provider(std::map<std::string, std::string>{{"DEEPSEEK_API_KEY", "sk-startup"}});
    testing::FakeEngineFolder engine;
    // Overrides the empty folder the fixture set for this variable, and goes out of scope before
    // the fixture restores its own value. The resource folder has no engine, so a start can only
    // come from here.
    testing::ScopedEnv configured("KELO_ENGINE_DIR", engine.path());
    start_engine_at_startup(m_app);
    std::optional<testing::EngineStart> start = engine.wait_for_start();
    ASSERT_TRUE(start) << "no engine was started";
    EXPECT_EQ(start->environment["KELO_ENGINE_RUNTIME_DIR"], engine.path());
}

} // namespace
} // namespace kelo
