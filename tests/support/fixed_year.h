// Pins the current year of the year tests for one scope: a fake osascript
// first on PATH answers a date text of that year.
#pragma once

#include "support/fake_path.h"

namespace kelo::testing {

class FixedYear {
public:
    explicit FixedYear(int year);

private:
    FakePath m_path;
};

} // namespace kelo::testing
