/*
 * Loads libcurl at run time and gathers its functions in a table of pointers, so the program
 * starts even where the library is absent. load_curl_library opens a library and fills the table,
 * or fails as a whole; curl_library holds the one started copy that the process shares.
 */
#include "platform/curl_library.h"

#include <dlfcn.h>

#include <string>

#include "common/dlopen_note.h"

namespace kelo {

namespace {

// libcurl's C ABI, kept across its releases.
#define KELO_CURL_SONAME "libcurl.so.4"

// The soname is a macro because adjacent string literals join at compile time: the note and the
// dlopen call thus name the same library.
KELO_DLOPEN_NOTE(k_curl_note) = dlopen_note(
    R"([{"feature":"http","description":"HTTP requests to the model providers and the web",)"
    R"("priority":"required","soname":[")" KELO_CURL_SONAME R"("]}])");

// Function is deduced from the slot, so the symbol is cast to the type the table declares. Nothing
// checks that type against the library.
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

Result<CurlLibrary> load_and_start() {
    Result<CurlLibrary> library = load_curl_library(KELO_CURL_SONAME);
    // Started here, within the one-time load, so that global_init runs once and before anyone gets
    // the table.
    if (library && library->global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return make_error("http: libcurl could not start");
    return library;
}

} // namespace

Result<CurlLibrary> load_curl_library(const char* soname) {
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a request; RTLD_LOCAL
    // keeps libcurl's names out of the lookup of other libraries.
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        return make_error(std::string("http: cannot load libcurl: ") + (reason ? reason : "unknown error"));
    }
    CurlLibrary library{};
    std::string missing;
    // The chain stops at the first name not found, which is the one the error reports. On success
    // the handle is never closed, so the pointers stay valid for the life of the process.
    if (bind(handle, "curl_global_init", library.global_init, missing) &&
        bind(handle, "curl_easy_init", library.easy_init, missing) &&
        bind(handle, "curl_easy_cleanup", library.easy_cleanup, missing) &&
        bind(handle, "curl_easy_setopt", library.easy_setopt, missing) &&
        bind(handle, "curl_easy_getinfo", library.easy_getinfo, missing) &&
        bind(handle, "curl_easy_strerror", library.easy_strerror, missing) &&
        bind(handle, "curl_multi_init", library.multi_init, missing) &&
        bind(handle, "curl_multi_cleanup", library.multi_cleanup, missing) &&
        bind(handle, "curl_multi_add_handle", library.multi_add_handle, missing) &&
        bind(handle, "curl_multi_remove_handle", library.multi_remove_handle, missing) &&
        bind(handle, "curl_multi_perform", library.multi_perform, missing) &&
        bind(handle, "curl_multi_poll", library.multi_poll, missing) &&
        bind(handle, "curl_multi_info_read", library.multi_info_read, missing) &&
        bind(handle, "curl_multi_strerror", library.multi_strerror, missing) &&
        bind(handle, "curl_slist_append", library.slist_append, missing) &&
        bind(handle, "curl_slist_free_all", library.slist_free_all, missing) &&
        bind(handle, "curl_getdate", library.getdate, missing))
        return library;
    ::dlclose(handle);
    return make_error("http: libcurl lacks " + missing);
}

const Result<CurlLibrary>& curl_library() {
    // Thread-safe once: the first request of any thread loads it.
    static const Result<CurlLibrary> library = load_and_start();
    return library;
}

} // namespace kelo
