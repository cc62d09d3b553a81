// The fixed texts of the provider settings, byte for byte as the page and the
// user see them. Kept apart from the logic so a wording slip shows in one place.
#pragma once

namespace kelo::texts {

// Built-in provider kinds: label, default model, role and capability words.
inline constexpr char k_deepseek_label[] = "DeepSeek";
inline constexpr char k_deepseek_model[] = "deepseek-chat";
inline constexpr char k_deepseek_role[] = "主对话 / 文档 / 推理";
inline constexpr const char* k_deepseek_caps[] = {"文档", "推理", "分析",
                                                  "写作"};
inline constexpr char k_qwen_label[] = "通义千问";
inline constexpr char k_qwen_model[] = "qwen3-coder-plus";
inline constexpr char k_qwen_role[] = "代码 / 前端 / 工具";
inline constexpr const char* k_qwen_caps[] = {"代码", "前端", "工具",
                                              "造物"};
inline constexpr char k_ark_label[] = "火山方舟 / 豆包";
inline constexpr char k_ark_model[] = "doubao-seed-1-6-251015";
inline constexpr char k_ark_role[] = "多模态 / 造物 / 备用";
inline constexpr const char* k_ark_caps[] = {"造物", "多模态", "视觉",
                                             "代码"};
inline constexpr char k_openai_label[] = "OpenAI Compatible";
inline constexpr char k_openai_model[] = "gpt-4.1";
inline constexpr char k_openai_role[] = "自定义接入";
inline constexpr char k_openai_cap[] = "通用";

inline constexpr char k_no_usable_provider[] = "还没启用可用 API 接入";

// Saving and switching providers.
inline constexpr char k_empty_key[] = "API key 不能为空";
// Label words the page's own hints use while it waits for detection.
inline constexpr const char* k_probe_label_words[] = {"自动", "识别",
                                                      "等待"};
inline constexpr char k_mock_probe_failure[] = "mock probe failure";
inline constexpr char k_unknown_mock_provider[] = "unknown mock provider ";
inline constexpr char k_probe_thread_panicked[] = "provider probe thread panicked";
inline constexpr char k_key_not_recognised[] = "无法自动识别 API Key。请补充 Provider/Base URL/模型名后再接入。千问 Base URL: ";
inline constexpr char k_last_probe_result[] = "。最后探测结果: ";
inline constexpr char k_qwen_word_tongyi[] = "通义";
inline constexpr char k_ark_word_doubao[] = "豆包";
inline constexpr char k_ark_word_fangzhou[] = "方舟";
inline constexpr char k_provider_not_recognised[] = "无法自动识别 API Provider。请填写 Base URL 或模型名,例如千问: ";
inline constexpr char k_provider_not_recognised_end[] = "。";
inline constexpr char k_provider_not_bound[] = "这个 API 接入还没绑定";
inline constexpr char k_config_dir_failed[] = "建 API 配置目录失败:";
inline constexpr char k_config_write_failed[] = "写 API 配置失败:";

// The task route tree: task kind and reason of each route.
inline constexpr char k_route_main_task[] = "主对话";
inline constexpr char k_route_main_reason[] = "当前激活接入";
inline constexpr char k_route_code_task[] = "代码 / 前端 / 工具";
inline constexpr char k_route_code_reason[] = "代码能力优先";
inline constexpr char k_route_office_task[] = "商务办公 / 澄屿办公室";
inline constexpr char k_route_office_reason[] = "公文/会议/台账/合同/汇报优先走当前激活模型";
inline constexpr char k_route_research_task[] = "文档 / 调研 / 分析";
inline constexpr char k_route_research_reason[] = "低成本长上下文";
inline constexpr char k_route_media_task[] = "多模态 / 造物";
inline constexpr char k_route_media_reason[] = "方舟/豆包能力卡";

// The connection test.
inline constexpr char k_missing_choices[] = "missing choices";

} // namespace kelo::texts
