/*
 * Holds the wording apart from the code that fills it: each {} is a slot, so a change to their
 * number or order must be matched where the values are passed.
 */
#include "app/shell_texts.h"

namespace kelo::shell_texts {

const std::string_view capture_unsupported = "截图 OCR 当前仅支持 macOS; Windows 版会在后续接入系统截图/OCR。";
const std::string_view command_not_found = "Command {} not found";
const std::string_view invalid_args = "invalid args `{}` for command `{}`: {}";
const std::string_view missing_key = "command {} missing required key {}";
const std::string_view startup_failed = "启动 Kelo 失败";
const std::string_view notice_event = "kelo-notice";
const std::string_view records_unsaved = "⚠️ 记录没能保存:{} 写不进去({})";
const std::string_view confinement_unavailable = "⚠️ 命令无法隔离运行({}):本来直接运行的命令,现在每条都先请你确认";

} // namespace kelo::shell_texts
