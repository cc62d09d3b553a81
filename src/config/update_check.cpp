/*
 * Decides whether a newer build is published and opens the update site. A check sends one HTTP
 * request, parses the body as JSON and compares the version named there with the one passed in; a
 * failure becomes a record of the same schema, whose error prefix tells the stage that failed.
 * Version texts are split into three numbers and an optional tag, and the tag matters only when
 * the numbers tie. Nothing is kept between calls.
 */
#include "config/update_check.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "config/settings_texts.h"
#include "build_settings.h"
#include "common/text.h"
#include "platform/desktop.h"
#include "platform/http_client.h"

namespace kelo {

namespace {

constexpr std::string_view k_schema = "kelo.update_status.v1";

struct Version {
    std::array<uint64_t, 3> triple{};
    // The text after a "-" that ends the third field, build metadata cut;
    // none for a release.
    std::optional<std::string> pre_release;
};

// "+" and digits only, within 64 bits; anything else counts 0.
uint64_t field_number(std::string_view field) {
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return 0;
    uint64_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return 0;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently.
        // 18446744073709551615 still passes: its last step has value 1844674407370955161 and digit
        // 5, exactly the bound. With a final 6 the bound drops by one and the field counts 0.
        if (value > (UINT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

// "v1.2.3-beta.10+7" gives 1, 2, 3 and the tag "beta.10". Fields that are not there stay 0, so
// "1.2" equals "1.2.0". A "-" before the third field only separates: "1.2-beta" reads as 1, 2, 0
// without a tag.
Version parse_version(std::string_view text) {
    text = trim(text);
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    Version version;
    size_t start = 0;
    for (size_t index = 0; index < 3; ++index) {
        const size_t end = text.find_first_of(".-", start);
        version.triple[index] = field_number(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return version;
        if (index == 2 && text[end] == '-') {
            std::string_view tag = text.substr(end + 1);
            tag = tag.substr(0, tag.find('+'));
            // An empty tag, as in "1.2.3-", leaves the version a release.
            if (!tag.empty()) version.pre_release = std::string(tag);
        }
        start = end + 1;
    }
    return version;
}

bool is_numeric(std::string_view identifier) {
    if (identifier.empty()) return false;
    for (const char c : identifier) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Brings the result of a text comparison, which may have any size, down to -1, 0 or 1.
int sign(int value) { return (value > 0) - (value < 0); }

// Numeric identifiers by value (any length), below every alphanumeric one,
// which compare byte by byte.
int compare_identifiers(std::string_view left, std::string_view right) {
    const bool left_numeric = is_numeric(left);
    const bool right_numeric = is_numeric(right);
    if (left_numeric && right_numeric) {
        // Without leading zeros the longer number is the larger one, and equal lengths compare
        // correctly as text, so no conversion can overflow: "9" is below "10" by length. For all
        // zeros the search returns npos, and min cuts that to the size, leaving an empty text that
        // equals any other zero.
        left.remove_prefix(std::min(left.find_first_not_of('0'), left.size()));
        right.remove_prefix(std::min(right.find_first_not_of('0'), right.size()));
        if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
        return sign(left.compare(right));
    }
    if (left_numeric != right_numeric) return left_numeric ? -1 : 1;
    return sign(left.compare(right));
}

int compare_pre_releases(const std::string& left, const std::string& right) {
    const std::vector<std::string> left_parts = split(left, '.');
    const std::vector<std::string> right_parts = split(right, '.');
    for (size_t i = 0; i < left_parts.size() && i < right_parts.size(); ++i) {
        if (const int order = compare_identifiers(left_parts[i], right_parts[i]); order != 0) return order;
    }
    // Equal up to the shorter one's end, so the tag with more parts is newer: "beta" comes before
    // "beta.1".
    if (left_parts.size() == right_parts.size()) return 0;
    return left_parts.size() < right_parts.size() ? -1 : 1;
}

// The latest version repeats the current one, so a reader that compares the two sees no update.
// The channel, target, date and notes of a successful answer are absent here.
Json failure(std::string_view site_root, std::string_view current_version, std::string error) {
    return Json{
        {"schema", k_schema},
        {"ok", false},
        {"has_update", false},
        {"current_version", current_version},
        {"latest_version", current_version},
        {"download_url", default_download_url(site_root)},
        {"manifest_url", update_manifest_url(site_root)},
        {"error", std::move(error)},
    };
}

} // namespace

int compare_versions(std::string_view left, std::string_view right) {
    const Version a = parse_version(left);
    const Version b = parse_version(right);
    for (size_t i = 0; i < 3; ++i) {
        if (a.triple[i] != b.triple[i]) return a.triple[i] < b.triple[i] ? -1 : 1;
    }
    if (a.pre_release && b.pre_release) return compare_pre_releases(*a.pre_release, *b.pre_release);
    // With equal numbers a tag means older: "1.0.0-beta.2" against "1.0.0" gives -1.
    if (a.pre_release) return -1;
    if (b.pre_release) return 1;
    return 0;
}

std::string update_manifest_url(std::string_view site_root) {
    return std::string(site_root) + "/releases/latest-windows.json";
}

std::string default_download_url(std::string_view site_root) {
    return std::string(site_root) + "/downloads/Kelo-windows-x64-latest-test.zip";
}

Json check_update(std::string_view site_root, std::string_view current_version, const UpdateCheckLimits& limits) {
    HttpRequest request;
    request.url = update_manifest_url(site_root);
    request.connect_timeout = limits.connect;
    request.total_timeout = limits.total;
    const Result<HttpResponse, HttpFailure> sent = http_send(request);
    if (!sent) {
        // A head that arrived before the failure: the body broke off, or an
        // error status whose body nobody needs.
        const HttpFailure& broken = sent.error();
        std::string error = "send:" + broken.text;
        // The status tells how far the exchange got. 0 keeps the "send:" text; 200 with a broken
        // body becomes "json:", the same prefix as an unparsable answer; 500 becomes "http:", as
        // it would with a complete body.
        if (broken.status >= 200 && broken.status < 300) {
            error = "json:" + broken.text;
        } else if (broken.status != 0) {
            error = "http:" + http_status_text(broken.status);
        }
        return failure(site_root, current_version, std::move(error));
    }
    const HttpResponse& response = sent.value();
    if (!response.is_success()) return failure(site_root, current_version, "http:" + http_status_text(response.status));

    // A hostile answer nested deeply must not crash us: the limited parser.
    Result<Json> parsed = parse_json(response.body);
    if (!parsed) return failure(site_root, current_version, "json:" + std::string(json_error_detail(parsed.error())));
    const Json& manifest = parsed.value();
    // A manifest without a usable version falls back to the current one, which compares equal and
    // so reports no update while ok stays true.
    const std::string latest = text_or(manifest, "version", current_version);
    return Json{
        {"schema", k_schema},
        {"ok", true},
        {"has_update", compare_versions(latest, current_version) > 0},
        {"current_version", current_version},
        {"latest_version", latest},
        {"channel", text_or(manifest, "channel", "beta")},
        {"target", text_or(manifest, "target", "windows-x64-portable")},
        {"pub_date", text_or(manifest, "pub_date", "")},
        {"notes", text_or(manifest, "notes", "")},
        {"download_url", text_or(manifest, "download_url", default_download_url(site_root))},
        {"manifest_url", update_manifest_url(site_root)},
    };
}

Json check_update() { return check_update(build::k_update_site_root, build::k_version); }

Result<void> open_update_url(std::optional<std::string_view> url) {
    // The root itself needs its own equality test, since nothing follows it. A longer address must
    // continue with "/" right after the root: root + "/a" passes, root + "a" does not, although
    // both start with the root.
    const std::string_view root = build::k_update_site_root;
    const std::string_view target = url.value_or(root);
    // Byte for byte: another scheme, port, host or a look-alike host is refused.
    const bool allowed = target == root || (target.starts_with(root) && target.substr(root.size()).starts_with('/'));
    if (!allowed) return make_error(std::string(settings_texts::update_url_refused));
    const Result<int> opened = shell_open(target);
    if (!opened) return make_error(std::string(settings_texts::update_open_failed) + opened.error().text);
    return Result<void>::success();
}

} // namespace kelo
