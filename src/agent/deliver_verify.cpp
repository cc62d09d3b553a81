/*
 * Decides whether the engine's reply counts as a finished delivery and words the result for the
 * user. verify_delivery derives the freshness duty and the formats from the goal itself, looks at
 * the named path on disk, and lets the first failed check decide: freshness, then a missing
 * artifact, then a wrong format. No state is kept between calls, so a verdict describes the files
 * as they were at that moment. Its status also controls auto_open_artifact, which opens nothing
 * unless the status is "completed".
 */
#include "agent/deliver_verify.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <system_error>

#include "agent/deliver_freshness.h"
#include "agent/deliver_profile.h"
#include "agent/deliver_texts.h"
#include "config/delivery_log.h"
#include "config/system_helpers.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/user_files.h"

namespace kelo {

namespace texts = deliver_texts;
namespace fs = std::filesystem;

namespace {

// The delivered folder itself is depth 0.
constexpr unsigned k_max_folder_depth = 4;
constexpr size_t k_inline_message_chars = 500;

// Fills "{0}", "{1}", ... in one pass, so a value holding such a slot (a
// path may) is not filled again.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
            // A character below '0' wraps to a huge index and one above '9' gives at least 10, so
            // the range test rejects both and the brace is copied as plain text.
            const size_t index = static_cast<size_t>(pattern[i + 1] - '0');
            if (index < values.size()) {
                out += values.begin()[index];
                // Together with the loop's own step this passes the three characters of the slot.
                i += 2;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

// Evidence must be a filled list or object; a missing member, a plain text, a number or an empty
// list does not count.
bool has_elements(const Json* value) {
    return value && (value->is_array() || value->is_object()) && !value->empty();
}

// A goal without a freshness contract has nothing to prove. Otherwise one of three proofs is
// enough: the reply's own flag, a verified summary, or a text `data_as_of` together with a filled
// source list. A date with `"sources": []` and no other list fails.
bool freshness_proven(std::string_view goal, const Json& reply) {
    if (!build_freshness_contract(goal)) return true;
    if (is_true(reply, "freshness_verified")) return true;
    if (const Json* summary = find_member(reply, "freshness_summary"); summary && summary->is_object()) {
        if (is_true(*summary, "verified")) return true;
    }
    const Json* as_of = find_member(reply, "data_as_of");
    if (!as_of || !as_of->is_string()) return false;
    return has_elements(find_member(reply, "sources")) || has_elements(find_member(reply, "source_log")) ||
           has_elements(find_member(reply, "sourcesJsonl"));
}

// An empty result means that no format is demanded, which is the case for a goal without an office
// word.
std::vector<std::string> required_formats(std::string_view goal) {
    const std::optional<Json> profile = build_office_deliverable_profile(goal);
    if (!profile) return {};
    const Json* formats = find_member(*profile, "formats");
    return formats ? normalize_format_list(*formats) : std::vector<std::string>{};
}

// A file must carry one of the formats; a folder must hold every one of them.
// A path that is neither passes: what it is has been judged already.
bool has_required_formats(const std::string& path, const std::vector<std::string>& formats) {
    const Result<PathInfo> info = look_up_path(path);
    const PathKind kind = info ? info->kind : PathKind::Other;
    if (kind == PathKind::Regular) {
        const std::optional<std::string> extension = file_extension(path);
        if (!extension) return false;
        const std::string lowered = to_lower(*extension);
        return std::find(formats.begin(), formats.end(), lowered) != formats.end();
    }
    if (kind == PathKind::Folder) {
        // For "合同", which needs docx and pdf, a single a.docx passes above, but a folder holding
        // only a.docx fails here.
        return std::all_of(formats.begin(), formats.end(),
                           [&](const std::string& format) { return folder_has_format(path, format, 0); });
    }
    return true;
}

std::string joined_formats(const std::vector<std::string>& formats) {
    std::string out;
    for (const std::string& format : formats) {
        if (!out.empty()) out += '/';
        out += '.';
        out += format;
    }
    return out;
}

// Any status other than "completed" keeps auto_open_artifact from opening the file, which is what
// the repair messages tell the user.
DeliveryVerdict needs_repair(std::string message, std::string_view reason) {
    return {std::move(message), std::string(texts::status_needs_repair), std::string(reason)};
}

} // namespace

// Looks only at the last name of the path, so a dot in a folder name does not count. "a.tar.gz"
// gives "gz", and ".pdf" gives none because its only dot leads the name. "report." gives an empty
// extension, which matches no format. The case is kept, so callers must lower it or compare
// without case.
std::optional<std::string> file_extension(std::string_view path) {
    const std::string name = base_name(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension)) return std::nullopt;
    return extension;
}

// Brings formats into the form that has_required_formats compares with: " .DOCX " becomes "docx".
// Elements that are no text or hold nothing but dots are dropped, order and repeats stay, and a
// value that is no array gives an empty list.
std::vector<std::string> normalize_format_list(const Json& formats) {
    std::vector<std::string> out;
    if (!formats.is_array()) return out;
    for (const Json& element : formats) {
        if (!element.is_string()) continue;
        std::string_view format = trim(element.get_ref<const std::string&>());
        while (format.starts_with('.')) format.remove_prefix(1);
        if (!format.empty()) out.push_back(to_lower(format));
    }
    return out;
}

// Searches depth first and stops at the first match. Status follows links, so a linked file
// counts, and the depth limit also ends a chain of folders that link back to themselves. A folder
// that cannot be listed counts as not holding the format.
bool folder_has_format(const std::string& folder, std::string_view format, unsigned depth) {
    if (depth > k_max_folder_depth) return false;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        // Kept apart from `error`, which ends the loop: one unreadable entry is skipped and the
        // search goes on.
        std::error_code entry_error;
        const fs::file_status status = entry->status(entry_error);
        if (entry_error) continue;
        const std::string path = entry->path().string();
        if (fs::is_regular_file(status)) {
            const std::optional<std::string> extension = file_extension(path);
            if (extension && ascii_iequals(*extension, format)) return true;
        } else if (fs::is_directory(status) && folder_has_format(path, format, depth + 1)) {
            return true;
        }
    }
    return false;
}

DeliveryVerdict verify_delivery(std::string_view goal, const Json& reply) {
    const bool fresh = freshness_proven(goal, reply);
    const std::vector<std::string> formats = required_formats(goal);
    const std::string path = reply_artifact_path(reply);

    bool path_exists = false;
    std::string note(texts::note_no_path);
    if (!path.empty()) {
        const Result<std::string> described = describe_path(path);
        path_exists = described.ok();
        note = described ? described.value() : std::string(texts::note_unverified_prefix) + described.error().text;
    }

    // Tested before the artifact, so a reply that lacks both evidence and its file is reported as
    // stale, with the path problem shown in the note.
    if (!fresh) {
        std::string message = path.empty() ? std::string(texts::message_stale_without_path)
                                           : fill(texts::message_stale_with_path, {note});
        return needs_repair(std::move(message), texts::reason_missing_freshness);
    }
    // A named path that is not there, or no path and no inline text, is
    // nothing the user could open: never call it done.
    const std::string markdown = text_or(reply, "markdown");
    if (path.empty() ? is_blank(markdown) : !path_exists) {
        return needs_repair(fill(texts::message_missing_artifact, {note}), texts::reason_missing_artifact);
    }
    // An inline answer has no path and so no extension to test; its text was checked for content
    // just above.
    if (!formats.empty() && !is_blank(path) && !has_required_formats(path, formats)) {
        const std::string wanted = joined_formats(formats);
        return needs_repair(fill(texts::message_wrong_format, {wanted, note}), texts::reason_missing_format);
    }

    std::string message;
    // The wording follows which member the reply uses, `dir` before `artifactPath`, the same
    // preference auto_open_artifact has. Inline text is shown only when neither is a text, cut to
    // k_inline_message_chars.
    if (const Json* dir = find_member(reply, "dir"); dir && dir->is_string()) {
        message = fill(texts::message_done_folder, {note});
    } else if (const Json* file = find_member(reply, "artifactPath"); file && file->is_string()) {
        message = fill(texts::message_done_file, {note});
    } else {
        message = fill(texts::message_done_inline, {take_chars(markdown, k_inline_message_chars)});
    }
    return {std::move(message), std::string(texts::status_completed), ""};
}

} // namespace kelo
