// libcurl reached through dlopen on the first request, by its soname (the C
// ABI it keeps across releases); the programs name it in their dlopen note.
// Debian's libcurl drags in about thirty shared libraries; loading them at
// start-up cost a headless run that never speaks HTTP three times its own
// start time.
// Only the HTTP client and curl_date include this.
#pragma once

#include <curl/curl.h>

#include "common/result.h"

namespace kelo {

struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_strerror) multi_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_getdate) getdate;
};

// Opens `soname` (kept open for the life of the process) and binds the
// functions above; the error says what was missing.
Result<CurlLibrary> load_curl_library(const char* soname);

// libcurl loaded from libcurl.so.4 and globally initialised by the first
// call; every call answers what that one did.
const Result<CurlLibrary>& curl_library();

} // namespace kelo
