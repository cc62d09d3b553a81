/*
 * Puts a fake osascript on the path that echoes a fixed date, varying only in its year.
 */
#include "support/fixed_year.h"

#include <string>

namespace kelo::testing {

FixedYear::FixedYear(int year) {
    m_path.add("osascript", "echo 'Friday, 2 January " + std::to_string(year) + " at 10:00:00'");
}

} // namespace kelo::testing
