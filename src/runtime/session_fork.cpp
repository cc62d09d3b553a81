/*
 * Streams a source rollout into an unnamed file, one record at a time, and hands that file back
 * with the line count and first prompt for the store to place and index. The callback can only
 * answer whether to go on, so a failed write is carried out in `write_error`.
 */
#include "runtime/session_fork.h"

#include "runtime/rollout_format.h"
#include "runtime/session_texts.h"

namespace kelo {

namespace texts = session_texts;

Result<ForkCopy> copy_for_fork(const std::string& source_path, const std::optional<std::string>& until_turn_id,
                               const std::string& fork_id) {
    Result<NewFile> file = NewFile::begin(rollout_path(fork_id));
    if (!file) return session_failure(texts::write_fork_failed, file.error().text);
    ForkCopy copy{std::move(file).value()};
    bool reached = false;
    RolloutDamage damage;
    std::optional<Error> write_error;
    const Result<void> read = each_rollout_record(source_path, [&](Result<Json>& parsed) {
        if (!damage.readable(parsed)) return true;
        Json& record = *parsed;
        const Json* turn = find_member(record, "turn_id");
        // With until turn t2 and lines of turns t1, t2, t2, t3, t2, the first three are copied and
        // the t3 line ends the copy, so the last t2 line is left out.
        const std::optional<std::string> turn_id =
            turn && turn->is_string() ? std::optional(turn->get<std::string>()) : std::nullopt;
        // Past the until turn, any line without its turn id ends the copy,
        // a line that is no record included.
        if (reached && turn_id != until_turn_id) return false;
        // A line that is no record carries no message and is not copied.
        if (!record.is_object()) return true;
        record["session_id"] = fork_id;
        record["seq"] = ++copy.lines;
        if (!copy.first_prompt) {
            if (const Json* message = find_member(record, "message")) copy.first_prompt = user_prompt_of(*message);
        }
        if (Result<void> written = copy.file.write(to_compact(record) + "\n"); !written) {
            write_error = written.error();
            return false;
        }
        // Set only after the line is written, so the until turn's first line is itself copied.
        if (until_turn_id && turn_id == until_turn_id) reached = true;
        return true;
    });
    if (!read) return session_failure(texts::read_failed, read.error().text);
    if (write_error) return session_failure(texts::write_fork_failed, write_error->text);
    // Asked before the line count, so a damaged source is not reported as an empty one.
    if (std::optional<Error> unreadable = damage.whole_file()) return session_failure(texts::corrupt_rollout, unreadable->text);
    if (copy.lines == 0) return session_failure(texts::fork_empty, "");
    return copy;
}

} // namespace kelo
