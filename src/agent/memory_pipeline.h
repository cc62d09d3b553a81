// One memory run: the recent sessions go to the extractor, its candidates
// are appended to the candidates file, a tool-less sub-agent turn folds them
// into the complete new `memory.md`, and the file is rewritten after a
// backup. The answer is always one "kelo.memory_consolidate.v1" record as
// compact JSON text; a failure names its stage ("extract", "consolidate",
// "write").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/memory_extract.h"
#include "agent/stream.h"
#include "common/record_failures.h"
#include "common/result.h"
#include "platform/cancel_token.h"

namespace kelo {

class SessionStore;

struct MemoryPipelineOptions {
    // Where the recent sessions are read and the consolidation turn is
    // filed; without one the run fails at once.
    SessionStore* sessions = nullptr;
    // The consolidation session's parent: the session of the conversation
    // that asked for the run.
    std::string parent_session_id;
    MemoryExtractionOptions extraction;
    // The consolidation turn's requests: a 15-second connect limit and no
    // limit on the whole request beyond the turn loop's own.
    ChatClient chat_client;
    // Raised when the process stops its turn threads; the run then stops at
    // its next request.
    const CancelToken* cancel = nullptr;
};

// Runs the whole pipeline on the calling thread. A dry run writes neither
// the backup nor memory.md; the candidate lines and the consolidation
// session's records are written either way.
//
// The consolidation turn is filed under a new session whose parent is
// `parent_session_id`, and as a memory turn, which never replaces the
// user's latest or active task. No conversation's session is switched, so
// a window turn that ends meanwhile stays in its own session.
std::string run_memory_pipeline(uint64_t limit_sessions, bool dry_run, const MemoryPipelineOptions& options = {});

// The distinct lines of each text (split at "\n", a "\r" before it dropped)
// in byte order: at most 20 removed as "-line", then at most 20 added as
// "+line", joined by "\n"; "(no diff)" when the sets are equal.
std::string memory_line_diff(std::string_view old_text, std::string_view new_text);

// Makes the memory folder, copies memory.md byte for byte into a new
// "<memory path>.<nanoseconds>.bak" (0600, created exclusively; empty when
// memory.md is missing), then puts `new_text` in its place through a
// temporary file and a rename. When the bytes on disk are not `old_text`
// (the file changed during the run, or is not UTF-8 and read as ""), the
// write is refused and memory.md stays as it is; the backup remains. The
// read, check and rename happen under memory.md's file lock.
// Returns the backup path, or the write stage's error text.
Result<std::string> write_memory_with_backup(std::string_view old_text, std::string_view new_text);

} // namespace kelo
