// Finding videos for the media tool: the search page of Bilibili (any
// platform but "youtube") or YouTube fetched with curl and scanned for video
// ids, and the addresses of the search and video pages.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cancel_token.h"

namespace kelo {

// Search results kept and walked by "next".
inline constexpr size_t k_media_result_limit = 12;

struct MediaSearchOptions {
    // curl's own --max-time normally ends it first; this limit is for a curl
    // that hangs anyway, since play_media holds its lock during the search.
    std::chrono::milliseconds curl_time_limit{20000};
};

// The video ids of a search page in the order found, without repeats, at
// most k_media_result_limit: "BV" and 10 ASCII letters or digits on Bilibili,
// the 11-character value of a "videoId" key on YouTube.
std::vector<std::string> scan_video_ids(std::string_view page, std::string_view platform);

// Fetches the platform's search page for the text and scans it. A curl that
// cannot start, runs past the limit or is stopped by `cancel` finds
// nothing; its exit status is not looked at.
std::vector<std::string> search_media(std::string_view text, std::string_view platform,
                                      const MediaSearchOptions& options = {}, const CancelToken* cancel = nullptr);

std::string media_watch_url(std::string_view id, std::string_view platform);
// The text percent-encoded as UTF-8 (only ASCII letters, digits and "-._~"
// stay as they are).
std::string media_search_url(std::string_view text, std::string_view platform);

} // namespace kelo
