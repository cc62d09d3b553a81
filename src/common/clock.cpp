/*
 * Reads the system clock and builds ids from it; clock_id keeps the last number it used in a
 * shared static, so the numbers rise strictly within one process even when the clock does not.
 */
#include "common/clock.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string_view>

namespace kelo {

UnixNanos now_unix_nanos() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A negative count cast to the unsigned type would turn into a huge number.
    return nanos < 0 ? 0 : static_cast<UnixNanos>(nanos);
}

int64_t now_unix_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

std::string nanos_text(UnixNanos nanos) {
    if (nanos == 0) return "0";
    std::string digits;
    while (nanos > 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(nanos % 10)));
        nanos /= 10;
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string clock_id(std::string_view prefix) {
    // Two ids asked for within one clock tick must still differ.
    static std::mutex mutex;
    static UnixNanos last = 0;
    UnixNanos nanos = now_unix_nanos();
    {
        std::lock_guard lock(mutex);
        // With last at 500, a reading of 500 or 480 gives 501, so a clock set back cannot repeat a
        // number.
        if (nanos <= last) nanos = last + 1;
        last = nanos;
    }
    std::string id(prefix);
    id.append(nanos_text(nanos));
    return id;
}

} // namespace kelo
