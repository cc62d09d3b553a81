// One tool call's answer: the text the model and the user see, and how the
// call ended as the tool itself knows it. Marks of success or failure follow
// the outcome; the text is never read for it (a command that prints "失败"
// may have done just what was asked, one that prints nothing may have failed).
#pragma once

#include <string>
#include <utility>

namespace kelo {

enum class ToolOutcome {
    // The tool tells nothing of how it ended: no mark can claim success.
    Untold,
    // It did what it was asked, also when there was nothing to do.
    Done,
    // It refused before acting: arguments it cannot use, a policy's no.
    Refused,
    // It acted and failed: the system's error, a command that could not
    // start, exited with a non-zero status, was killed or ran out of time.
    Failed,
};

struct ToolAnswer {
    std::string text;
    ToolOutcome outcome = ToolOutcome::Untold;
};

inline ToolAnswer answer_done(std::string text) { return {std::move(text), ToolOutcome::Done}; }
inline ToolAnswer answer_refused(std::string text) { return {std::move(text), ToolOutcome::Refused}; }
inline ToolAnswer answer_failed(std::string text) { return {std::move(text), ToolOutcome::Failed}; }

} // namespace kelo
