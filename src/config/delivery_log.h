// The delivery log `deliveries.jsonl`: one line per deliverable job that got
// a reply from the document engine, saying what was asked, how verification
// judged it and whether the artifact the engine named really exists. A later
// revision request reads the newest line back.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace kelo {

struct ArtifactCheck {
    // The path the reply names, unchanged; "" when it names none.
    std::string artifact;
    // {kind "path", ok, path, info | error} for a named path,
    // {kind "inline_or_unknown", ok false} otherwise.
    Json verified;
};

// The path a reply names: its `dir` when that is a text (even "", which hides
// `artifactPath`), else its `artifactPath` when that is a text, else "".
std::string reply_artifact_path(const Json& reply);

// reply_artifact_path, checked with describe_path.
ArtifactCheck check_artifact(const Json& reply);

// Appends {artifact, goal, profile, reason, status, ts, verified} as one
// compact line. Never fails: a record for later requests must not stop a job.
void append_delivery_log(std::string_view goal, const Json& reply, std::string_view status, std::string_view reason,
                         const Json& profile);

} // namespace kelo
