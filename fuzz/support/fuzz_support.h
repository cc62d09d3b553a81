// What every fuzz target shares: a private HOME made once per process, so no
// target reads or writes the user's files, and the check that ends the run
// with a message when a property fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelo::fuzz {

// Points HOME (and the temporary folder) at a fresh private folder on the
// first call and answers it; later calls answer the same folder.
const std::string& private_home();

// "<home>/.kelo", created.
std::string data_folder();

// Replaces the file with exactly these bytes (folders created).
void write_file(const std::string& path, std::string_view bytes);
void remove_file(const std::string& path);

// Prints the property and the input, then aborts: libFuzzer keeps the input.
[[noreturn]] void fail(std::string_view property, std::string_view detail = {});

inline void check(bool holds, std::string_view property, std::string_view detail = {}) {
    if (!holds) fail(property, detail);
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace kelo::fuzz

#include <vector>

namespace kelo::fuzz {

// The input's lines as a line reader hands them out: split at "\n", one "\r"
// before it dropped; a last line without "\n" counts.
std::vector<std::string_view> input_lines(std::string_view input);

// Every text in the value (member names included) passes `check_text`.
template <typename Value, typename Check>
void for_each_text(const Value& value, const Check& check_text) {
    if (value.is_string()) {
        check_text(value.template get_ref<const std::string&>());
    } else if (value.is_array()) {
        for (const auto& element : value) for_each_text(element, check_text);
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            check_text(key);
            for_each_text(member, check_text);
        }
    }
}

} // namespace kelo::fuzz
