/*
 * Gives the review reasons their text; the header's extern declarations must come first, since a
 * namespace-scope const would otherwise be local to this file and its users would not link.
 */
#include "runtime_kernel/policy_review_texts.h"

namespace kelo::policy_review_texts {

const std::string_view allow_reason = "bounded command matches allow policy or approved prefix cache";
const std::string_view deny_reason = "hard-deny destructive command";
const std::string_view no_reason = "LLM reviewer returned no reason";
const std::string_view failed_reason = "LLM reviewer failed";
const std::string_view timed_out_reason = "LLM reviewer timed out";
const std::string_view spawn_failed = "failed to spawn thread";

} // namespace kelo::policy_review_texts
