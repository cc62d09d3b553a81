/*
 * Names the files of the session store and reads its JSONL rollouts, forwards record by record or
 * backwards from the end for the last sequence number. each_rollout_record hands on parse errors
 * as well as values, and RolloutDamage lets a reader skip the bad lines and still tell afterwards
 * whether any line parsed. rollout_path does not check the id it is given, so is_plain_session_id
 * has to be asked first.
 */
#include "runtime/rollout_format.h"

#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"

namespace kelo {

namespace {

constexpr size_t k_first_prompt_limit = 120;

// Where the last record is looked for, widening from the file's end; the
// last window is the cap of one line.
constexpr size_t k_tail_windows[] = {64 * 1024, 1024 * 1024, k_session_file_byte_limit};

std::optional<uint64_t> seq_of(const Json& record) {
    const Json* seq = find_member(record, "seq");
    // The sign is checked before the conversion, because get<uint64_t>() would turn -1 into a huge
    // number. A negative or fractional seq counts as none.
    if (!seq || !(seq->is_number_unsigned() || (seq->is_number_integer() && seq->get<int64_t>() >= 0))) return std::nullopt;
    return seq->get<uint64_t>();
}

} // namespace

bool is_plain_session_id(std::string_view session_id) {
    if (session_id.empty()) return false;
    for (char c : session_id) {
        if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
    }
    return session_id.find_first_not_of('.') != std::string_view::npos;
}

std::string sessions_folder() { return data_file("sessions"); }

std::string rollout_path(std::string_view session_id) {
    std::string name = "sessions/";
    name.append(session_id);
    name.append(".jsonl");
    return data_file(name);
}

std::string session_index_path() { return data_file("sessions/index.json"); }

std::string summarize_first_prompt(std::string_view text) {
    const std::string one_line = replace_all(trim(text), "\n", " ");
    return clip_chars(one_line, k_first_prompt_limit, "...");
}

std::optional<std::string> user_prompt_of(const Json& message) {
    const Json* content = find_member(message, "content");
    if (text_or(message, "role") != "user" || !content || !content->is_string()) return std::nullopt;
    return summarize_first_prompt(content->get_ref<const std::string&>());
}

Result<void> each_rollout_record(const std::string& path, const std::function<bool(Result<Json>&)>& on_record) {
    return read_lines(path, k_session_file_byte_limit, [&](const FileLine& line) {
        Result<Json> record = line.too_long ? Result<Json>(make_error(too_large_text(k_session_file_byte_limit)))
                                            : parse_json(line.text);
        // A blank line has already failed to parse at this point; leaving here keeps that error
        // from on_record, so blank lines do not count as damage.
        if (!line.too_long && is_blank(line.text)) return true;
        return on_record(record);
    });
}

bool RolloutDamage::readable(const Result<Json>& record) {
    if (record) {
        m_parsed = true;
        return true;
    }
    if (!m_first) m_first = record.error();
    return false;
}

Result<uint64_t> last_rollout_seq(const std::string& path) {
    const std::optional<FileIdentity> file = file_identity(path);
    for (const size_t window : k_tail_windows) {
        Result<std::string> tail = read_file(path, {.max_bytes = window, .tail = true});
        if (!tail) return tail.error();
        std::string_view rest = *tail;
        while (!rest.empty()) {
            const size_t feed = rest.rfind('\n');
            const std::string_view line = feed == std::string_view::npos ? rest : rest.substr(feed + 1);
            rest = rest.substr(0, feed == std::string_view::npos ? 0 : feed);
            if (is_blank(line)) continue;
            // A window can begin in the middle of a line. A fragment that does not parse is passed
            // over, and a wider window can then read the line whole.
            if (Result<Json> record = parse_json(line)) {
                if (const std::optional<uint64_t> seq = seq_of(*record)) return *seq;
            }
        }
        // This window already covered the whole file, so a wider one would only read the same
        // bytes again.
        if (file && static_cast<uint64_t>(file->size) <= window) break;
    }
    // Records without a `seq` (an edited file): the lines are counted.
    uint64_t count = 0;
    // A line past the cap counts as a record too: three records without seq and one such line give
    // 4, and append_rollout numbers the next record 5.
    Result<void> read = read_lines(path, k_session_file_byte_limit, [&](const FileLine& line) {
        if (line.too_long || !is_blank(line.text)) ++count;
        return true;
    });
    if (!read) return read.error();
    return count;
}

} // namespace kelo
