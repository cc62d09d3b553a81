/*
 * Matches one program name and two word lists against the prompt, and answers with a ready launch
 * record or nothing.
 */
#include "agent/program_launch.h"

#include <string>

#include "agent/program_launch_texts.h"
#include "common/text.h"

namespace kelo {

namespace texts = program_launch_texts;

std::optional<Json> program_launch_preflight(std::string_view prompt) {
    const std::string lowered = to_lower(trim(prompt));
    // The name is required first because launch words such as "打开" or "运行" are common in prompts
    // that have nothing to do with this program.
    if (lowered.empty() || !contains(lowered, texts::program_name)) return std::nullopt;
    if (!contains_any(lowered, texts::launch_words)) return std::nullopt;
    // "打开 openclaw 文件夹" is about the folder, not about running the program.
    if (contains_any(lowered, texts::folder_words)) return std::nullopt;
    return Json{{"args", {{"mode", texts::mode}, {"name", texts::program_name}}},
                {"safe", true},
                {"schema", texts::schema},
                {"tool", texts::tool}};
}

} // namespace kelo
