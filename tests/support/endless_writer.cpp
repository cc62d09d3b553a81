/*
 * Generates a shell script that floods its output, and the bytes a reader should see from it, both
 * built from the same line text so that they agree.
 */
#include "support/endless_writer.h"

#include <filesystem>
#include <thread>

namespace kelo::testing {

namespace {

// Counts the newline, so the line text itself is 99 characters.
constexpr size_t k_line_bytes = 100;

std::string line_text() { return std::string(k_line_bytes - 1, 'x'); }

} // namespace

std::string endless_writer_script(size_t flood_bytes, const std::string& mark) {
    // Rounds up: 250 bytes give (250 + 99) / 100 = 3 lines.
    const size_t lines = (flood_bytes + k_line_bytes - 1) / k_line_bytes;
    return "line=" + line_text() + "\ni=0\nwhile [ $i -lt " + std::to_string(lines) +
           " ]; do echo \"$line\"; i=$((i+1)); done\n: > '" + mark +
           "'\nwhile :; do echo \"$line\"; sleep 0.05; done\n";
}

bool mark_appears(const std::string& mark, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(mark)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string endless_writer_output(size_t count) {
    std::string out;
    while (out.size() < count) out += line_text() + "\n";
    // Cuts inside a line where needed: 150 keeps one whole line and 50 bytes of the next.
    out.resize(count);
    return out;
}

} // namespace kelo::testing
