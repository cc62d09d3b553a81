// Word tests on a prompt or a reply that the task kind classifier, the
// preflights and the turn loop share. Plain substring tests, no word
// boundaries, no file or model access.
#pragma once

#include <string_view>

namespace kelo {

// Asks for facts that change (platform trends, today's prices, news): the
// lower-cased prompt without white space holds a platform word with a time or
// question word, a time word with a market word (or an information word and a
// question word), or a market word with a question word.
bool is_live_web_query(std::string_view prompt);
// The lower-cased reply refuses to look (cannot access, no real-time data).
bool is_refusal_reply(std::string_view reply);
// The lower-cased prompt names GitHub, a repository or open source, and a
// research word.
bool wants_github_research(std::string_view prompt);

} // namespace kelo
