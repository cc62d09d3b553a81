#include "support/pattern_fill.h"

#include <gtest/gtest.h>

namespace kelo::testing {

std::string fill(std::string_view pattern, const std::vector<std::string>& values) {
    std::string filled(pattern);
    size_t from = 0;
    for (const std::string& value : values) {
        const size_t slot = filled.find("{}", from);
        if (slot == std::string::npos) {
            ADD_FAILURE() << "no slot left in \"" << pattern << "\" for \"" << value << "\"";
            break;
        }
        filled.replace(slot, 2, value);
        from = slot + value.size();
    }
    return filled;
}

} // namespace kelo::testing
