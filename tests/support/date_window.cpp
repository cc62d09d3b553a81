/*
 * Checks date texts against a span of local time that opens when the window is constructed and
 * closes at the moment of each check. Both the single check and the blanking of a longer text go
 * through holds().
 */
#include "support/date_window.h"

#include <time.h>

#include <chrono>
#include <regex>

namespace kelo::testing {

std::string local_now_text() {
    const time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    tm local{};
    char text[32] = "";
    // The text stays empty when localtime_r fails.
    if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

namespace {

// Whether the text has the form "YYYY-MM-DD HH:MM:SS".
bool has_local_date_form(std::string_view text) {
    static const std::regex form("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
    return std::regex_match(text.begin(), text.end(), form);
}

} // namespace

::testing::AssertionResult DateWindow::holds(const Json& value) const {
    if (!value.is_string()) return ::testing::AssertionFailure() << value.dump() << " is no text";
    const std::string& text = value.get_ref<const std::string&>();
    if (!has_local_date_form(text)) return ::testing::AssertionFailure() << "\"" << text << "\" is no local date text";
    // The fixed form orders texts as it orders times.
    const std::string end = local_now_text();
    // Both ends count as inside, so a text made in the same second as the start or the check
    // passes.
    if (text < m_start || text > end)
        return ::testing::AssertionFailure() << "\"" << text << "\" lies outside " << m_start << " .. " << end;
    return ::testing::AssertionSuccess();
}

std::string DateWindow::blanked(std::string_view text) const {
    static const std::regex quoted("\"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})\"");
    std::string out;
    auto last = text.begin();
    for (std::regex_iterator<std::string_view::const_iterator> found(text.begin(), text.end(), quoted), end;
         found != end; ++found) {
        // A date outside the window records a failure and is still blanked, so the scan goes on.
        EXPECT_TRUE(holds(found->str(1)));
        out.append(last, text.begin() + found->position(0));
        out.append("\"\"");
        // Moves past the closing quote: {"at":"2024-05-01 10:00:00"} becomes {"at":""}.
        last = text.begin() + found->position(0) + found->length(0);
    }
    out.append(last, text.end());
    return out;
}

} // namespace kelo::testing
