// Brackets work whose records carry date texts: a text made during the
// window has the local form "YYYY-MM-DD HH:MM:SS" and lies between the
// window's start and the check, read from the local clock here, apart from
// the code under test.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/json.h"

namespace kelo::testing {

// The local clock now as "YYYY-MM-DD HH:MM:SS".
std::string local_now_text();

class DateWindow {
public:
    DateWindow() : m_start(local_now_text()) {}

    // A text, or a JSON value that is one.
    ::testing::AssertionResult holds(const Json& value) const;
    // The text with every quoted local date text in it made the empty text
    // "", so that texts written at different seconds compare; a date that
    // lies outside the window fails the test.
    std::string blanked(std::string_view text) const;

private:
    std::string m_start;
};

} // namespace kelo::testing
