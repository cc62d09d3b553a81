// The temporary files write_file_atomic leaves when its process is killed
// between creating and renaming one: removed at start, but only those whose
// writer is gone, since a live process (the window beside a headless
// server) may be about to rename its own.
//
// Looking costs a listing of folders that hold one file per session and per
// task, so a start looks only when a writer may have left some: a process
// leaves a mark (`writers/<pid>-<start>` in the data folder, its start as
// /proc tells it) before its first temporary file there and takes it away
// when it ends cleanly, the window as well as the headless server. A mark
// whose process is gone, or a data folder without the marks' folder (made by
// an earlier edition), has the next start look.
#pragma once

#include <cstddef>
#include <string>

#include <sys/types.h>

namespace kelo {

// True while a process of that id exists (of any user, a zombie included).
bool process_exists(pid_t pid);

// Removes the regular files of write_file_atomic's temporary-name pattern
// whose writer no longer exists, in `folder` and in the subfolders of it
// that Kelo writes files in (sessions, tasks, tasks/archive); and, for a
// link there to a file elsewhere, those made for that file beside it (the
// rewrite of a link replaces its target). Answers how many went.
size_t remove_leftover_temp_files(const std::string& folder);

// For each data folder (HOME's and the settings' home's) that exists: when a
// writer may have left temporary files there, removes them and the marks of
// the gone writers. From then on this process marks a data folder before
// its first temporary file there. True when it looked in HOME's.
bool remove_leftover_temp_files_in_data_folders();

// Takes this process's marks away: it has ended cleanly and writes nothing
// more (its threads have ended). A temporary file made after it marks again.
void release_writer_marks();

} // namespace kelo
