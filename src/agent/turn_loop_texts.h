// The fixed texts of the turn loop: the replies of its endings, the results
// it gives for the deliverable hand-off and the repair note after a refusal.
#pragma once

#include <span>
#include <string_view>

namespace kelo::turn_loop_texts {

extern const std::string_view step_limit_reply;
// Followed by the confirmation request's summary.
extern const std::string_view sub_agent_confirm_stop;
extern const std::string_view sub_agent_marker_stop;
extern const std::string_view deliver_started_result;
extern const std::string_view deliver_refused_result;
// Stands for an answer that is only white space.
extern const std::string_view empty_answer;
// The replies when a gate rejects the answer of the last step.
extern const std::string_view observation_gate_reply;
extern const std::string_view completion_gate_reply;
extern const std::string_view evidence_gate_reply;
// Sent back to the model after it refused a live-web request.
extern const std::string_view live_web_repair;
// A tool result holding one of them stops a run without an application.
extern const std::span<const std::string_view> stop_markers;

} // namespace kelo::turn_loop_texts
