/*
 * Holds the session store's fixed error texts and joins one of them with its reason into an Error.
 */
#include "runtime/session_texts.h"

#include <string>

namespace kelo::session_texts {

// The texts that take a reason end in their own colon, because session_failure puts nothing
// between the two parts.
const std::string_view read_failed = "读取 session 失败:";
const std::string_view corrupt_rollout = "session JSONL 损坏:";
const std::string_view make_folder_failed = "建 session 目录失败:";
const std::string_view write_fork_failed = "写 fork session 失败:";
const std::string_view empty_session = "session 为空";
const std::string_view fork_empty = "fork 失败:源 session 为空";
const std::string_view refused_id_reason = "session id is not a plain name";

} // namespace kelo::session_texts

namespace kelo {

Error session_failure(std::string_view text, std::string_view reason) {
    std::string error(text);
    error.append(reason);
    return make_error(std::move(error));
}

} // namespace kelo
