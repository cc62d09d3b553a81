// The guardian: a chat model asked, as a security approver, whether a
// command the rules could not decide may run. The configured providers are
// tried one after another until one answers with a JSON verdict; every try
// is recorded. The KELO_GUARDIAN_MOCK_* variables stand in for the providers
// and the verdict (they are how the guardian is tested).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kelo {

// A usable provider is enabled, has a key configured and an `api_key` of
// more than 3 bytes once trimmed. The chain holds each usable provider with
// a non-empty id once: the active one, then deepseek, qwen and ark, then
// the rest in list order.
std::vector<Json> guardian_chain(const std::vector<Json>& providers);

// "root=<workspace root>, markers=<those of package.json, Cargo.toml,
// src-tauri/Cargo.toml, .git that exist there, joined by ",">".
std::string workspace_summary(const std::string& root);

// The request body for one provider (keys in byte order).
Json guardian_request_body(const Json& provider, std::string_view canonical_command, std::string_view context,
                           std::string_view summary);

// The verdict in a chat-completions reply: the first choice's content,
// without fences, parsed as JSON. The error is the attempt's reason.
Result<Json> parse_guardian_reply(std::string_view body);

// One POST to a provider; the verdict or the attempt's reason.
Result<Json> guardian_request(const std::string& chat_url, const std::string& api_key, const Json& body,
                              uint64_t connect_limit_ms, uint64_t request_limit_ms);

// An attempt's entry in the chain failure text: "<provider_id>:<reason>".
std::string attempt_summary(const Json& attempt);

// Blocks until the chain ends. The success object {attempts, elapsed_ms,
// model, provider, provider_id, review}, or the failure {attempts,
// elapsed_ms, reason} ({attempts [], reason} when no provider is usable).
Json guardian_review(std::string_view canonical_command, std::string_view context);

} // namespace kelo
