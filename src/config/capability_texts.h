// The capability areas as constant rows; capability_catalogue.cpp turns them into JSON.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

namespace kelo {

struct CapabilityRow {
    std::string_view capability;
    std::string_view level;
    std::string_view status;
    std::initializer_list<std::string_view> tools;
    std::initializer_list<std::string_view> observe;
    std::initializer_list<std::string_view> verify;
    std::string_view rollback;
    std::initializer_list<std::string_view> gold_tests;
    std::string_view next;
};

// All ten rows in catalogue order.
std::span<const CapabilityRow> capability_rows();

} // namespace kelo
