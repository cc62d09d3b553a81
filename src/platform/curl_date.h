// Whether the curl program reads a text as a date: its -z (--time-cond)
// takes a date, and anything its date parser refuses names a file whose
// time it then reads. The parser is libcurl's own (curl_getdate), the very
// one the program calls.
#pragma once

#include <string_view>

namespace kelo {

// After curl's own leading '+', '-' or '=' (newer, older, equal). False
// when libcurl cannot be loaded.
bool curl_reads_as_date(std::string_view value);

} // namespace kelo
