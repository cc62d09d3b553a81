// The deliverable job as shipped, through the real engine restart, against a
// small engine on port 8911; CTest runs this group one test at a time with
// the other tests of that port.
#include "agent/deliver.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "runtime/engine_process.h"
#include "support/engine_port_turn.h"
#include "support/fake_path.h"
#include "support/port_listener.h"
#include "support/provider_environment.h"
#include "support/recording_app_handle.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// Other runs of the suite use the same port.
const ::testing::Environment* const k_engine_port_turn = testing::wait_for_the_engine_port_turn();

// Records the request it gets, answers it with a deck it wrote, and exits.
constexpr char k_engine_script[] = R"(import { createServer } from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const folder = process.cwd();
const server = createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    writeFileSync(join(folder, 'request.json'), JSON.stringify({
      method: request.method,
      url: request.url,
      headers: request.headers,
      body: Buffer.concat(chunks).toString('utf8'),
    }));
    mkdirSync(join(folder, 'out'), { recursive: true });
    const artifactPath = join(folder, 'out', '周报.pptx');
    writeFileSync(artifactPath, 'deck');
    response.writeHead(200, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify({ artifactPath }), () => process.exit(0));
  });
});
server.listen(Number(process.env.PORT), '127.0.0.1');
)";

// Looks through PATH in order and returns the first candidate of this name that may be executed,
// or nullopt. An unset PATH is read as empty text, and an empty entry means the current folder, as
// in a shell's own lookup.
std::optional<std::string> program_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    for (const std::string& folder : split(path ? path : "", ':')) {
        const std::string candidate = join_path(folder.empty() ? "." : folder, name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Each test gets a fresh folder that serves as the engine's folder: the script runs there and
// leaves request.json and out/ in it, where the test reads them.
class DeliverThroughTheEngine : public ::testing::Test {
protected:
    void TearDown() override {
        // The port was free when the test began: whatever engine of ours
        // still listens is this test's.
        free_engine_port();
        // Removed only after the port is freed, because a running engine works in this folder and
        // could still write to it.
        testing::remove_tree(m_folder);
    }

    std::string m_folder = testing::make_temp_dir("engine-job");
};

TEST_F(DeliverThroughTheEngine, TheShippedJobRestartsTheEnginePostsVerifiesOpensAndLogs) {
    if (testing::port_taken(k_engine_port)) GTEST_SKIP() << "port 8911 is held by a process this test did not start";
    const std::optional<std::string> node = program_on_path("node");
    ASSERT_TRUE(node) << "node is missing; scripts/install-deps.sh installs it";

    // src/server.ts holds just a comment; the behaviour comes from server.mjs. create_parents_mode
    // makes the missing src folder.
    ASSERT_TRUE(write_file_atomic(join_path(m_folder, "src/server.ts"), "// entry\n", {.create_parents_mode = 0755}));
    ASSERT_TRUE(write_file_atomic(join_path(m_folder, "server.mjs"), k_engine_script));
    ASSERT_TRUE(create_directories(join_path(m_folder, "node")));
    ASSERT_EQ(::symlink(node->c_str(), join_path(m_folder, "node/node").c_str()), 0);

    testing::TempHome home;
    testing::ProviderEnvironment provider(std::map<std::string, std::string>{{"DEEPSEEK_API_KEY", "sk-engine-job"}});
    testing::ScopedEnv engine_dir("KELO_ENGINE_DIR", m_folder);
    // Cleared so that a value set in the shell running the tests cannot stop the xdg-open call
    // checked below.
    testing::ScopedEnv auto_open("KELO_DISABLE_AUTO_OPEN", std::nullopt);
    testing::FakePath fakes;
    // Takes the place of the real opener, so no desktop program starts and the arguments can be
    // read back.
    fakes.add_recorder("xdg-open");
    auto app = std::make_shared<testing::RecordingAppHandle>();
    const std::string goal = "帮我做一份周报 PPT";

    // The checks below read the results straight after this call, so they rely on the job being
    // finished when it returns.
    deliver_pipeline(app, goal);

    const std::string deck = join_path(m_folder, "out/周报.pptx");
    const std::vector<Json> done = app->payloads("kelo-done");
    ASSERT_EQ(done.size(), 1u);
    // 4B is the size of the four-byte text "deck" that the script writes.
    EXPECT_TRUE(done[0].get<std::string>().starts_with("✓ 做好了,文件已生成(已验证存在:文件,大小 4B")) << done[0];
    std::vector<std::string> phases;
    for (const Json& progress : app->payloads("kelo-progress")) phases.push_back(progress["phase"]);
    EXPECT_EQ(phases, (std::vector<std::string>{"plan", "produce", "verify"}));

    const Result<std::string> recorded = read_file(join_path(m_folder, "request.json"));
    // The script writes request.json before it answers, so the file is there once the job has its
    // reply.
    ASSERT_TRUE(recorded.ok()) << "the engine got no request";
    const Json request = must(parse_json(recorded.value()));
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["url"], "/api/produce");
    EXPECT_EQ(request["headers"]["content-type"], "application/json");
    // A provider key is set for this run; it must not travel to the engine as an authorization
    // header.
    EXPECT_FALSE(request["headers"].contains("authorization"));
    const Json body = must(parse_json(request["body"].get<std::string>()));
    EXPECT_EQ(body["original_goal"], goal);
    EXPECT_TRUE(body["office_profile"].is_object());

    // Exactly one call with the deck's path as its single argument; a second opening would fail
    // here too.
    EXPECT_EQ(fakes.calls("xdg-open"), (std::vector<std::vector<std::string>>{{deck}}));
    const std::optional<std::string> log = home.read(".kelo/deliveries.jsonl");
    ASSERT_TRUE(log);
    // The whole log is parsed as one JSON value, so this also holds the job to a single line.
    const Json line = must(parse_json(trim(*log)));
    EXPECT_EQ(line["artifact"], deck);
    EXPECT_EQ(line["status"], "completed");
}

} // namespace
} // namespace kelo
