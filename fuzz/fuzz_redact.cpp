// Redaction of parsed values. Input: the home folder on the first line, two
// provider keys on the next two, a JSON value after them. The redacted copy
// has the value's shape (same kinds, lengths and member names; numbers,
// booleans and nulls unchanged; a secret-named member masked whole) and no
// text of it holds a configured key.
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "runtime/redact.h"
#include "support/fuzz_support.h"

using namespace kelo;
using kelo::fuzz::check;

namespace {

// A member whose name speaks of a secret is masked whole.
bool is_secret_name(const std::string& key) {
    const std::string lowered = to_lower(key);
    for (std::string_view word : {"key", "token", "secret", "password"})
        if (lowered.find(word) != std::string::npos) return true;
    return false;
}

bool same_shape(const Json& original, const Json& redacted) {
    if (original.is_string()) return redacted.is_string();
    if (original.type() != redacted.type()) return false;
    if (original.is_array()) {
        if (original.size() != redacted.size()) return false;
        for (size_t i = 0; i < original.size(); ++i)
            if (!same_shape(original[i], redacted[i])) return false;
        return true;
    }
    if (original.is_object()) {
        if (original.size() != redacted.size()) return false;
        for (const auto& [key, member] : original.items()) {
            const Json* other = find_member(redacted, key);
            if (!other) return false;
            if (is_secret_name(key) && *other == "[REDACTED]") continue;
            if (!same_shape(member, *other)) return false;
        }
        return true;
    }
    return original == redacted;
}

// Only texts (not member names, which are the shape) are checked for keys.
void check_values(const Json& value, const RedactionSecrets& secrets, const std::string& printed) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        for (const std::string& key : secrets.provider_keys)
            check(key.size() < 8 || text.find(key) == std::string::npos, "no text holds a configured key", printed);
    } else if (value.is_array() || value.is_object()) {
        for (const Json& member : value) check_values(member, secrets, printed);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    std::vector<std::string_view> lines = fuzz::input_lines(input);
    if (lines.size() < 4) return 0;
    RedactionSecrets secrets{.home = std::string(lines[0]),
                             .provider_keys = {std::string(lines[1]), std::string(lines[2])}};
    size_t offset = 0;
    for (int i = 0; i < 3; ++i) offset = input.find('\n', offset) + 1;
    Result<Json> value = parse_json(input.substr(offset));
    if (!value) return 0;

    const Json redacted = redact_json(*value, secrets);
    const std::string printed = to_compact(redacted);
    check(same_shape(*value, redacted), "redaction keeps the value's shape", printed);
    check_values(redacted, secrets, printed);
    // Redacting again changes nothing that would bring a key back.
    check_values(redact_json(redacted, secrets), secrets, printed);
    // The root is no home folder to mask: it is in every path and address.
    RedactionSecrets root = secrets;
    root.home = "/";
    RedactionSecrets none = secrets;
    none.home.clear();
    check(redact_json(*value, root) == redact_json(*value, none), "a root home masks nothing", printed);
    return 0;
}
