#include "platform/curl_library.h"

#include <dlfcn.h>

#include <mutex>

#include "common/dlopen_note.h"

namespace kelo {

namespace {

KELO_DLOPEN_NOTE(k_curl_note) = dlopen_note(
    R"([{"feature":"http","description":"HTTP requests to the model providers and the web",)"
    R"("priority":"required","soname":["libcurl.so.4"]}])");

template <typename Function>
bool bind(void* handle, const char* name, Function& slot, std::string& error) {
    void* symbol = ::dlsym(handle, name);
    if (!symbol) {
        error = std::string("http: libcurl lacks ") + name;
        return false;
    }
    slot = reinterpret_cast<Function>(symbol);
    return true;
}

std::string load(CurlLibrary& library) {
    // The library's soname: the C ABI it keeps across its releases.
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        return std::string("http: cannot load libcurl: ") + (reason ? reason : "unknown error");
    }
    std::string error;
    const bool bound = bind(handle, "curl_global_init", library.global_init, error) &&
                       bind(handle, "curl_easy_init", library.easy_init, error) &&
                       bind(handle, "curl_easy_cleanup", library.easy_cleanup, error) &&
                       bind(handle, "curl_easy_setopt", library.easy_setopt, error) &&
                       bind(handle, "curl_easy_getinfo", library.easy_getinfo, error) &&
                       bind(handle, "curl_easy_strerror", library.easy_strerror, error) &&
                       bind(handle, "curl_multi_init", library.multi_init, error) &&
                       bind(handle, "curl_multi_cleanup", library.multi_cleanup, error) &&
                       bind(handle, "curl_multi_add_handle", library.multi_add_handle, error) &&
                       bind(handle, "curl_multi_remove_handle", library.multi_remove_handle, error) &&
                       bind(handle, "curl_multi_perform", library.multi_perform, error) &&
                       bind(handle, "curl_multi_poll", library.multi_poll, error) &&
                       bind(handle, "curl_multi_info_read", library.multi_info_read, error) &&
                       bind(handle, "curl_multi_strerror", library.multi_strerror, error) &&
                       bind(handle, "curl_slist_append", library.slist_append, error) &&
                       bind(handle, "curl_slist_free_all", library.slist_free_all, error) &&
                       bind(handle, "curl_getdate", library.getdate, error);
    if (!bound) return error;
    if (library.global_init(CURL_GLOBAL_ALL) != CURLE_OK) return "http: libcurl could not start";
    // The library stays loaded for the life of the process.
    return "";
}

} // namespace

const CurlLibrary* curl_library(std::string* error) {
    static std::once_flag once;
    static CurlLibrary library{};
    static std::string load_error;
    std::call_once(once, [] { load_error = load(library); });
    if (!load_error.empty()) {
        if (error) *error = load_error;
        return nullptr;
    }
    return &library;
}

} // namespace kelo
