/*
 * Exercises check_artifact, which picks a path from a job's reply and reports what it finds there,
 * and append_delivery_log, which adds one JSON line per job to .kelo/deliveries.jsonl. Each test
 * creates a TempHome before anything else, and the log is read back through that object. log_lines
 * does the reading and checks the format of each line on the way, which leaves the tests to
 * compare content.
 */
#include "config/delivery_log.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "support/date_window.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

constexpr std::string_view k_verified = "已验证存在:";
constexpr std::string_view k_folder_kind = "文件夹";
// This word is also the start of the folder word, so k_verified plus this alone would match both
// kinds. The file case therefore adds the size part to its prefix.
constexpr std::string_view k_file_kind = "文件";
constexpr std::string_view k_size_part = ",大小 ";
constexpr std::string_view k_invalid_path = "路径无效";

std::string make_temp_dir_under(const testing::TempHome& home, std::string_view name) {
    const std::string path = join_path(home.path(), name);
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(create_directories(path).ok());
    return path;
}

// A missing log gives an empty vector, so callers have to check the count. For "a\nb\n" the split
// ends in an empty part, which is dropped; an empty line in the middle stays and fails to parse.
std::vector<Json> log_lines(const testing::TempHome& home) {
    std::vector<Json> lines;
    const std::optional<std::string> content = home.read(".kelo/deliveries.jsonl");
    if (!content) return lines;
    EXPECT_TRUE(content->empty() || content->back() == '\n');
    std::vector<std::string> parts = split(*content, '\n');
    if (!parts.empty() && parts.back().empty()) parts.pop_back();
    for (const std::string& line : parts) {
        Result<Json> parsed = parse_json(line);
        EXPECT_TRUE(parsed.ok()) << line;
        if (parsed) {
            EXPECT_EQ(to_compact(parsed.value()), line) << "not one compact object";
            lines.push_back(std::move(parsed).value());
        }
    }
    return lines;
}

TEST(DeliveryLog, ArtifactCheckFollowsDirThenArtifactPath) {
    testing::TempHome home;
    const std::string folder = make_temp_dir_under(home, "out");
    const std::string file = home.write("out/report.docx", "12345");
    const std::string missing = home.path() + "/out/gone.docx";

    struct Case {
        const char* desc;
        Json reply;
        std::string artifact;
        // empty: inline_or_unknown; else the expected start of `info`, or the `error`.
        std::string info_prefix;
        std::string error;
    };
    const std::string folder_info = std::string(k_verified) + std::string(k_folder_kind);
    const std::string file_info = std::string(k_verified) + std::string(k_file_kind) + std::string(k_size_part) + "5B";
    // A dir that is a string wins, even when empty. artifactPath is used when dir is absent or not
    // a string.
    const Case cases[] = {
        {"dir names a folder", {{"dir", folder}, {"artifactPath", file}}, folder, folder_info, ""},
        {"empty dir hides artifactPath", {{"dir", ""}, {"artifactPath", file}}, "", "", ""},
        {"no dir, artifactPath missing", {{"artifactPath", missing}}, missing, "", std::string(k_invalid_path)},
        {"dir a number falls back to artifactPath", {{"dir", 7}, {"artifactPath", file}}, file, file_info, ""},
        {"dir of blanks is a path, not trimmed", {{"dir", "  "}}, "  ", "", std::string(k_invalid_path)},
        {"artifactPath not a text", {{"artifactPath", Json::array({file})}}, "", "", ""},
        {"reply not an object", Json::array({folder}), "", "", ""},
        {"reply null", nullptr, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const ArtifactCheck check = check_artifact(c.reply);
        EXPECT_EQ(check.artifact, c.artifact);
        if (c.info_prefix.empty() && c.error.empty()) {
            EXPECT_EQ(check.verified, (Json{{"kind", "inline_or_unknown"}, {"ok", false}}));
        } else if (!c.error.empty()) {
            EXPECT_EQ(check.verified, (Json{{"error", c.error}, {"kind", "path"}, {"ok", false}, {"path", c.artifact}}));
        } else {
            const std::string info = text_or(check.verified, "info");
            // rfind starting at 0 can match only at the front, so a result of 0 means info begins
            // with the prefix. The five bytes of report.docx give the expected "5B".
            EXPECT_EQ(info.rfind(c.info_prefix, 0), 0u) << info;
            EXPECT_EQ(check.verified, (Json{{"info", info}, {"kind", "path"}, {"ok", true}, {"path", c.artifact}}));
        }
    }
}

TEST(DeliveryLog, AppendsOneCompactLinePerJobNewestLast) {
    testing::TempHome home;
    const std::string folder = make_temp_dir_under(home, "out");
    const Json profile{{"failed_delivery_context", nullptr}, {"freshness_contract", nullptr},
                       {"office_profile", {{"kind", "docx"}, {"名称", "周报"}}}};

    const testing::DateWindow window;
    append_delivery_log("写一份周报", {{"dir", folder}, {"ok", true}}, "completed", "", profile);
    append_delivery_log("再改一版", {{"artifactPath", ""}}, "needs_repair", "缺少标题", nullptr);

    std::vector<Json> lines = log_lines(home);
    ASSERT_EQ(lines.size(), 2u);
    const Json& first = lines[0];
    EXPECT_EQ(first["artifact"], folder);
    EXPECT_EQ(first["goal"], "写一份周报");
    EXPECT_EQ(first["profile"], profile);
    EXPECT_EQ(first["reason"], "");
    EXPECT_EQ(first["status"], "completed");
    EXPECT_TRUE(window.holds(first["ts"]));
    EXPECT_EQ(first["verified"], check_artifact({{"dir", folder}}).verified);
    EXPECT_TRUE(is_true(first["verified"], "ok"));

    EXPECT_TRUE(window.holds(lines[1]["ts"]));
    // The stamp was checked above. Without it the rest can be compared whole, which also catches
    // an unexpected member.
    lines[1].erase("ts");
    EXPECT_EQ(lines[1], (Json{{"artifact", ""},
                              {"goal", "再改一版"},
                              {"profile", nullptr},
                              {"reason", "缺少标题"},
                              {"status", "needs_repair"},
                              {"verified", {{"kind", "inline_or_unknown"}, {"ok", false}}}}));
}

// Eight threads write 20 lines each, 160 in all. The 20000-byte goal makes each line long, so
// mixed writes would show as lines that do not parse, a wrong count or a damaged goal. The threads
// are joined before the log is read, so all writes are finished by then.
TEST(DeliveryLog, ConcurrentJobsNeverInterleaveLines) {
    testing::TempHome home;
    const std::string long_goal(20000, 'g');
    std::vector<std::thread> jobs;
    for (int job = 0; job < 8; ++job) {
        jobs.emplace_back([&long_goal] {
            for (int i = 0; i < 20; ++i) append_delivery_log(long_goal, Json::object(), "completed", "", nullptr);
        });
    }
    for (std::thread& job : jobs) job.join();
    const std::vector<Json> lines = log_lines(home);
    ASSERT_EQ(lines.size(), 160u);
    for (const Json& line : lines) EXPECT_EQ(line["goal"], long_goal);
}

// With a file named .kelo, the log's folder cannot be created. The call has to return without
// throwing and leave that file as it was.
TEST(DeliveryLog, FolderInTheWayIsIgnored) {
    testing::TempHome home;
    home.write(".kelo", "a file where the folder should be");
    append_delivery_log("goal", Json::object(), "completed", "", nullptr);
    EXPECT_EQ(home.read(".kelo"), std::optional<std::string>("a file where the folder should be"));
}

} // namespace
} // namespace kelo
