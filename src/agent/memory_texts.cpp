// Extracted mechanically; every byte counts (ASCII commas and colons,
// ideographic full stops and enumeration commas).
#include "agent/memory_texts.h"

namespace kelo::memory_texts {

// Namespace-scope constants have internal linkage by default; the extern declarations in
// memory_texts.h make these visible to other files, so that include has to stay.
const std::string_view extraction_system = "你是 Kelo memory extractor。只做长期记忆候选抽取,只输出 JSON,不得输出 markdown。";
// The braces of the JSON sample are literal text, which std::format would reject as a pattern.
const std::string_view extraction_instruction = "从这些 Kelo 对话 rollout 中提取值得长期记住的候选记忆。只输出 JSON:{\"candidates\":[{\"content\":\"...\",\"type\":\"preference|fact|habit|context\",\"source_session_id\":\"...\",\"confidence\":0.0-1.0}]}. 不要输出 markdown。不要提取 API key/token/密码/隐私路径。";
const std::string_view consolidation_system = "你是 Kelo memory consolidation 子 agent。你不能调用工具,不能联网,不能写文件。只基于输入合成完整 memory.md,保留人工可读 markdown。只输出 JSON。";
// Only the two "{}" pairs are slots; the JSON sample at the end holds literal braces. Old memory
// text may itself contain "{}", so a search for the second slot must not run over text already put
// in the first.
const std::string_view consolidation_user_format = "现有 memory.md:\n{}\n\n新候选 JSON:\n{}\n\n请去重、合并、剪枝陈旧项,输出完整新的 memory.md。只输出 JSON:{\"memory_markdown\":\"...\"}。";
const std::string_view no_key = "当前 API 接入没有可用 key";
const std::string_view request_failed = "memory LLM request failed:";
const std::string_view status_format = "memory LLM status {}: {}";
const std::string_view response_json_invalid = "memory LLM response JSON invalid:";
const std::string_view response_missing_content = "memory LLM response missing content";
const std::string_view default_model = "deepseek-chat";
const std::string_view json_object_not_found = "JSON object not found";
const std::string_view json_object_end_not_found = "JSON object end not found";
const std::string_view json_parse_failed = "JSON parse failed:";
const std::string_view missing_candidates = "memory extraction missing candidates";
const std::string_view candidate_schema = "kelo.memory_candidate.v1";
const std::string_view candidate_id_prefix = "memcand-";
// One of the four types extraction_instruction offers the model, so a change to that list has to
// keep this word.
const std::string_view default_type = "context";
// The leading slash lets it follow a home path directly: "/home/u" gives
// "/home/u/.kelo/memory_candidates.jsonl".
const std::string_view candidates_file = "/.kelo/memory_candidates.jsonl";
const std::string_view result_schema = "kelo.memory_consolidate.v1";
const std::string_view no_sessions = "no rollout sessions";
const std::string_view stage_extract = "extract";
const std::string_view stage_consolidate = "consolidate";
const std::string_view stage_write = "write";
const std::string_view rollback_copy = "copy backup_path back to memory_path";
const std::string_view rollback_dry_run = "dry_run:no write";
const std::string_view objective = "memory consolidation";
// Names the one member consolidation_user_format asks for, so the two texts change together.
const std::string_view missing_memory_markdown = "consolidation missing memory_markdown";
const std::string_view no_diff = "(no diff)";
const std::string_view make_folder_failed = "建 memory 目录失败:";
const std::string_view backup_failed = "写 memory backup 失败:";
const std::string_view write_failed = "写 memory.md 失败:";
const std::string_view runtime_failed = "memory runtime failed:";
const std::string_view timed_out = "memory consolidation timed out";
// Also tells the user that nothing was overwritten, so it fits only an exit taken before the
// write.
const std::string_view changed_during_run = "memory.md 在整理期间被修改或不是 UTF-8 文本,未覆盖";

} // namespace kelo::memory_texts
