// The media tool `play_media`: finds a real video for a request on Bilibili
// (the default) or YouTube, opens it (in the previous video's tab where it
// can), walks the last search's results for "next", and hands pause, resume
// and stop to the browser control.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "platform/applescript.h"
#include "platform/cancel_token.h"
#include "platform/desktop.h"
#include "tools/tool_context.h"
#include "tool_impls/media_search.h"

namespace kelo {

// What the request asks for: "play", "next", "pause", "resume" or "stop".
// A valid `action` argument decides; else the words of the trimmed query.
std::string media_action(const Json& args, std::string_view query);

struct MediaPlayerOptions {
    MediaSearchOptions search{};
    // How the browsers are asked what they show and made to play.
    AppleScriptRunner run_script = run_osascript;
    // The longest the desktop's opener of a page may take.
    std::chrono::milliseconds open_limit = k_open_time_limit;
};

// The playlist and the last opened video behind one lock. The program keeps
// one (process_media_player); tests make their own.
class MediaPlayer {
public:
    explicit MediaPlayer(MediaPlayerOptions options = {}) : m_options(std::move(options)) {}
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    // One play_media call: the reply text, never an error. Calls from several
    // threads are serialised up to the choice of the video (the search
    // included); opening it, checking the browser and controlling it run
    // unlocked. A search stopped by `cancel` opens nothing, and raising it
    // stops a page opener still running.
    std::string play(const Json& args, const CancelToken* cancel = nullptr);

private:
    struct State {
        // The text of the last search that found results, and those results.
        std::string last_query;
        std::vector<std::string> results;
        size_t current_index = 0;
        // The video opened last and its platform ("" before the first).
        std::string last_id;
        std::string last_platform;
    };

    MediaPlayerOptions m_options;
    std::mutex m_mutex;
    State m_state;
};

// The program's one player.
MediaPlayer& process_media_player();

std::string run_play_media(const Json& args, const ToolCallContext& context);

} // namespace kelo
