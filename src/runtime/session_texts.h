// The fixed error texts of the session store, shown to the user as they are.
#pragma once

#include <string_view>

#include "common/result.h"

namespace kelo::session_texts {

// Each is followed by the reason (the file's or the parser's error).
extern const std::string_view read_failed;
extern const std::string_view corrupt_rollout;
extern const std::string_view make_folder_failed;
extern const std::string_view write_fork_failed;
extern const std::string_view empty_session;
extern const std::string_view fork_empty;
// The reason given for an id that is no plain name.
extern const std::string_view refused_id_reason;

} // namespace kelo::session_texts

namespace kelo {

// One of the texts above followed by its reason, as the store's error.
Error session_failure(std::string_view text, std::string_view reason);

} // namespace kelo
