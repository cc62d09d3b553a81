/*
 * Builds the Linux date text from the system clock's current moment.
 */
#include "platform/date_text.h"

namespace kelo {

std::string date_text() { return local_date_text(std::chrono::system_clock::now()); }

} // namespace kelo
