#include "platform/calendar_year.h"

#include <charconv>
#include <ctime>

#include "platform/desktop.h"

namespace kelo {

namespace {

constexpr int k_fallback_year = 2026;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int local_clock_year() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return 0;
    return local.tm_year + 1900;
}

} // namespace

std::string year_from_date_text(std::string_view date_text, int clock_year) {
    size_t index = 0;
    while (index < date_text.size()) {
        if (!is_ascii_digit(date_text[index])) {
            ++index;
            continue;
        }
        const size_t start = index;
        while (index < date_text.size() && is_ascii_digit(date_text[index])) ++index;
        if (index - start != 4) continue;
        const int value = std::stoi(std::string(date_text.substr(start, 4)));
        if (value >= 2000 && value <= 2100) return std::to_string(value);
        if (value >= 2500 && value <= 2700) return std::to_string(value - 543);
    }
    // A clock outside this range is wrong, not the twenty-second century.
    const bool plausible = clock_year >= 2000 && clock_year <= 2100;
    return std::to_string(plausible ? clock_year : k_fallback_year);
}

std::string current_year_text() { return year_from_date_text(date_text(), local_clock_year()); }

std::string thai_year_from(std::string_view year_text) {
    long long year = 0;
    const auto [end, error] = std::from_chars(year_text.data(), year_text.data() + year_text.size(), year);
    if (error != std::errc() || end != year_text.data() + year_text.size() || year_text.empty()) return "2569";
    return std::to_string(year + 543);
}

std::string thai_year_text() { return thai_year_from(current_year_text()); }

} // namespace kelo
