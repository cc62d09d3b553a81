/*
 * Turns a play_media call into an action and carries it out, keeping the last query, result list,
 * position, platform and video id between calls. Pause, resume and stop act on the last id; the
 * other actions either step through the stored results or run a new search, then open the watch
 * page and report what the front tab shows. A mutex guards the shared state and is released before
 * the browser is scripted.
 */
#include "tool_impls/media.h"

#include <algorithm>
#include <utility>

#include "common/text.h"
#include "platform/desktop.h"
#include "tool_impls/browser_tabs.h"
#include "tool_impls/media_browser.h"
#include "tool_impls/media_texts.h"
#include "tool_impls/router_args.h"

namespace kelo {

namespace {

namespace texts = media_texts;

constexpr std::string_view k_actions[] = {"resume", "pause", "play", "next", "stop"};
constexpr std::string_view k_bilibili = "bilibili";
constexpr std::string_view k_youtube = "youtube";
// The answer of a call whose turn was cancelled during its search; nobody reads it.
constexpr std::string_view k_cancelled = "play_media: cancelled";

template <typename List>
bool is_one_of(std::string_view text, const List& list) {
    return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

// Lower-cased with every white-space character removed, also inside.
std::string compacted(std::string_view text) {
    // Works on code points, since white space outside ASCII takes several bytes in UTF-8.
    std::u32string kept;
    for (char32_t c : decode_utf8(to_lower(text)))
        if (!is_white_space(c)) kept += c;
    return encode_utf8(kept);
}

std::string_view tab_words(TabCheck check) {
    switch (check) {
    case TabCheck::Matched: return texts::play_page_verified;
    case TabCheck::NotMatched: return texts::play_page_not_seen;
    case TabCheck::Unreadable: break;
    }
    return texts::browser_unreadable;
}

// An unknown platform argument counts as missing: the last platform used is kept, and bilibili is
// the choice only before anything has played.
std::string chosen_platform(std::string_view argument, std::string_view last_platform) {
    if (argument == k_bilibili || argument == k_youtube) return std::string(argument);
    if (!last_platform.empty()) return std::string(last_platform);
    return std::string(k_bilibili);
}

} // namespace

// A recognised `action` argument wins over the query. Otherwise the first matching test decides,
// so reordering them changes the answer: words holding both a resume and a pause word give
// "resume". The exact forms must equal the whole compacted query, and anything unmatched is
// "play".
std::string media_action(const Json& args, std::string_view query) {
    const std::string action = to_lower(text_argument(args, "action"));
    if (is_one_of(action, k_actions)) return action;
    const std::string words = compacted(trim(query));
    if (words.empty()) return "play";
    if (contains_any(words, texts::resume_words)) return "resume";
    if (contains_any(words, texts::next_words) || words == texts::next_exact) return "next";
    if (contains_any(words, texts::pause_words)) return "pause";
    if (is_one_of(words, texts::resume_exact)) return "resume";
    if (contains_any(words, texts::stop_words)) return "stop";
    return "play";
}

std::string MediaPlayer::play(const Json& args, const CancelToken* cancel) {
    const std::string query = text_argument(args, "query");
    const std::string action = media_action(args, query);
    const std::string platform_argument = to_lower(text_argument(args, "platform"));

    // Taken before the action is looked at, so even a pause waits while another call is searching.
    std::unique_lock lock(m_mutex);
    if (action == "stop" || action == "pause" || action == "resume") {
        const std::string last_id = m_state.last_id;
        lock.unlock();
        return media_control(action, last_id, m_options.run_script);
    }

    // Byte for byte: the same words in other case are a new search.
    const bool switching = action == "next" || query.empty() || is_one_of(query, texts::switch_phrases) ||
                           (!m_state.last_query.empty() && query == m_state.last_query);
    const std::string platform = chosen_platform(platform_argument, m_state.last_platform);
    const OpenOptions open{.time_limit = m_options.open_limit, .cancel = cancel};

    std::string id;
    // Stepping needs stored results from the same platform. Otherwise even a switching call
    // searches: an empty query after "jazz" on bilibili, now with youtube, looks for "jazz" there.
    if (switching && !m_state.results.empty() &&
        (m_state.last_platform.empty() || m_state.last_platform == platform)) {
        // Wraps around: with 3 results, index 2 is followed by 0.
        m_state.current_index = (m_state.current_index + 1) % m_state.results.size();
        id = m_state.results[m_state.current_index];
    } else {
        const std::string text = query.empty() ? m_state.last_query : query;
        if (text.empty()) return std::string(texts::nothing_to_play);
        // Held during the search: a second call waits for this one's results.
        std::vector<std::string> found = search_media(text, platform, m_options.search, cancel);
        // Its turn is gone: nothing is opened in front of the user.
        if (is_cancelled(cancel)) return std::string(k_cancelled);
        // Whether the page opened is ignored, and the stored results stay as they were, so a later
        // "next" still steps through the earlier list.
        if (found.empty()) {
            (void)shell_open(media_search_url(text, platform), open);
            return std::string(texts::search_page_opened);
        }
        // Written only once a search has found something; a cancelled or empty one leaves the
        // previous query and list intact.
        m_state.last_query = text;
        m_state.results = std::move(found);
        m_state.current_index = 0;
        id = m_state.results.front();
    }
    // The old id is taken out as the new one goes in, under the lock, because open_in_browser
    // needs both.
    const std::string previous_id = std::exchange(m_state.last_id, id);
    m_state.last_platform = platform;
    lock.unlock();

    const std::string url = media_watch_url(id, platform);
    open_in_browser(previous_id, id, platform, open, m_options.run_script);
    const std::string_view status = tab_words(check_front_tab_url(id, m_options.run_script));
    // Follows `switching`, not the branch taken: a switching call that had to search still gets
    // the switched reply.
    return fill_slots(switching ? texts::switched_reply : texts::played_reply, {status, url});
}

MediaPlayer& process_media_player() {
    // One player for the whole process, built on the first call; without it "next" would have no
    // earlier results to step through.
    static MediaPlayer player;
    return player;
}

std::string run_play_media(const Json& args, const ToolCallContext& context) {
    return process_media_player().play(args, context.cancel);
}

} // namespace kelo
