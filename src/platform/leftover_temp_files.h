// The temporary files write_file_atomic leaves when its process is killed
// between creating and renaming one: removed at start, but only those whose
// writer is gone, since a live process (the window beside a headless
// server) may be about to rename its own.
#pragma once

#include <cstddef>
#include <string>

#include <sys/types.h>

namespace kelo {

// True while a process of that id exists (of any user, a zombie included).
bool process_exists(pid_t pid);

// Removes the regular files of write_file_atomic's temporary-name pattern
// whose writer no longer exists, in `folder` and its subfolders down to a
// few levels (links are not followed). Answers how many went.
size_t remove_leftover_temp_files(const std::string& folder);

// The same for the data folders (HOME's and the settings' home's).
void remove_leftover_temp_files_in_data_folders();

} // namespace kelo
