/*
 * Looks up provider variables in two layers: the process environment, then the text of `.env`.
 * env_or_dotenv drives the live lookup and hands the environment value to resolve_env_or_dotenv,
 * which holds the acceptance rule. The file is read and passed to find_dotenv_value only if that
 * gives nothing. Unusable input at either layer ends as an empty optional, not as an error.
 */
#include "config/provider_env.h"

#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"

namespace kelo {

namespace {

// Removes every repeated quote at each end, whether or not the two ends match.
std::string_view strip_around(std::string_view text, char quote) {
    while (!text.empty() && text.front() == quote) text.remove_prefix(1);
    while (!text.empty() && text.back() == quote) text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<std::string> find_dotenv_value(std::string_view content, std::string_view name) {
    if (name.empty()) return std::nullopt;
    for (const std::string& raw_line : split(content, '\n')) {
        // Trimming also drops the "\r" of CRLF files.
        const std::string_view line = trim(raw_line);
        // The length test comes first, because it makes line[name.size()] a valid index. The "="
        // must follow the name directly, so "NAME =x" does not match.
        if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != '=') continue;
        std::string_view value = trim(line.substr(name.size() + 1));
        // Double quotes go first, so "'abc'" inside double quotes becomes abc, while "abc" inside
        // single quotes keeps its double quotes.
        value = strip_around(strip_around(value, '"'), '\'');
        // An empty value does not end the search; a later line with the same name can still supply
        // one.
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> resolve_env_or_dotenv(std::string_view name,
                                                 std::optional<std::string_view> environment_value,
                                                 std::optional<std::string_view> dotenv_content) {
    if (environment_value && is_valid_utf8(*environment_value)) {
        const std::string_view value = trim(*environment_value);
        if (!value.empty()) return std::string(value);
    }
    if (!dotenv_content) return std::nullopt;
    return find_dotenv_value(*dotenv_content, name);
}

std::optional<std::string> read_dotenv() {
    Result<std::string> content = read_file(settings_file(".env"), {.max_bytes = k_settings_file_byte_limit});
    if (!content || !is_valid_utf8(content.value())) return std::nullopt;
    return std::move(content).value();
}

std::optional<std::string> env_or_dotenv(std::string_view name) {
    const std::optional<std::string> environment_value = env_value(std::string(name).c_str());
    if (environment_value) {
        // Passing no `.env` content limits this call to the environment rule, so a blank or
        // non-UTF-8 value falls through to the file below.
        if (auto value = resolve_env_or_dotenv(name, *environment_value, std::nullopt)) return value;
    }
    // `.env` is read only when the environment has no usable value.
    const std::optional<std::string> dotenv = read_dotenv();
    if (!dotenv) return std::nullopt;
    return find_dotenv_value(*dotenv, name);
}

} // namespace kelo
