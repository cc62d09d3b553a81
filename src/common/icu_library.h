// ICU's case mapping reached through dlopen on first use. Linked, ICU and
// its data cost every start about 0.4 ms and 0.6 MB of resident memory, and
// only texts beyond ASCII need it. Only its C API is used: nothing of C++
// crosses to ICU. The programs name the library in their dlopen note.
// Only common/text includes this.
#pragma once

#include <unicode/ustring.h>

#include <string>

#include "common/result.h"

namespace kelo {

struct IcuLibrary {
    decltype(&::u_strFromUTF8) from_utf8;
    decltype(&::u_strToUTF8) to_utf8;
    decltype(&::u_strToLower) to_lower;
    decltype(&::u_strToUpper) to_upper;
};

// The soname of the ICU the program was built against.
extern const char* const k_icu_soname;

// Opens `soname` (kept open for the life of the process) and binds the four functions.
Result<IcuLibrary> load_icu_library(const char* soname);

// The line a process without ICU writes on standard error.
std::string icu_missing_line(const Error& error);

// Loaded on the first call; null when that failed, which that call tells
// once on standard error. Without ICU only ASCII letters change case.
const IcuLibrary* icu_library();

} // namespace kelo
