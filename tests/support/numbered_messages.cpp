#include "support/numbered_messages.h"

#include <algorithm>

namespace kelo::testing {

MessageList numbered_messages(size_t count, const std::vector<size_t>& user_positions) {
    MessageList list;
    for (size_t i = 0; i < count; ++i) {
        const bool user = std::find(user_positions.begin(), user_positions.end(), i) != user_positions.end();
        const char* role = i == 0 ? "system" : user ? "user" : "assistant";
        list.push_back(Json{{"content", "m" + std::to_string(i)}, {"role", role}});
    }
    return list;
}

std::vector<std::string> message_contents(const MessageList& list) {
    std::vector<std::string> out;
    for (const Json& message : list) out.push_back(text_or(message, "content"));
    return out;
}

} // namespace kelo::testing
