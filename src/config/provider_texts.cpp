/*
 * Defines the wording that the provider settings share: built-in defaults, error messages, words
 * for detection and task routes. The values are views and spans over literals and static arrays,
 * so using them copies nothing and they stay valid for the whole run. Including the header matters
 * here: its extern declarations give these const objects external linkage, which they would
 * otherwise lack.
 */
#include "config/provider_texts.h"

namespace kelo::provider_texts {

namespace {

// The spans below store only a pointer and a length, so these arrays need static storage.
constexpr std::string_view k_deepseek_caps[] = {"文档", "推理", "分析", "写作"};
constexpr std::string_view k_qwen_caps[] = {"代码", "前端", "工具", "造物"};
constexpr std::string_view k_ark_caps[] = {"造物", "多模态", "视觉", "代码"};
constexpr std::string_view k_probe_label_words[] = {"自动", "识别", "等待"};

} // namespace

const std::string_view deepseek_label = "DeepSeek";
const std::string_view deepseek_model = "deepseek-chat";
const std::string_view deepseek_role = "主对话 / 文档 / 推理";
const std::span<const std::string_view> deepseek_caps = k_deepseek_caps;
const std::string_view qwen_label = "通义千问";
const std::string_view qwen_model = "qwen3-coder-plus";
const std::string_view qwen_role = "代码 / 前端 / 工具";
const std::span<const std::string_view> qwen_caps = k_qwen_caps;
const std::string_view ark_label = "火山方舟 / 豆包";
const std::string_view ark_model = "doubao-seed-1-6-251015";
const std::string_view ark_role = "多模态 / 造物 / 备用";
const std::span<const std::string_view> ark_caps = k_ark_caps;
// The row provider_defaults returns for any kind other than the three above, including an empty
// one.
const std::string_view openai_label = "OpenAI Compatible";
const std::string_view openai_model = "gpt-4.1";
const std::string_view openai_role = "自定义接入";
// A single word, not a span; provider_defaults wraps it in a one-element list.
const std::string_view openai_cap = "通用";
const std::string_view no_usable_provider = "还没启用可用 API 接入";
const std::string_view empty_key = "API key 不能为空";
const std::span<const std::string_view> probe_label_words = k_probe_label_words;
const std::string_view mock_probe_failure = "mock probe failure";
// The trailing blank belongs to the text, so a name can follow directly.
const std::string_view unknown_mock_provider = "unknown mock provider ";
const std::string_view probe_thread_panicked = "provider probe thread panicked";
// Ends open after "Base URL: ", and last_probe_result opens with the full stop that closes such a
// sentence.
const std::string_view key_not_recognised = "无法自动识别 API Key。请补充 Provider/Base URL/模型名后再接入。千问 Base URL: ";
const std::string_view last_probe_result = "。最后探测结果: ";
const std::string_view qwen_word_tongyi = "通义";
const std::string_view ark_word_doubao = "豆包";
const std::string_view ark_word_fangzhou = "方舟";
// Also ends open; provider_not_recognised_end supplies the closing full stop.
const std::string_view provider_not_recognised = "无法自动识别 API Provider。请填写 Base URL 或模型名,例如千问: ";
const std::string_view provider_not_recognised_end = "。";
const std::string_view provider_not_bound = "这个 API 接入还没绑定";
const std::string_view config_dir_failed = "建 API 配置目录失败:";
const std::string_view config_write_failed = "写 API 配置失败:";
const std::string_view route_main_task = "主对话";
const std::string_view route_main_reason = "当前激活接入";
const std::string_view route_code_task = "代码 / 前端 / 工具";
const std::string_view route_code_reason = "代码能力优先";
const std::string_view route_office_task = "商务办公 / 澄屿办公室";
const std::string_view route_office_reason = "公文/会议/台账/合同/汇报优先走当前激活模型";
const std::string_view route_research_task = "文档 / 调研 / 分析";
const std::string_view route_research_reason = "低成本长上下文";
const std::string_view route_media_task = "多模态 / 造物";
const std::string_view route_media_reason = "方舟/豆包能力卡";
// try_candidate returns this without a "json:" or "http:" tag, so a probe error reads, for
// example, "qwen:missing choices".
const std::string_view missing_choices = "missing choices";

} // namespace kelo::provider_texts
