// The lines of the repair instruction sent to the model after a tool batch
// that failed or only warned.
#pragma once

#include <string_view>

namespace kelo::repair_loop_texts {

extern const std::string_view heading;
// Three "{}" slots: the batch status, the priority and the attempt count.
extern const std::string_view status_line;
// Closing line once the same failure came back three batches in a row.
extern const std::string_view brake_line;
extern const std::string_view keep_repairing_line;

} // namespace kelo::repair_loop_texts
