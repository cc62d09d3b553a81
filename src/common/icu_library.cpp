#include "common/icu_library.h"

#include <dlfcn.h>

#include <mutex>

#include <unicode/uvernum.h>

namespace kelo {

namespace {

// ICU's headers rename every function after the version built against
// (u_strToLower is u_strToLower_72): these spell the names ICU exports.
#define KELO_ICU_SPELL(name) #name
#define KELO_ICU_NAME(name) KELO_ICU_SPELL(name)

template <typename Function>
bool bind(void* handle, const char* name, Function& slot) {
    void* symbol = ::dlsym(handle, name);
    if (!symbol) return false;
    slot = reinterpret_cast<Function>(symbol);
    return true;
}

bool load(IcuLibrary& library) {
    // The library stays loaded for the life of the process.
    void* handle = ::dlopen("libicuuc.so." KELO_ICU_NAME(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
    return handle && bind(handle, KELO_ICU_NAME(u_strFromUTF8), library.from_utf8) &&
           bind(handle, KELO_ICU_NAME(u_strToUTF8), library.to_utf8) &&
           bind(handle, KELO_ICU_NAME(u_strToLower), library.to_lower) &&
           bind(handle, KELO_ICU_NAME(u_strToUpper), library.to_upper);
}

} // namespace

const IcuLibrary* icu_library() {
    static std::once_flag once;
    static IcuLibrary library{};
    static bool loaded = false;
    std::call_once(once, [] { loaded = load(library); });
    return loaded ? &library : nullptr;
}

} // namespace kelo
