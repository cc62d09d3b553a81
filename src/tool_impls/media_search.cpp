/*
 * Turns a search text into video ids by letting curl fetch the platform's search page and scanning
 * the raw page text for id patterns, without parsing HTML or JSON. Both scanners run on
 * scan_after, which does the walking, the duplicate check and the limit, while a lambda accepts or
 * refuses what follows the key. The same comparison with "youtube" picks the page, the scanner and
 * the addresses, so these have to agree. Nothing is kept between calls.
 */
#include "tool_impls/media_search.h"

#include <algorithm>

#include "build_settings.h"
#include "common/text.h"
#include "platform/process_run.h"
#include "tool_impls/media_texts.h"

namespace kelo {

namespace {

namespace texts = media_texts;

constexpr std::string_view k_youtube = "youtube";
constexpr std::string_view k_bilibili_prefix = "BV";
constexpr size_t k_bilibili_tail_length = 10;
// Ends with the value's opening quote, so the id starts right behind the key. Only JSON without a
// space after the colon matches.
constexpr std::string_view k_youtube_key = "\"videoId\":\"";
constexpr size_t k_youtube_id_length = 11;

// Plain ranges instead of std::isalnum, which depends on the locale and is undefined for negative
// char values.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_youtube_id_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }

// True for an empty text, so callers check the length as well.
bool every_char(std::string_view text, bool (*test)(char)) { return std::all_of(text.begin(), text.end(), test); }

// Looks at every occurrence of `key`, each search going on right after the
// one found; `id_after` gives the id that follows it, "" when none qualifies.
template <typename IdAfter>
std::vector<std::string> scan_after(std::string_view page, std::string_view key, IdAfter id_after) {
    std::vector<std::string> ids;
    // Going on after the key, not after the candidate, keeps a refused candidate from hiding a
    // real one: in "BV/BV1234567890" the first tail "/BV1234567" fails, and the second "BV" still
    // gives its id. Only accepted ids count towards the limit.
    for (size_t at = page.find(key); at != std::string_view::npos && ids.size() < k_media_result_limit;
         at = page.find(key, at + key.size())) {
        std::string id = id_after(at + key.size());
        if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    }
    return ids;
}

std::vector<std::string> bilibili_ids(std::string_view page) {
    return scan_after(page, k_bilibili_prefix, [page](size_t tail) {
        // Ten ASCII bytes are ten characters; anything beyond ASCII fails.
        const std::string_view rest = page.substr(tail, k_bilibili_tail_length);
        // substr shortens its result at the end of the page instead of failing, so the size test
        // is what refuses a cut-off id.
        if (rest.size() != k_bilibili_tail_length || !every_char(rest, is_ascii_alnum)) return std::string();
        return std::string(k_bilibili_prefix) + std::string(rest);
    });
}

std::vector<std::string> youtube_ids(std::string_view page) {
    return scan_after(page, k_youtube_key, [page](size_t value) {
        const std::string_view id = page.substr(value, k_youtube_id_length);
        const size_t after = value + k_youtube_id_length;
        // The closing quote must follow the eleventh character, so a longer value is refused, not
        // cut. The bounds test has to come before page[after], which checks nothing itself.
        if (id.size() != k_youtube_id_length || !every_char(id, is_youtube_id_char) || after >= page.size() ||
            page[after] != '"')
            return std::string();
        return std::string(id);
    });
}

bool is_unreserved(unsigned char c) { return is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~'; }

std::string percent_encode(std::string_view text) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        // Unsigned, so that the shift below gives 0 to 15; a negative char would index outside
        // k_hex. The two bytes of "é", C3 and A9, become "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte)) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += k_hex[byte >> 4];
            encoded += k_hex[byte & 0x0F];
        }
    }
    return encoded;
}

} // namespace

std::vector<std::string> scan_video_ids(std::string_view page, std::string_view platform) {
    return platform == k_youtube ? youtube_ids(page) : bilibili_ids(page);
}

std::vector<std::string> search_media(std::string_view text, std::string_view platform,
                                      const MediaSearchOptions& options, const CancelToken* cancel) {
    const bool youtube = platform == k_youtube;
    const std::string page =
        youtube ? std::string(build::k_youtube_site) + "/results" : std::string(build::k_bilibili_search_site) + "/all";
    // The text goes in raw: -G moves the pair into the query and --data-urlencode encodes what
    // follows the "=". Text encoded beforehand would be encoded twice.
    const std::string pair = std::string(youtube ? "search_query=" : "keyword=") + std::string(text);
    // The text is one argv element after "name=", so curl neither reads a
    // file for it nor hands it to a shell.
    ProcessOptions run_options{.spawn = {.argv = {"curl", "-s", "-G", page, "--data-urlencode", pair, "-A",
                                                  std::string(texts::curl_user_agent), "--max-time",
                                                  std::string(texts::curl_max_time)}},
                               .stderr_mode = OutputMode::Discard,
                               .time_limit = options.curl_time_limit,
                               .cancel = cancel};
    Result<ProcessResult> run = run_process(run_options);
    // The same empty list stands for a search that ran and found no id, so callers cannot tell the
    // two apart.
    if (!run || run->end != RunEnd::Finished) return {};
    return scan_video_ids(utf8_lossy(run->standard_output), platform);
}

// The id is not encoded, which fits what scan_video_ids returns: letters, digits, "-" and "_".
std::string media_watch_url(std::string_view id, std::string_view platform) {
    if (platform == k_youtube) return std::string(build::k_youtube_site) + "/watch?v=" + std::string(id);
    return std::string(build::k_bilibili_video_site) + "/video/" + std::string(id);
}

std::string media_search_url(std::string_view text, std::string_view platform) {
    if (platform == k_youtube) return std::string(build::k_youtube_site) + "/results?search_query=" + percent_encode(text);
    return std::string(build::k_bilibili_search_site) + "/all?keyword=" + percent_encode(text);
}

} // namespace kelo
