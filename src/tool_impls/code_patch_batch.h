// Batch patches: up to 20 exact replacements, one per file, all read and
// proven unique before any file is written. `code_patch_batch_preview`
// answers what would change; `code_patch_batch` backs up, writes and
// verifies the files in order, stops at the first that fails, and leaves one
// rollback manifest listing exactly the files it backed up.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "common/tool_answer.h"
#include "common/result.h"
#include "platform/user_files.h"
#include "tool_impls/rollback_manifest.h"

namespace kelo {

inline constexpr size_t k_max_batch_patches = 20;

struct PatchSpec {
    std::string path;  // trimmed
    std::string old_text;
    std::string new_text;
};

// A PatchSpec whose old text occurs exactly once in `content`, the file's
// text as the precheck read it; the backup and the new text are made from it.
struct CheckedPatch {
    PatchSpec spec;
    std::string content;
};

// The `patches` array as specs; the error text names the first entry and the
// first check that fails.
Result<std::vector<PatchSpec>> parse_patch_list(const Json& args);

// Every file read, in order; the error text (beginning "预检失败:") of the
// first entry that names a file already listed, cannot be read, or does not
// hold its old text exactly once. Two texts that resolve to one file count
// as the same file.
Result<std::vector<CheckedPatch>> precheck_patches(const std::vector<PatchSpec>& specs,
                                                   const UserReadOptions& read = {});

// The compact JSON record "kelo.code_patch_batch_preview.v1", or a failure text.
std::string code_patch_batch_preview(const Json& args);
// The same with the files read bounded by `read`.
std::string code_patch_batch_preview(const Json& args, const UserReadOptions& read);

struct BatchPatchOptions {
    // The manifest's folder: the same literal on every platform.
    std::string manifest_folder = std::string(k_temporary_manifest_folder);
    // How the files are read, before and after they are written.
    UserReadOptions read{};
};
// A list or a file that fails its checks is Refused, nothing written; a
// backup, write or read-back that fails part-way is Failed.
ToolAnswer code_patch_batch(const Json& args, const BatchPatchOptions& options = {});

} // namespace kelo
