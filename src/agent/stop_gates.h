// The three stop gates a final answer passes (observation, completion,
// evidence sufficiency) and the open-action reply that may replace it first.
// Each reads the turn's messages from its user message on, by key: a message
// that is no object or a field of another type never fails a gate. Pure
// apart from the classifier's delivery-log read and the current year.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/date_text.h"

namespace kelo {

// For a prompt with a task kind, the repair text when the turn has no tool
// message at all; none otherwise.
std::optional<std::string> observation_gate(std::string_view prompt, std::span<const Json> messages);
// The repair text when the turn's tools failed or only warned and the reply
// claims success without admitting failure; none otherwise.
std::optional<std::string> completion_gate(std::span<const Json> messages, std::string_view final_text);
// For a prompt with a task kind and a turn that ran tools: a repair text when
// the tools brought no evidence the kind needs, a failed observation is
// presented as a finding, a price answer lacks a current as-of, or a web or
// GitHub finding names no source; none otherwise. `year` is the current one.
std::optional<std::string> evidence_sufficiency_gate(std::string_view prompt, std::span<const Json> messages,
                                                     std::string_view final_text, int year = current_year());
// "打开了 …" when the turn's last tool call opened what the user asked to
// open (its newest tool result analysing as ok), else the answer unchanged.
std::string open_action_reply(std::string_view prompt, std::span<const Json> messages, std::string_view answer);

} // namespace kelo
