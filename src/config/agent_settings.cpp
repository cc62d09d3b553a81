#include "config/agent_settings.h"

#include <optional>

#include "config/settings_texts.h"
#include "common/file_lock.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"

namespace kelo {

namespace {

// The whole file when it can be read and is UTF-8.
std::optional<std::string> read_utf8_file(const std::string& path, size_t max_bytes) {
    Result<std::string> content = read_file(path, {.max_bytes = max_bytes});
    if (!content || !is_valid_utf8(content.value())) return std::nullopt;
    return std::move(content).value();
}

} // namespace

bool uses_external_agent(const AgentSettings& settings) {
    return settings.mode == "external" && !is_blank(settings.cmd);
}

AgentSettings load_agent_settings() {
    AgentSettings settings;
    const std::optional<std::string> text = read_utf8_file(settings_file("agent.json"), k_settings_file_byte_limit);
    if (!text) return settings;
    const Result<Json> parsed = parse_json(*text);
    if (!parsed) return settings;
    settings.mode = text_or(parsed.value(), "mode", settings.mode);
    settings.cmd = text_or(parsed.value(), "cmd", "");
    return settings;
}

Json get_agent() {
    const AgentSettings settings = load_agent_settings();
    return Json{{"cmd", settings.cmd}, {"mode", settings.mode}};
}

Result<void> save_agent(std::string_view mode, std::string_view cmd) {
    if (!home_dir()) return make_error(std::string(settings_texts::no_home));
    if (Result<void> made = create_folder(settings_data_dir()); !made) return made.error();
    const Json record{{"cmd", std::string(cmd)}, {"mode", std::string(mode)}};
    const std::string path = settings_file("agent.json");
    // Every writer of a shared settings file holds its lock.
    Result<FileLock> lock = FileLock::acquire(path);
    if (!lock) return lock.error();
    // The external command may carry a key: private like apis.json, and an
    // older file's wider mode is narrowed.
    if (Result<void> written = write_file_atomic(path, to_compact(record), {.mode = 0600}); !written) {
        return written.error();
    }
    return Result<void>::success();
}

std::string memory_md_path() { return settings_file("memory.md"); }

std::string read_memory_md() { return read_utf8_file(memory_md_path(), k_data_file_byte_limit).value_or(""); }

} // namespace kelo
