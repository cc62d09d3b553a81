// A program that defines one of libsimdjson's own functions instead of
// linking the library: what check_program_libraries.cmake must refuse.
#include <cstddef>

namespace simdjson {

bool validate_utf8(const char*, std::size_t) noexcept { return true; }

} // namespace simdjson

int main() { return simdjson::validate_utf8("", 0) ? 0 : 1; }
