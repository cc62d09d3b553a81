/*
 * Checks how route_tree assigns a provider to each of five fixed tasks. It needs a primary
 * provider, then gives the code, research and media tasks to qwen, deepseek and ark where those
 * are enabled, and everything else to the primary. Entries are plain JSON objects handed in
 * directly, so the tests set up neither files nor variables, and the routes come back in a fixed
 * order.
 */
#include "config/route_tree.h"

#include <gtest/gtest.h>

namespace kelo {
namespace {

// Just the members that a route is built from; route_tree needs neither the address nor the key.
Json provider(const char* id, bool enabled, bool active, const char* label, const char* model) {
    return {{"id", id}, {"enabled", enabled}, {"active", active}, {"label", label}, {"model", model}};
}

// "task>provider_id:enabled" per route.
std::vector<std::string> routes_of(const Json& tree) {
    std::vector<std::string> lines;
    for (const Json& route : tree) {
        // The id is dumped because it is copied as stored and need not be a text, hence the quotes
        // in the expected lines.
        lines.push_back(route["task"].get<std::string>() + ">" + route["provider_id"].dump() + ":" +
                        route["enabled"].dump());
    }
    return lines;
}

const std::string k_main = "主对话";
const std::string k_code = "代码 / 前端 / 工具";
const std::string k_office = "商务办公 / 澄屿办公室";
const std::string k_research = "文档 / 调研 / 分析";
const std::string k_media = "多模态 / 造物";

TEST(RouteTree, RoutesGoToTheAskedProviderWhenEnabledElseThePrimary) {
    struct Case {
        const char* desc;
        std::vector<Json> providers;
        std::vector<std::string> expected;
    };
    // The primary is the enabled active entry, else the first enabled one, else the first of all,
    // whose routes then say enabled false. In the third case ark is primary and takes the main and
    // office tasks, qwen takes code and deepseek research. With qwen off, code falls to the
    // primary, deepseek. An empty list gives no routes at all.
    const Case cases[] = {
        {"no providers", {}, {}},
        {"only deepseek",
         {provider("deepseek", true, true, "DeepSeek", "deepseek-chat")},
         {k_main + ">\"deepseek\":true", k_code + ">\"deepseek\":true", k_office + ">\"deepseek\":true",
          k_research + ">\"deepseek\":true", k_media + ">\"deepseek\":true"}},
        {"every kind present, ark active",
         {provider("deepseek", true, false, "D", "d"), provider("qwen", true, false, "Q", "q"),
          provider("ark", true, true, "A", "a")},
         {k_main + ">\"ark\":true", k_code + ">\"qwen\":true", k_office + ">\"ark\":true",
          k_research + ">\"deepseek\":true", k_media + ">\"ark\":true"}},
        {"qwen switched off falls to the primary",
         {provider("deepseek", true, true, "D", "d"), provider("qwen", false, false, "Q", "q")},
         {k_main + ">\"deepseek\":true", k_code + ">\"deepseek\":true", k_office + ">\"deepseek\":true",
          k_research + ">\"deepseek\":true", k_media + ">\"deepseek\":true"}},
        {"no active entry: the first enabled is primary",
         {provider("x", false, false, "X", "x"), provider("y", true, false, "Y", "y")},
         {k_main + ">\"y\":true", k_code + ">\"y\":true", k_office + ">\"y\":true", k_research + ">\"y\":true",
          k_media + ">\"y\":true"}},
        {"all switched off: the first entry, enabled false",
         {provider("x", false, false, "X", "x"), provider("qwen", false, false, "Q", "q")},
         {k_main + ">\"x\":false", k_code + ">\"x\":false", k_office + ">\"x\":false", k_research + ">\"x\":false",
          k_media + ">\"x\":false"}},
        {"an active mark on a switched-off entry is not primary",
         {provider("x", false, true, "X", "x"), provider("ark", true, false, "A", "a")},
         {k_main + ">\"ark\":true", k_code + ">\"ark\":true", k_office + ">\"ark\":true",
          k_research + ">\"ark\":true", k_media + ">\"ark\":true"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(routes_of(route_tree(c.providers)), c.expected);
    }
}

TEST(RouteTree, EntriesCarryTheChosenProviderAndTheFixedReasons) {
    const Json tree = route_tree({provider("deepseek", true, true, "DeepSeek", "deepseek-chat"),
                                  provider("qwen", true, false, "Q", "qwen3-coder-plus")});
    // The reason belongs to the task, not to the provider: the media route keeps its text about
    // ark even though deepseek serves it here.
    const Json expected = Json::array({
        {{"enabled", true}, {"model", "deepseek-chat"}, {"provider", "DeepSeek"}, {"provider_id", "deepseek"},
         {"reason", "当前激活接入"}, {"task", k_main}},
        {{"enabled", true}, {"model", "qwen3-coder-plus"}, {"provider", "Q"}, {"provider_id", "qwen"},
         {"reason", "代码能力优先"}, {"task", k_code}},
        {{"enabled", true}, {"model", "deepseek-chat"}, {"provider", "DeepSeek"}, {"provider_id", "deepseek"},
         {"reason", "公文/会议/台账/合同/汇报优先走当前激活模型"}, {"task", k_office}},
        {{"enabled", true}, {"model", "deepseek-chat"}, {"provider", "DeepSeek"}, {"provider_id", "deepseek"},
         {"reason", "低成本长上下文"}, {"task", k_research}},
        {{"enabled", true}, {"model", "deepseek-chat"}, {"provider", "DeepSeek"}, {"provider_id", "deepseek"},
         {"reason", "方舟/豆包能力卡"}, {"task", k_media}},
    });
    EXPECT_EQ(tree, expected);
}

TEST(RouteTree, MissingMembersBecomeNullOrFalse) {
    // A lone entry without enabled counts as switched off, yet it is still used as the last
    // resort. Its missing label and model turn into null, and the numeric id passes through
    // unchanged.
    const Json tree = route_tree({Json{{"id", 7}}});
    ASSERT_EQ(tree.size(), 5u);
    for (const Json& route : tree) {
        EXPECT_EQ(route["provider"], nullptr);
        EXPECT_EQ(route["model"], nullptr);
        EXPECT_EQ(route["provider_id"], 7);
        EXPECT_EQ(route["enabled"], false);
    }
}

} // namespace
} // namespace kelo
