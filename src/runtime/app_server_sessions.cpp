/*
 * Switches the headless conversation to another stored session, either an existing one or a new
 * fork of one. Both handlers take the id from required_session_id, load the history from the
 * store, and only then replace the conversation's messages and its current id, so the two change
 * together. A refused id or a failed load returns a BadParams error and leaves the conversation as
 * it was.
 */
#include <optional>
#include <string>

#include "runtime/message_list.h"
#include "common/text.h"
#include "runtime/app_server_methods.h"
#include "runtime/app_server_texts.h"

namespace kelo::headless {

namespace {

namespace texts = headless_texts;

// params.session_id trimmed; `missing_message` when it is absent, not a
// text or blank, the plain-name refusal before any file is touched.
Result<std::string, MethodError> required_session_id(const Json& params, std::string_view missing_message) {
    const Json* member = find_member(params, "session_id");
    if (!member || !member->is_string()) return MethodError{ErrorCode::BadParams, std::string(missing_message)};
    // The type check has to come first, because get_ref needs a value that really is a string.
    // Trimming before the plain-name check means " abc " is accepted as "abc", while "   " counts
    // as missing.
    const std::string id(trim(member->get_ref<const std::string&>()));
    if (id.empty()) return MethodError{ErrorCode::BadParams, std::string(missing_message)};
    if (!is_plain_session_id(id)) return MethodError{ErrorCode::BadParams, std::string(texts::not_plain_session_id)};
    return id;
}

} // namespace

MethodResult session_resume(const Json& params, HeadlessConversation& conversation) {
    Result<std::string, MethodError> id = required_session_id(params, texts::resume_requires_id);
    if (!id) return id.error();
    // Trimmed as in the window, or a long session overflows every later request.
    SessionStore& store = conversation.session.store();
    Result<MessageList> messages = store.load_history(*id);
    if (!messages) return MethodError{ErrorCode::BadParams, messages.error().text};
    conversation.messages = std::move(messages).value();
    // Set only after the load succeeded, so the id never names a session whose messages were not
    // loaded.
    conversation.session.set(*id);
    return store.list(*id);
}

MethodResult session_fork(const Json& params, HeadlessConversation& conversation) {
    Result<std::string, MethodError> source = required_session_id(params, texts::fork_requires_id);
    if (!source) return source.error();
    std::optional<std::string> until_turn_id;
    // Optional, unlike session_id: a number or null here is ignored rather than refused, and a
    // text is passed on untrimmed.
    if (const Json* member = find_member(params, "until_turn_id"); member && member->is_string()) {
        until_turn_id = member->get<std::string>();
    }
    SessionStore& store = conversation.session.store();
    Result<std::string> fork_id = store.fork(*source, std::move(until_turn_id));
    if (!fork_id) return MethodError{ErrorCode::BadParams, fork_id.error().text};
    // Read back under the fork's id, not the source's, so the messages match the session that
    // becomes current.
    Result<MessageList> messages = store.load_history(*fork_id);
    if (!messages) return MethodError{ErrorCode::BadParams, messages.error().text};
    conversation.messages = std::move(messages).value();
    conversation.session.set(*fork_id);
    return Json{
        {"fork_session_id", *fork_id},
        {"schema", std::string(texts::session_fork_schema)},
        {"sessions", store.list(*fork_id)},
        {"source_session_id", *source},
    };
}

} // namespace kelo::headless
