// What the code tools make of paths that are no readable text file: a device
// that never ends, a FIFO no one writes to, a socket, a folder and a file
// past the read limit. Each answers its error at once and the program lives
// on: in-process for every tool, and through the real headless program.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/fake_provider.h"
#include "support/headless_process.h"
#include "support/trap_files.h"
#include "support/temp_folder.h"
#include "support/temp_home.h"
#include "tool_impls/code_patch.h"
#include "tool_impls/code_patch_batch.h"
#include "tool_impls/code_workspace_scan.h"

namespace kelo {
namespace {

constexpr size_t k_limit = 64;

Json patch_args(const std::string& path) {
    return Json{{"path", path}, {"old_text", "needle"}, {"new_text", "thread"}};
}
Json batch_args(const std::vector<std::string>& paths) {
    Json patches = Json::array();
    for (const std::string& path : paths) patches.push_back(patch_args(path));
    return Json{{"patches", patches}};
}

TEST(CodeFileReads, EveryCodeToolRefusesWhatIsNoReadableTextFile) {
    testing::TempFolder project("code-reads");
    const std::string fine = project.write("fine.rs", "let needle = 1;\n");
    const std::vector<testing::TrapFile> cases = testing::make_trap_files(project.path(), ".rs", k_limit, "needle");
    testing::TempFolder manifests("code-reads-manifests");
    const std::vector<std::string> before = project.names();
    for (const testing::TrapFile& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string unreadable = "读不了 " + base_name(c.path) + ":" + c.error;
        EXPECT_EQ(code_patch(patch_args(c.path), {.max_bytes = k_limit}).text, "补丁失败:" + unreadable);
        EXPECT_EQ(code_diff_preview(patch_args(c.path), {.max_bytes = k_limit}), "预览失败:" + unreadable);
        // In a batch, after a file that would be fine.
        const Json batch = batch_args({fine, c.path});
        EXPECT_EQ(code_patch_batch_preview(batch, {.max_bytes = k_limit}), "预检失败:" + unreadable);
        EXPECT_EQ(code_patch_batch(batch, {.manifest_folder = manifests.path(), .read = {.max_bytes = k_limit}}).text,
                  "批量补丁失败:" + unreadable);
        EXPECT_EQ(project.names(), before);
    }
    EXPECT_EQ(read_file(fine).value_or(""), "let needle = 1;\n");
    EXPECT_TRUE(manifests.names().empty());
}

TEST(CodeFileReads, TheScanPassesOverWhatIsNoReadableTextFile) {
    testing::TempFolder project("code-scan");
    project.write("fine.rs", "let needle = 1;\n");
    (void)testing::make_trap_files(project.path(), ".rs", k_limit, "needle");
    const Json result = *parse_json(code_workspace_scan({{"dir", project.path()}, {"keyword", "Needle"}}, {}, {.max_bytes = k_limit}));
    // Only the readable file matches by content; the one past the limit holds
    // the keyword too but is not read.
    EXPECT_EQ(result["candidates"], Json::array({Json{{"match", "content"}, {"path", "fine.rs"}}}));
}

// The case that ended the whole program (/dev/zero read until memory ran out)
// and the one that blocked a turn for ever (a FIFO), asked by a model served
// from a local fake provider.
TEST(CodeFileReads, TheHeadlessProgramAnswersAndLivesOn) {
    testing::TempHome home;
    testing::FakeProvider provider;
    testing::TempFolder project("code-headless");
    const std::string fifo = project.at("pipe.rs");
    testing::make_fifo(fifo);
    project.write("fine.rs", "let needle = 1;\n");
    const std::vector<std::pair<std::string, Json>> calls = {
        {"code_diff_preview", patch_args("/dev/zero")},
        {"code_diff_preview", patch_args(fifo)},
        {"code_workspace_scan", {{"dir", project.path()}, {"keyword", "needle"}}},
    };
    for (size_t index = 0; index < calls.size(); ++index) {
        const Json call = {{"index", 0},
                           {"id", "call-" + std::to_string(index)},
                           {"function", {{"name", calls[index].first}, {"arguments", to_compact(calls[index].second)}}}};
        provider.answer({testing::delta_event({{"tool_calls", Json::array({call})}})});
    }
    provider.answer({testing::text_event("看完了")});

    testing::HeadlessProcess server;
    const Json response = server.call({{"id", 1}, {"method", "thread.run"}, {"params", {{"prompt", "看看这几个文件"}}}},
                                      std::chrono::seconds(60));
    EXPECT_EQ(response["result"]["reply"], "看完了") << to_compact(response);

    // The last request carries every tool result.
    ASSERT_EQ(provider.request_count(), 4u);
    std::vector<std::string> results(calls.size());
    for (const Json& message : provider.sent_messages(3)) {
        const std::string id = text_or(message, "tool_call_id");
        if (id.starts_with("call-")) results.at(std::stoul(id.substr(5))) = text_or(message, "content");
    }
    EXPECT_EQ(results[0], "预览失败:读不了 zero:not a regular file");
    EXPECT_EQ(results[1], "预览失败:读不了 pipe.rs:not a regular file");
    EXPECT_EQ(parse_json(results[2]).value_or(Json::object())["candidates"],
              Json::array({Json{{"match", "content"}, {"path", "fine.rs"}}}));

    // Still serving, and it ends normally at the end of its input.
    EXPECT_EQ(server.call({{"id", 2}, {"method", "initialize"}})["id"], 2);
    const std::optional<ExitStatus> status = server.finish();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
}

} // namespace
} // namespace kelo
