#include "runtime_kernel/env_millis.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kelo {
namespace {

TEST(EnvMillis, DigitsWithOnePlusElseTheDefault) {
    struct Case {
        std::optional<std::string> value;
        uint64_t expected;
    };
    const Case cases[] = {
        {std::nullopt, 25000}, {"", 25000},     {"0", 25000},   {"+", 25000},   {"-", 25000},
        {"abc", 25000},        {" 500", 25000}, {"500 ", 25000}, {"-500", 25000}, {"++500", 25000},
        {"5e2", 25000},        {"18446744073709551616", 25000},  {"500", 500},    {"+500", 500},
        {"18446744073709551615", 18446744073709551615u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        testing::ScopedEnv variable("KELO_TEST_MILLIS", c.value);
        EXPECT_EQ(env_millis("KELO_TEST_MILLIS", 25000), c.expected);
    }
}

} // namespace
} // namespace kelo
