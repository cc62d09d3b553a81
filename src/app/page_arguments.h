// Reads a page command's arguments by key, in the order the command lists
// them. The first argument that cannot be read is remembered as the text the
// page gets ("invalid args `prompt` for command `ask`: ..."), and every read
// after it answers a default without looking.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace kelo {

class PageArguments {
public:
    // `args` that is no object reads as one without members.
    PageArguments(std::string_view command, const Json& args);

    // A JSON string.
    std::string text(std::string_view key);
    // A JSON string; a missing key or null is none.
    std::optional<std::string> optional_text(std::string_view key);
    // JSON true or false.
    bool boolean(std::string_view key);
    // Any JSON number, as a double.
    double number(std::string_view key);
    // A JSON array, its elements unread.
    Json array(std::string_view key);

    // The text of the first argument that could not be read.
    const std::optional<std::string>& error() const { return m_error; }

private:
    // The member, or null after recording why it cannot be read.
    const Json* member(std::string_view key);
    void fail(std::string_view key, const std::string& reason);
    void fail_type(std::string_view key, const Json& value, std::string_view expected);

    std::string m_command;
    const Json& m_args;
    std::optional<std::string> m_error;
};

// How a value shows in a type error: "integer `5`", "string \"x\"", "null".
std::string describe_json_value(const Json& value);

} // namespace kelo
