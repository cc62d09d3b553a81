// libsimdjson reached through dlopen when the session index is first parsed,
// not mapped by every start. What the index reader uses is inline in
// simdjson's header but for one function, the door to the compiled parsers,
// defined here to hand over to the library's own (with the UTF-8 check that
// goes through it), and two constant tables of
// the bytes that end a scalar, defined here as the library defines them.
// None of it is exported from the program (no shared library linked at
// build time names it), so the library's own calls stay its own.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <simdjson.h>

namespace simdjson {

namespace internal {

namespace {

constexpr bool ends_scalar(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' || c == '[' || c == ']' ||
           c == '{' || c == '}';
}

} // namespace

#define KELO_BYTES_4(f, n) f(n), f(n + 1), f(n + 2), f(n + 3)
#define KELO_BYTES_16(f, n) KELO_BYTES_4(f, n), KELO_BYTES_4(f, n + 4), KELO_BYTES_4(f, n + 8), KELO_BYTES_4(f, n + 12)
#define KELO_BYTES_64(f, n)                                                                                           \
    KELO_BYTES_16(f, n), KELO_BYTES_16(f, n + 16), KELO_BYTES_16(f, n + 32), KELO_BYTES_16(f, n + 48)
#define KELO_BYTES_256(f) KELO_BYTES_64(f, 0), KELO_BYTES_64(f, 64), KELO_BYTES_64(f, 128), KELO_BYTES_64(f, 192)
#define KELO_ENDS(c) ends_scalar(c)
#define KELO_GOES_ON(c) !ends_scalar(c)

const bool structural_or_whitespace[256] = {KELO_BYTES_256(KELO_ENDS)};
const bool structural_or_whitespace_negated[256] = {KELO_BYTES_256(KELO_GOES_ON)};

} // namespace internal

namespace {

using ActiveImplementation = internal::atomic_ptr<const implementation>& (*)();

ActiveImplementation load() {
    // Stays loaded for the life of the process.
    void* handle = ::dlopen("libsimdjson.so." KELO_SIMDJSON_SOVERSION, RTLD_NOW | RTLD_LOCAL);
    void* symbol = handle ? ::dlsym(handle, "_ZN8simdjson25get_active_implementationEv") : nullptr;
    if (!symbol) {
        // No answer can stand in: the reference must name the library's
        // parsers, and taking the index for damaged would rebuild it.
        const char* reason = handle ? "it lacks get_active_implementation" : ::dlerror();
        std::fprintf(stderr, "kelo: cannot load libsimdjson: %s\n", reason ? reason : "unknown error");
        std::abort();
    }
    return reinterpret_cast<ActiveImplementation>(symbol);
}

} // namespace

internal::atomic_ptr<const implementation>& get_active_implementation() {
    static std::once_flag once;
    static ActiveImplementation active = nullptr;
    std::call_once(once, [] { active = load(); });
    return active();
}

// As the library defines it: its parsers' own check.
bool validate_utf8(const char* buf, size_t len) noexcept { return get_active_implementation()->validate_utf8(buf, len); }

} // namespace simdjson
