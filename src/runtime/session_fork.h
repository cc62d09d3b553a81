// A fork's copy of a rollout: its lines up to and including the first run
// of lines of the until turn (everything without one, or when no line
// carries it), each renamed for the fork and numbered afresh, written as a
// file without a name (else under its fixed temporary name) beside the
// fork's rollout until the store puts it in place under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/files.h"
#include "common/result.h"

namespace kelo {

struct ForkCopy {
    NewFile file;
    // Of the first user message copied.
    std::optional<std::string> first_prompt;
    uint64_t lines = 0;
};

// The error is the store's text for the user: the source could not be read
// or is damaged, nothing was there to copy, or the copy could not be written.
Result<ForkCopy> copy_for_fork(const std::string& source_path, const std::optional<std::string>& until_turn_id,
                               const std::string& fork_id);

} // namespace kelo
