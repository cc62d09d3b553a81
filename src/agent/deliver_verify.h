// Verification of what the document engine returned: the user hears "done"
// only when the freshness evidence, the required formats and the named path
// all hold. Reads file metadata and folder listings; writes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kelo {

struct DeliveryVerdict {
    // The text shown to the user at the end of the job.
    std::string message;
    // "completed" or "needs_repair"; only "completed" is opened.
    std::string status;
    // "" when completed, else "missing_freshness_evidence",
    // "missing_artifact" or "missing_required_format".
    std::string reason;
};

// Judges the engine's reply (any JSON value) against the goal as the job
// received it. Never fails: every problem is a needs_repair verdict.
DeliveryVerdict verify_delivery(std::string_view goal, const Json& reply);

// The texts of a JSON array as lower-case extensions: trimmed, leading dots
// removed; non-texts and empty results dropped, order and repeats kept.
std::vector<std::string> normalize_format_list(const Json& formats);

// The part of the file name after its last dot, as it stands; none without
// a dot, for a name that only begins with one, or when it is not UTF-8.
std::optional<std::string> file_extension(std::string_view path);

// Whether the folder, or a folder at most four levels below `depth` 0, holds
// a regular file with that extension (ASCII letters compared without case).
// Unreadable folders and entries hold nothing.
bool folder_has_format(const std::string& folder, std::string_view format, unsigned depth = 0);

} // namespace kelo
