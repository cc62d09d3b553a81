/*
 * Asks libcurl's date parser about a text, after taking off at most one leading sign.
 */
#include "platform/curl_date.h"

#include <string>

#include "platform/curl_library.h"

namespace kelo {

bool curl_reads_as_date(std::string_view value) {
    if (value.starts_with('+') || value.starts_with('-') || value.starts_with('=')) value.remove_prefix(1);
    const Result<CurlLibrary>& library = curl_library();
    // The parser takes a C string and would judge only what precedes a NUL.
    if (!library || value.find('\0') != std::string_view::npos) return false;
    const std::string text(value);
    return library->getdate(text.c_str(), nullptr) != -1;
}

} // namespace kelo
