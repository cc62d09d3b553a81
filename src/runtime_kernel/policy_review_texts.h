// The reasons a policy review record gives, byte for byte.
#pragma once

#include <string_view>

namespace kelo::policy_review_texts {

extern const std::string_view allow_reason;
extern const std::string_view deny_reason;
// The guardian's verdict carried no text reason.
extern const std::string_view no_reason;
// The guardian's failure carried no text reason.
extern const std::string_view failed_reason;
extern const std::string_view timed_out_reason;
// The guardian's worker could not be started.
extern const std::string_view spawn_failed;

} // namespace kelo::policy_review_texts
