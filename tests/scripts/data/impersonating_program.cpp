// A program that defines one of libsimdjson's own functions instead of
// linking the library, and whose dlopen notes are 32 bytes apart, as the
// compiler may align large constants, where readers of notes expect them
// 4 bytes apart: what check_program_libraries.cmake must refuse.
#include <cstddef>
#include <cstdint>

namespace simdjson {

bool validate_utf8(const char*, std::size_t) noexcept { return true; }

} // namespace simdjson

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

int main() { return simdjson::validate_utf8("", 0) ? 0 : 1; }
