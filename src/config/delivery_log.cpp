/*
 * Turns an engine reply into one line of the delivery log. append_delivery_log hands the reply to
 * check_artifact, which takes the path from reply_artifact_path and looks it up through
 * describe_path. The outcome of that lookup becomes part of the record, so an artifact that cannot
 * be described is still logged, with the error text beside it.
 */
#include "config/delivery_log.h"

#include "config/system_helpers.h"
#include "common/files.h"
#include "platform/date_text.h"
#include "platform/paths.h"

namespace kelo {

std::string reply_artifact_path(const Json& reply) {
    // For {"dir": "", "artifactPath": "/a"} this returns "", and check_artifact then reports
    // "inline_or_unknown". With a number in `dir` the test fails and "/a" is returned.
    if (const Json* dir = find_member(reply, "dir"); dir && dir->is_string()) return dir->get<std::string>();
    return text_or(reply, "artifactPath", "");
}

ArtifactCheck check_artifact(const Json& reply) {
    ArtifactCheck check{.artifact = reply_artifact_path(reply), .verified = Json::object()};
    if (check.artifact.empty()) {
        check.verified = Json{{"kind", "inline_or_unknown"}, {"ok", false}};
        return check;
    }
    const Result<std::string> described = describe_path(check.artifact);
    check.verified = Json{{"kind", "path"}, {"ok", described.ok()}, {"path", check.artifact}};
    // Exactly one of `info` and `error` is set, matching `ok`, so a reader can choose between them
    // by that flag.
    if (described) {
        check.verified["info"] = described.value();
    } else {
        check.verified["error"] = described.error().text;
    }
    return check;
}

void append_delivery_log(std::string_view goal, const Json& reply, std::string_view status, std::string_view reason,
                         const Json& profile) {
    // The folder has to exist before the append at the end. Both results are dropped, so a failed
    // write loses this one line and the caller is not told.
    const std::string path = settings_file("deliveries.jsonl");
    (void)create_folder(parent_path(path));
    // Both members of `check` are moved into the record below, so it must not be read after that.
    ArtifactCheck check = check_artifact(reply);
    const Json record{
        {"artifact", std::move(check.artifact)},
        {"goal", std::string(goal)},
        {"profile", profile},
        {"reason", std::string(reason)},
        {"status", std::string(status)},
        {"ts", date_text()},
        {"verified", std::move(check.verified)},
    };
    (void)append_line(path, to_compact(record));
}

} // namespace kelo
