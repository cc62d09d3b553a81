// The web observation tools: they check and prepare a call's arguments, run
// their embedded program through the observation runner and wrap what it
// printed in one coded result ("<tool>_result:…" ending "verified.ok=true",
// or "<tool>_failed:…"); and the DOM observation tool, which has no browser
// to observe with and says so.
#pragma once

#include <string>

#include "build_settings.h"
#include "common/json.h"
#include "platform/cancel_token.h"

namespace kelo {

// Where the programs go: scheme and host of each site, no trailing "/".
struct ObserveSites {
    std::string duckduckgo_root = build::k_duckduckgo_root;
    std::string bing_root = build::k_bing_root;
    std::string xiaohongshu_root = build::k_xiaohongshu_root;
    std::string bilibili_api_root = build::k_bilibili_api_root;
    std::string bilibili_search_root = build::k_bilibili_search_root;
    std::string github_api_root = build::k_github_api_root;
    std::string github_web_root = build::k_github_web_root;
};

// Each program runs until its own limit (40, 25 and 30 s) or until `cancel`,
// the calling turn's token, is raised.
// `url`, `query`, `mode` ("search", "read" or "open"), `limit` (1–15, 8).
std::string browser_observe(const Json& args, const ObserveSites& sites = {}, const CancelToken* cancel = nullptr);
// `platform` ("xiaohongshu" or "bilibili"), `query`, `timeframe`, `limit` (1–20, 10).
std::string platform_trends(const Json& args, const ObserveSites& sites = {}, const CancelToken* cancel = nullptr);
// `query`, `topic` (default "general"), `limit` (1–15, 8).
std::string github_repo_search(const Json& args, const ObserveSites& sites = {}, const CancelToken* cancel = nullptr);
// The same failure record for every call.
std::string browser_dom_observe(const Json& args);

} // namespace kelo
