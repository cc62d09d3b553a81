/*
 * Holds the word lists, replies and browser scripts as constants that live as long as the program.
 * The scripts' slots are filled by position, so their order is a contract with the calls in
 * media_browser.cpp. The answers written inside the scripts and the answer_ constants have to
 * match too, because media_control sorts a browser's output by searching it for them.
 */
#include "tool_impls/media_texts.h"

namespace kelo::media_texts {

// The array sizes are repeated in the header. A size larger than its list would still compile and
// fill up with empty words, and an empty word is found in every text.
const std::array<std::string_view, 6> resume_words = {"继续播放", "恢复播放", "接着放", "接着播放", "重新播放", "resume"};
const std::array<std::string_view, 7> next_words = {"换一首", "下一首", "下一个", "换一个", "再来一首", "再来一个", "切歌"};
const std::array<std::string_view, 8> pause_words = {"停一下", "暂停", "暂停音乐", "暂停播放", "先停", "先别放", "别放了", "pause"};
const std::array<std::string_view, 9> stop_words = {"停止", "停止播放", "关掉音乐", "关掉播放", "关闭音乐", "停掉", "别播了", "结束播放", "stop"};
// The seven next_words in another order, plus the bare "换".
const std::array<std::string_view, 8> switch_phrases = {"换", "切歌", "换一首", "下一首", "下一个", "换一个", "再来一首", "再来一个"};
const std::string_view next_exact = "换";
const std::array<std::string_view, 2> resume_exact = {"继续", "接着"};

const std::string_view nothing_to_play = "放什么?";
const std::string_view search_page_opened = "搜好了,点第一个就行";
const std::string_view play_page_verified = "已验证浏览器播放页";
const std::string_view play_page_not_seen = "未读到目标播放页";
const std::string_view browser_unreadable = "未读到浏览器状态";
const std::string_view switched_reply = "换好了 ▶({};url:{})";
const std::string_view played_reply = "放上了 ▶({};url:{})";

const std::string_view curl_user_agent = "Mozilla/5.0 (Macintosh)";
// Text because it is a curl argument. It has to stay below the 20 seconds of curl_time_limit for
// curl to end first.
const std::string_view curl_max_time = "15";

// The active tab is set by number, counted from 1, so k starts again in each window and rises
// before the test. The first match returns at once.
const std::string_view tab_reuse_script = "tell application \"{}\"\nrepeat with w in windows\nset k to 0\nrepeat with t in tabs of w\nset k to k + 1\nif (URL of t) contains \"{}\" then\nset URL of t to \"{}\"\nset active tab index of w to k\nset index of w to 1\nactivate\nreturn \"ok\"\nend if\nend repeat\nend repeat\nend tell\nreturn \"no\"";
// Safari takes the tab itself, so no counter is needed, and its name is fixed, which leaves two
// slots.
const std::string_view safari_tab_reuse_script = "tell application \"Safari\"\nrepeat with w in windows\nrepeat with t in tabs of w\nif (URL of t) contains \"{}\" then\nset URL of t to \"{}\"\nset current tab of w to t\nset index of w to 1\nactivate\nreturn \"ok\"\nend if\nend repeat\nend repeat\nend tell\nreturn \"no\"";
const std::string_view tab_reused = "ok";

// The action lands between these quotes unescaped, so it must be a plain word.
const std::string_view control_js_head = "(function(){\n  const action=\"";
// Takes the first element that is playing, else the first on the page, which is what "resume"
// finds when all are paused. A refused play() is swallowed, and the answer is built without
// waiting for it.
const std::string_view control_js_tail = "\";\n  const list=Array.from(document.querySelectorAll(\"video,audio\"));\n  const media=list.find(x=>!x.paused)||list[0];\n  if(!media) return \"media_control:no_media\";\n  if(action===\"pause\") media.pause();\n  if(action===\"resume\") { const p=media.play(); if(p&&p.catch) p.catch(()=>{}); }\n  if(action===\"stop\") { media.pause(); try{ media.currentTime=0; }catch(e){} }\n  return \"media_control:ok:\"+action+\":\"+(media.paused?\"paused\":\"playing\");\n})()";
// The empty-id test keeps the front tab; without it, "contains" would match every URL. The loop
// does not stop at a match, so the last matching tab wins, and with no match the front tab stays.
const std::string_view control_script = "tell application \"{}\"\nif (count of windows) = 0 then return \"media_control:no_browser\"\nset theTab to active tab of front window\nif \"{}\" is not \"\" then\nrepeat with w in windows\nrepeat with t in tabs of w\nif (URL of t) contains \"{}\" then set theTab to t\nend repeat\nend repeat\nend if\nreturn execute theTab javascript \"{}\"\nend tell";
const std::string_view safari_control_script = "tell application \"Safari\"\nif (count of windows) = 0 then return \"media_control:no_browser\"\nset theTab to current tab of front window\nif \"{}\" is not \"\" then\nrepeat with w in windows\nrepeat with t in tabs of w\nif (URL of t) contains \"{}\" then set theTab to t\nend repeat\nend repeat\nend if\nreturn do JavaScript \"{}\" in theTab\nend tell";
const std::string_view answer_marker = "media_control:";
const std::string_view answer_ok = "media_control:ok";
const std::string_view answer_no_media = "no_media";
const std::string_view answer_no_browser = "no_browser";
// Passes through the same checks as a script's answer, so it must contain answer_no_browser and
// not answer_ok.
const std::string_view no_browser_answer = "media_control:no_browser";
const std::string_view stopped_reply = "停止了(已暂停并归零当前媒体)";
const std::string_view paused_reply = "暂停了(已向当前播放标签执行 video/audio.pause)";
const std::string_view resumed_reply = "继续播放了(已向当前播放标签执行 video/audio.play)";
const std::string_view no_media_reply = "没找到正在播放的媒体标签";
const std::string_view no_browser_reply = "没找到正在运行的浏览器";
const std::string_view control_failed_prefix = "控制不了媒体:";

} // namespace kelo::media_texts
