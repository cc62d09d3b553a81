/*
 * Opens ICU under the soname of the major version in its headers and gathers four of its functions
 * in a table of pointers. icu_library does this once per process and keeps the outcome: a failure
 * is not tried again, and its callers get null.
 */
#include "common/icu_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>

#include <unicode/uvernum.h>

#include "common/dlopen_note.h"
#include "common/icu_library_texts.h"
#include "common/text.h"

namespace kelo {

namespace {

// ICU's headers rename every function after the version built against
// (u_strToLower is u_strToLower_72): these spell the names ICU exports.
#define KELO_ICU_SPELL(name) #name
// The extra step lets the renaming macro expand before # quotes it; with major version 72 the
// soname below becomes "libicuuc.so.72".
#define KELO_ICU_NAME(name) KELO_ICU_SPELL(name)
#define KELO_ICU_SONAME "libicuuc.so." KELO_ICU_NAME(U_ICU_VERSION_MAJOR_NUM)

KELO_DLOPEN_NOTE(k_icu_note) = dlopen_note(
    R"([{"feature":"case-mapping","description":"Unicode case mapping of texts beyond ASCII",)"
    R"("priority":"recommended","soname":[")" KELO_ICU_SONAME R"("]}])");

// The slot's own type decides the cast; on failure the slot stays untouched and `missing` names
// the symbol.
template <typename Function>
bool bind(void* handle, const char* name, Function& slot, std::string& missing) {
    void* symbol = ::dlsym(handle, name);
    if (!symbol) {
        missing = name;
        return false;
    }
    slot = reinterpret_cast<Function>(symbol);
    return true;
}

} // namespace

const char* const k_icu_soname = KELO_ICU_SONAME;

Result<IcuLibrary> load_icu_library(const char* soname) {
    // RTLD_NOW makes unresolved symbols fail here, not at a later call; RTLD_LOCAL keeps ICU's
    // names from libraries loaded afterwards.
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        return make_error(reason ? reason : soname);
    }
    IcuLibrary library{};
    std::string missing;
    // Stops at the first symbol not found. Success leaves the handle open, since the pointers lead
    // into the library.
    if (bind(handle, KELO_ICU_NAME(u_strFromUTF8), library.from_utf8, missing) &&
        bind(handle, KELO_ICU_NAME(u_strToUTF8), library.to_utf8, missing) &&
        bind(handle, KELO_ICU_NAME(u_strToLower), library.to_lower, missing) &&
        bind(handle, KELO_ICU_NAME(u_strToUpper), library.to_upper, missing))
        return library;
    ::dlclose(handle);
    return make_error(fill_slots(icu_library_texts::lacks, {soname, missing}));
}

std::string icu_missing_line(const Error& error) {
    return fill_slots(icu_library_texts::missing, {error.text}) + "\n";
}

const IcuLibrary* icu_library() {
    static std::once_flag once;
    static IcuLibrary library{};
    static bool loaded = false;
    // Threads arriving during the load wait for it, so both statics are settled when read below
    // without a lock.
    std::call_once(once, [] {
        Result<IcuLibrary> result = load_icu_library(k_icu_soname);
        loaded = result.ok();
        if (loaded) {
            library = result.value();
            return;
        }
        const std::string line = icu_missing_line(result.error());
        // Best effort: a closed standard error loses the line, nothing else.
        (void)!::write(STDERR_FILENO, line.data(), line.size());
    });
    return loaded ? &library : nullptr;
}

} // namespace kelo
