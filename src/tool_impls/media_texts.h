// The fixed texts of media playback and control: the word lists that turn a
// request into an action, the replies, and the AppleScript and JavaScript
// sent to the browsers. "{}" marks a slot (fill_slots).
#pragma once

#include <array>
#include <string_view>

namespace kelo::media_texts {

// Words looked for in the compacted query, each list in its order.
extern const std::array<std::string_view, 6> resume_words;
extern const std::array<std::string_view, 7> next_words;
extern const std::array<std::string_view, 8> pause_words;
extern const std::array<std::string_view, 9> stop_words;
// Whole queries that ask for the next result.
extern const std::array<std::string_view, 8> switch_phrases;
// Whole compacted queries that count only when nothing else is said.
extern const std::string_view next_exact;
extern const std::array<std::string_view, 2> resume_exact;

extern const std::string_view nothing_to_play;
extern const std::string_view search_page_opened;
// What the front-tab check saw.
extern const std::string_view play_page_verified;
extern const std::string_view play_page_not_seen;
extern const std::string_view browser_unreadable;
// The status words, then the video page URL.
extern const std::string_view switched_reply;
extern const std::string_view played_reply;

// The search request as a browser would send it.
extern const std::string_view curl_user_agent;
// Seconds curl gives the whole transfer.
extern const std::string_view curl_max_time;

// The browser's name, the previous id, the new URL.
extern const std::string_view tab_reuse_script;
// The previous id, the new URL.
extern const std::string_view safari_tab_reuse_script;
// The only output that means a tab was reused.
extern const std::string_view tab_reused;

// The JavaScript run in the playing tab: head + action word + tail.
extern const std::string_view control_js_head;
extern const std::string_view control_js_tail;
// The browser's name, the escaped id twice, the escaped JavaScript.
extern const std::string_view control_script;
// The escaped id twice, the escaped JavaScript.
extern const std::string_view safari_control_script;

// Parts of the answers the control scripts give.
extern const std::string_view answer_marker;
extern const std::string_view answer_ok;
extern const std::string_view answer_no_media;
extern const std::string_view answer_no_browser;
// The answer when no running browser gave one.
extern const std::string_view no_browser_answer;

extern const std::string_view stopped_reply;
extern const std::string_view paused_reply;
extern const std::string_view resumed_reply;
extern const std::string_view no_media_reply;
extern const std::string_view no_browser_reply;
// Followed by the browser's answer.
extern const std::string_view control_failed_prefix;

} // namespace kelo::media_texts
