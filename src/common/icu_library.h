// ICU's case mapping reached through dlopen on first use. ICU and its data
// cost every start some tenths of a millisecond, and only texts beyond ASCII
// need it. Only its C API is used: nothing of C++ crosses to ICU.
// Only common/text includes this.
#pragma once

#include <unicode/ustring.h>

namespace kelo {

struct IcuLibrary {
    decltype(&::u_strFromUTF8) from_utf8;
    decltype(&::u_strToUTF8) to_utf8;
    decltype(&::u_strToLower) to_lower;
    decltype(&::u_strToUpper) to_upper;
};

// Loaded once; null when that failed.
const IcuLibrary* icu_library();

} // namespace kelo
