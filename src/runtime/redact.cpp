#include "runtime/redact.h"

#include <array>
#include <string_view>

#include "config/provider_secrets.h"
#include "common/text.h"
#include "platform/paths.h"

namespace kelo {

namespace {

constexpr std::string_view k_secret_marker = "[REDACTED]";
constexpr std::string_view k_path_marker = "[REDACTED_PATH]";
constexpr std::string_view k_cut_marker = "...(truncated)";
constexpr std::string_view k_home_marker = "~";
constexpr size_t k_text_limit = 500;
constexpr size_t k_min_provider_key_length = 8;
constexpr size_t k_min_bearer_token_length = 8;

constexpr std::array<std::string_view, 4> k_secret_key_words = {"key", "token", "secret", "password"};

constexpr std::array<std::string_view, 5> k_secret_path_fragments = {
    "/.ssh", "/.gnupg", "/.aws", "/.openclaw", "/Library/Keychains",
};

constexpr std::array<std::string_view, 6> k_secret_text_patterns = {
    "sk-",      // OpenAI-style API keys
    "sk_live_", // Stripe live secret keys
    "sk-proj-", // OpenAI project keys
    "DEEPSEEK_API_KEY=",
    "DASHSCOPE_API_KEY=",
    "ARK_API_KEY=",
};

bool is_ascii_alphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_token68_char(char c) {
    return is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' ||
           c == '=';
}

// "Bearer <token>" as in an Authorization header or a curl command line; a
// short word after "bearer" (ordinary prose) does not count.
bool holds_bearer_token(std::string_view text) {
    constexpr std::string_view scheme = "bearer";
    size_t from = 0;
    while (true) {
        const size_t found = ascii_ifind(text, scheme, from);
        if (found == std::string_view::npos) return false;
        from = found + 1;
        if (found > 0 && is_ascii_alphanumeric(text[found - 1])) continue;
        size_t position = found + scheme.size();
        const size_t blanks_start = position;
        while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
        if (position == blanks_start) continue;
        size_t token_length = 0;
        while (position + token_length < text.size() && is_token68_char(text[position + token_length])) {
            ++token_length;
        }
        if (token_length >= k_min_bearer_token_length) return true;
    }
}

bool holds_secret_text(std::string_view original, std::string_view replaced, const RedactionSecrets& secrets) {
    for (std::string_view pattern : k_secret_text_patterns) {
        if (contains(replaced, pattern)) return true;
    }
    // A key is looked for in the text as given, where the home replacement
    // cannot break an occurrence apart, and as written, where the "~" it
    // puts in can complete one.
    for (const std::string& key : secrets.provider_keys) {
        if (key.size() >= k_min_provider_key_length && (contains(original, key) || contains(replaced, key))) return true;
    }
    return holds_bearer_token(original);
}

// Bytes that go on in a file name: a home folder next to one is part of
// another name ("/home/al" in "/home/alice" or in "/srv/home/al").
bool continues_name(char c) {
    return static_cast<unsigned char>(c) >= 0x80 || is_ascii_alphanumeric(c) || c == '.' || c == '_' || c == '-' ||
           c == '~' || c == '+' || c == '@' || c == '%';
}

bool home_starts_at(std::string_view text, size_t at) {
    if (at == 0) return true;
    const char before = text[at - 1];
    // "file://" + "/home/al/…" names a file of the home folder too.
    if (before == '/') return text.substr(0, at).ends_with("file://");
    return !continues_name(before);
}

bool home_ends_at(std::string_view text, size_t end) {
    return end == text.size() || text[end] == '/' || !continues_name(text[end]);
}

// Every whole mention of the home folder (see home_to_mask) becomes "~".
std::string mask_home_folder(const std::string& text, std::string_view home) {
    if (home.empty()) return text;
    std::string out;
    size_t copied = 0;
    size_t from = 0;
    while (true) {
        const size_t found = text.find(home, from);
        if (found == std::string::npos) break;
        const size_t end = found + home.size();
        if (!home_starts_at(text, found) || !home_ends_at(text, end)) {
            from = found + 1;
            continue;
        }
        out.append(text, copied, found - copied);
        out.append(k_home_marker);
        copied = from = end;
    }
    if (copied == 0) return text;
    out.append(text, copied);
    return out;
}

std::string redact_text(const std::string& text, const RedactionSecrets& secrets) {
    const std::string replaced = mask_home_folder(text, secrets.home);
    for (std::string_view fragment : k_secret_path_fragments) {
        if (contains(replaced, fragment)) return std::string(k_path_marker);
    }
    if (holds_secret_text(text, replaced, secrets)) return std::string(k_secret_marker);
    return clip_chars(replaced, k_text_limit, k_cut_marker);
}

bool is_secret_key(const std::string& key) {
    const std::string lowered = to_lower(key);
    for (std::string_view word : k_secret_key_words) {
        if (contains(lowered, word)) return true;
    }
    return false;
}

Json redact_value(const Json& value, const RedactionSecrets& secrets) {
    if (value.is_string()) return redact_text(value.get_ref<const std::string&>(), secrets);
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& element : value) out.push_back(redact_value(element, secrets));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, member] : value.items()) {
            out[key] = is_secret_key(key) ? Json(k_secret_marker) : redact_value(member, secrets);
        }
        return out;
    }
    return value;
}

} // namespace

std::string home_to_mask(std::string_view home) {
    if (!is_valid_utf8(home) || !home.starts_with('/')) return "";
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    // The root is in every path and every address: masking it turned
    // "https://example.com/a" into "https:~~example.com~a".
    if (home == "/") return "";
    return std::string(home);
}

RedactionSecrets redaction_secrets_from_environment() {
    RedactionSecrets secrets;
    if (std::optional<std::string> home = env_value("HOME")) secrets.home = home_to_mask(*home);
    secrets.provider_keys = configured_provider_keys();
    return secrets;
}

Json redact_json(const Json& value) { return redact_json(value, redaction_secrets_from_environment()); }

Json redact_json(const Json& value, const RedactionSecrets& secrets) {
    std::string home = home_to_mask(secrets.home);
    if (home == secrets.home) return redact_value(value, secrets);
    RedactionSecrets checked = secrets;
    checked.home = std::move(home);
    return redact_value(value, checked);
}

} // namespace kelo
