#include "tool_impls/router_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

Error failed(std::string_view pattern, int code) { return make_error(fill_slots(pattern, {std::strerror(code)})); }

} // namespace

Result<void> append_memory_note(std::string_view note) {
    const std::string path = settings_file("memory.md");
    if (Result<void> folder = create_folder(parent_path(path)); !folder)
        return make_error(fill_slots(texts::memory_folder_failed, {folder.error().text}));
    // A consolidation's check-and-rename holds the same lock: an append
    // between its check and its rename would be lost with the old file.
    Result<FileLock> lock = FileLock::acquire(path);
    if (!lock) return make_error(fill_slots(texts::memory_write_failed, {lock.error().text}));
    // Read access too: the end of the file is looked at before the write.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return failed(texts::memory_open_failed, errno);
    // A file that does not end in a line feed (a consolidation writes it
    // so, a user may) would take the note onto its last line.
    std::string record = needs_line_feed(fd) ? "\n" : "";
    // One write: a line appended by another caller at the same time never
    // lands inside this one.
    record.append(fill_slots(texts::memory_record, {note}));
    ssize_t written;
    do {
        written = ::write(fd, record.data(), record.size());
    } while (written < 0 && errno == EINTR);
    const int write_error = written < 0 ? errno : (static_cast<size_t>(written) == record.size() ? 0 : EIO);
    ::close(fd);
    if (write_error != 0) return failed(texts::memory_write_failed, write_error);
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
