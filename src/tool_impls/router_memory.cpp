#include "tool_impls/router_memory.h"

#include "config/agent_settings.h"
#include "common/file_lock.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"
#include "tool_impls/router_args.h"
#include "tool_impls/router_texts.h"

namespace kelo {

namespace {

namespace texts = router_texts;

Error failed(std::string_view pattern, const std::string& reason) { return make_error(fill_slots(pattern, {reason})); }

} // namespace

Result<void> append_memory_note(std::string_view note) {
    // The consolidation locks the same file.
    const std::string path = memory_md_path();
    if (Result<void> folder = create_folder(parent_path(path)); !folder)
        return make_error(fill_slots(texts::memory_folder_failed, {folder.error().text}));
    // A consolidation's check-and-rename holds the same lock: an append
    // between its check and its rename would be lost with the old file.
    Result<FileLock> lock = FileLock::acquire(path);
    if (!lock) return make_error(fill_slots(texts::memory_write_failed, {lock.error().text}));
    // A file that does not end in a line feed (a consolidation writes it
    // so, a user may) would take the note onto its last line.
    Result<void, AppendFailure> appended = append_text(path, fill_slots(texts::memory_record, {note}));
    if (!appended) {
        const AppendFailure& failure = appended.error();
        return failed(failure.opening ? texts::memory_open_failed : texts::memory_write_failed, failure.text);
    }
    return Result<void>::success();
}

bool memory_has_note(std::string_view note) {
    const std::string wanted = fill_slots(texts::memory_line, {note});
    // split at "\n" and trimming also drops the "\r" of a CRLF line.
    for (const std::string& line : split(read_memory_md(), '\n')) {
        if (trim(line) == wanted) return true;
    }
    return false;
}

std::string run_remember(const Json& args) {
    const std::string note = text_argument(args, "note");
    if (note.empty()) return std::string(texts::note_missing);
    if (Result<void> appended = append_memory_note(note); !appended)
        return fill_slots(texts::note_failed, {appended.error().text});
    return fill_slots(memory_has_note(note) ? texts::note_verified : texts::note_unverified, {note});
}

} // namespace kelo
