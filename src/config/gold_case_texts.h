// The reliability cases as constant rows; gold_cases.cpp turns them into JSON.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

namespace kelo {

struct GoldCaseRow {
    std::string_view id;
    std::string_view capability;
    std::string_view level;
    std::string_view scenario;
    std::initializer_list<std::string_view> coverage;
    std::initializer_list<std::string_view> tests;
};

// All 41 rows in catalogue order.
std::span<const GoldCaseRow> gold_case_rows();

} // namespace kelo
