#include "support/memory_run.h"

#include "runtime/session.h"

namespace kelo::testing {

const std::string k_memory_extraction_system = "你是 Kelo memory extractor。只做长期记忆候选抽取,只输出 JSON,不得输出 markdown。";
const std::string k_memory_extraction_instruction = "从这些 Kelo 对话 rollout 中提取值得长期记住的候选记忆。只输出 JSON:{\"candidates\":[{\"content\":\"...\",\"type\":\"preference|fact|habit|context\",\"source_session_id\":\"...\",\"confidence\":0.0-1.0}]}. 不要输出 markdown。不要提取 API key/token/密码/隐私路径。";
const std::string k_memory_consolidation_system = "你是 Kelo memory consolidation 子 agent。你不能调用工具,不能联网,不能写文件。只基于输入合成完整 memory.md,保留人工可读 markdown。只输出 JSON。";
const std::string k_memory_consolidation_user = "现有 memory.md:\n{}\n\n新候选 JSON:\n{}\n\n请去重、合并、剪枝陈旧项,输出完整新的 memory.md。只输出 JSON:{\"memory_markdown\":\"...\"}。";

void store_session(const std::string& id, const std::vector<Json>& messages) {
    SessionStore().append_rollout(id, "turn-" + id, messages, 0);
}

FakeResponse chat_completion(const Json& content) {
    const Json body = {{"choices", Json::array({Json{{"message", Json{{"content", content}, {"role", "assistant"}}}}})}};
    return FakeResponse{.body = to_compact(body)};
}

FakeResponse extractor_answer(const Json& answer) { return chat_completion(to_compact(answer)); }

Json candidates_answer(const std::vector<Json>& candidates) {
    Json list = Json::array();
    for (const Json& candidate : candidates) list.push_back(candidate);
    return Json{{"candidates", list}};
}

void queue_memory_run(FakeProvider& server, const Json& extraction, std::string_view reply,
                      std::chrono::milliseconds delay) {
    server.enqueue("POST", k_chat_path, extractor_answer(extraction));
    server.enqueue("POST", k_chat_path, sse_response({text_event(reply)}, delay));
}

std::string consolidation_reply(const Json& markdown) { return to_compact(Json{{"memory_markdown", markdown}}); }

} // namespace kelo::testing
