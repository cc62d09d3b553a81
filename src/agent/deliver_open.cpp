#include "agent/deliver_open.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "agent/deliver_texts.h"
#include "agent/deliver_verify.h"
#include "config/delivery_log.h"
#include "common/text.h"
#include "platform/desktop.h"
#include "platform/paths.h"
#include "platform/user_files.h"

namespace kelo {

namespace texts = deliver_texts;
namespace fs = std::filesystem;

namespace {

bool is_document_name(std::string_view path) {
    const std::optional<std::string> extension = file_extension(path);
    if (!extension) return false;
    for (std::string_view allowed : texts::openable_extensions) {
        if (ascii_iequals(*extension, allowed)) return true;
    }
    return false;
}

// A folder, or a regular file whose name and whose link target's name both
// say document: the desktop picks the handler by name, and a link named
// report.pdf may point at a launcher.
bool may_open(const std::string& path) {
    if (!path.starts_with('/')) return false;
    const Result<PathInfo> info = look_up_path(path);
    if (!info) return false;
    if (info->kind == PathKind::Folder) return true;
    if (info->kind != PathKind::Regular || !is_document_name(path)) return false;
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    return !error && is_document_name(target.string());
}

} // namespace

void auto_open_artifact(const Json& reply, std::string_view status, const OpenOptions& open) {
    if (status != texts::status_completed) return;
    if (env_value("KELO_DISABLE_AUTO_OPEN") == "1") return;
    const std::string path = reply_artifact_path(reply);
    if (is_blank(path) || !may_open(path)) return;
    // The job's message is already decided and promises no opening.
    (void)shell_open(path, open);
}

} // namespace kelo
