// The freedesktop.org dlopen note: an ELF note (section .note.dlopen) that
// names a library the program opens with dlopen, so packaging tools that
// read it list the library among the program's dependencies although no
// NEEDED entry does. Its text is a JSON array of
// {"feature", "description", "priority", "soname": [...]}.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelo {

template <std::size_t N>
struct DlopenNote {
    std::uint32_t name_size;
    std::uint32_t description_size;
    std::uint32_t type;
    char name[4];
    char description[N];
};

template <std::size_t N>
constexpr DlopenNote<N> dlopen_note(const char (&json)[N]) {
    DlopenNote<N> note{4, N, 0x407c0c0a, "FDO", {}};
    for (std::size_t i = 0; i < N; ++i) note.description[i] = json[i];
    return note;
}

} // namespace kelo

// Places a note in the program: KELO_DLOPEN_NOTE(name) = dlopen_note(R"(...)");
// Notes are read one after another at 4-byte steps: aligned to 4 bytes, and
// without the padding AddressSanitizer puts after a global under clang.
#if defined(__clang__)
#define KELO_NOTE_UNPADDED [[clang::no_sanitize("address")]]
#else
#define KELO_NOTE_UNPADDED
#endif
#define KELO_DLOPEN_NOTE(name) \
    [[gnu::used, gnu::section(".note.dlopen")]] KELO_NOTE_UNPADDED alignas(4) constexpr auto name
