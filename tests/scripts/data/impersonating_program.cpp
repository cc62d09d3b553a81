// A program that defines one of libsimdjson's own functions and one of
// ICU's instead of linking the libraries, and whose dlopen notes are 32
// bytes apart, as the compiler may align large constants, where readers of
// notes expect them 4 bytes apart: what check_program_libraries.cmake must
// refuse.
#include <cstddef>
#include <cstdint>

#include <unicode/ustring.h>

namespace simdjson {

bool validate_utf8(const char*, std::size_t) noexcept { return true; }

} // namespace simdjson

// ICU's headers give the function its versioned name (u_strToLower_72).
int32_t u_strToLower(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*) { return 0; }

namespace {

struct Note {
    std::uint32_t name_size, description_size, type;
    char name[4];
    char description[40];
};

[[gnu::used, gnu::section(".note.dlopen")]] alignas(32) constexpr Note k_first{4, 40, 0x407c0c0a, "FDO",
                                                                               R"([{"soname":["libexample.so.1"]}])"};
[[gnu::used, gnu::section(".note.dlopen")]] alignas(32) constexpr Note k_second{4, 40, 0x407c0c0a, "FDO",
                                                                                R"([{"soname":["libexample.so.2"]}])"};

} // namespace

int main() {
    const bool valid = simdjson::validate_utf8("", 0);
    return valid && u_strToLower(nullptr, 0, nullptr, 0, "", nullptr) == 0 ? 0 : 1;
}
