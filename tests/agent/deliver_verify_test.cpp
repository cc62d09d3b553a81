/*
 * Checks the verdict on an engine reply: which message, reason and status follow from the goal,
 * the reply's fields and the files on disk. The verdict depends on what exists, so the fixture
 * builds real files under a temporary root, and they must be there before a table row describes
 * them. Three tests send tables for plain, time-sensitive and office goals through one shared
 * checker. The last two call the folder search and the format helpers directly.
 */
#include "agent/deliver_verify.h"

#include <gtest/gtest.h>

#include "agent/deliver_texts.h"
#include "config/system_helpers.h"
#include "common/files.h"
#include "common/text.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

namespace texts = deliver_texts;

class DeliverVerify : public ::testing::Test {
protected:
    void SetUp() override { m_root = testing::make_temp_dir("verify"); }
    void TearDown() override { testing::remove_tree(m_root); }

    // Creates a file (and its folders) under the root; returns its path.
    std::string file(std::string_view relative) {
        const std::string path = join_path(m_root, relative);
        EXPECT_TRUE(create_directories(parent_path(path)).ok());
        EXPECT_TRUE(write_file_atomic(path, "x").ok());
        return path;
    }
    std::string folder(std::string_view relative) {
        const std::string path = join_path(m_root, relative);
        EXPECT_TRUE(create_directories(path).ok());
        return path;
    }
    // Lies under the root but is never created there, so the path is absolute and well formed and
    // only its existence is lacking.
    std::string missing() const { return m_root + "/gone.docx"; }

    testing::TempHome m_home;
    std::string m_root;
};

// The path must exist by the time this is called, because must() insists on a description.
std::string note(const std::string& path) { return must(describe_path(path)); }
// {0} is filled first and {1} is then replaced in the result, so the first value must not contain
// {1} itself. Without a second value, {1} is removed.
std::string fill(std::string_view pattern, std::string_view first, std::string_view second = "") {
    return replace_all(replace_all(pattern, "{0}", first), "{1}", second);
}

struct VerdictCase {
    const char* desc;
    std::string goal;
    // Brace lists of pairs that start with a text become objects, while {1} becomes an array
    // holding one number.
    Json reply;
    std::string message;
    std::string_view reason;
};

void expect_verdicts(const std::vector<VerdictCase>& cases) {
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.desc);
        const DeliveryVerdict verdict = verify_delivery(c.goal, c.reply);
        EXPECT_EQ(verdict.message, c.message);
        EXPECT_EQ(verdict.reason, c.reason);
        // The rows give no status, since it follows from the reason: an empty reason means
        // completed, any other means that repair is needed.
        EXPECT_EQ(verdict.status, c.reason.empty() ? texts::status_completed : texts::status_needs_repair);
    }
}

// A dir that is text decides alone, even when empty, and artifactPath is then not looked at. A dir
// of another type, such as 3, counts as absent. Inline text can stand in for a missing path, but
// not when it is blank.
TEST_F(DeliverVerify, PlainGoalNeedsAnArtifactThatExists) {
    const std::string out = folder("out");
    const std::string report = file("out/report.txt");
    // 600 characters in two letters: the first 500 are 100 times m and 400 times n, so a cut that
    // kept the wrong end would show.
    const std::string markdown = std::string(100, 'm') + std::string(500, 'n');
    const std::string no_path_missing = fill(texts::message_missing_artifact, texts::note_no_path);
    expect_verdicts({
        {"existing folder", "随便", {{"dir", out}}, fill(texts::message_done_folder, note(out)), ""},
        {"existing file", "随便", {{"artifactPath", report}}, fill(texts::message_done_file, note(report)), ""},
        {"markdown cut at 500 characters", "随便", {{"markdown", markdown}},
         fill(texts::message_done_inline, markdown.substr(0, 500)), ""},
        {"an engine error object", "随便", {{"error", "x"}}, no_path_missing, texts::reason_missing_artifact},
        {"a reply that is no object", "随便", "done", no_path_missing, texts::reason_missing_artifact},
        {"blank markdown is no result", "随便", {{"markdown", " \n"}}, no_path_missing, texts::reason_missing_artifact},
        {"a path that does not exist", "随便", {{"artifactPath", missing()}},
         fill(texts::message_missing_artifact, std::string(texts::note_unverified_prefix) + "路径无效"),
         texts::reason_missing_artifact},
        {"a relative path", "随便", {{"dir", "out"}},
         fill(texts::message_missing_artifact, std::string(texts::note_unverified_prefix) + "路径无效"),
         texts::reason_missing_artifact},
        {"empty dir hides artifactPath", "随便", {{"dir", ""}, {"artifactPath", report}}, no_path_missing,
         texts::reason_missing_artifact},
        {"empty dir with inline text keeps the folder wording", "随便", {{"dir", ""}, {"markdown", "正文"}},
         fill(texts::message_done_folder, texts::note_no_path), ""},
        {"dir of another type falls back to artifactPath", "随便", {{"dir", 3}, {"artifactPath", report}},
         fill(texts::message_done_file, note(report)), ""},
    });
}

// Two kinds of evidence are enough. One is a true flag, either freshness_verified or the summary's
// verified, and it must be a real boolean. The other is a source list or object that is not empty
// together with data_as_of, where even an empty as-of text counts. Existing files alone do not
// satisfy such a goal.
TEST_F(DeliverVerify, TimeSensitiveGoalNeedsFreshnessEvidence) {
    const std::string out = folder("out");
    const std::string goal = "今日油价";
    const std::string stale_with_path = fill(texts::message_stale_with_path, note(out));
    const std::string done = fill(texts::message_done_folder, note(out));
    expect_verdicts({
        {"sources without as-of", goal, {{"dir", out}, {"sources", {1}}}, stale_with_path, texts::reason_missing_freshness},
        {"sources with an empty as-of", goal, {{"dir", out}, {"sources", {1}}, {"data_as_of", ""}}, done, ""},
        {"as-of with empty sources", goal, {{"dir", out}, {"sources", Json::array()}, {"sourcesJsonl", Json::object()},
                                            {"data_as_of", "2025-01-01"}}, stale_with_path, texts::reason_missing_freshness},
        {"source_log object with as-of; false flag does not block", goal,
         {{"dir", out}, {"freshness_verified", false}, {"source_log", {{"a", 1}}}, {"data_as_of", "x"}}, done, ""},
        {"summary verified alone", goal, {{"dir", out}, {"freshness_summary", {{"verified", true}}}}, done, ""},
        {"summary verified as a text does not count", goal, {{"dir", out}, {"freshness_summary", {{"verified", "true"}}}},
         stale_with_path, texts::reason_missing_freshness},
        {"flag alone", goal, {{"dir", out}, {"freshness_verified", true}}, done, ""},
        {"no evidence, no path", goal, {{"markdown", "x"}}, std::string(texts::message_stale_without_path),
         texts::reason_missing_freshness},
        {"freshness comes before the missing path", goal, {{"artifactPath", missing()}},
         fill(texts::message_stale_with_path, std::string(texts::note_unverified_prefix) + "路径无效"),
         texts::reason_missing_freshness},
    });
}

// A single file passes with one of the wanted formats, as it cannot be both. A folder must contain
// all of them, so docx without pdf is refused.
TEST_F(DeliverVerify, OfficeGoalNeedsItsFormats) {
    const std::string goal = "做个报告, 要 docx 和 pdf";
    const std::string upper = file("upper/report.DOCX");
    const std::string text = file("text/report.txt");
    const std::string three = folder("three");
    // Within reach of the search, so this folder fails only for want of a pdf.
    file("three/a/b/c/a.docx");
    const std::string four = folder("four");
    file("four/top.docx");
    // Four folders below the searched one is still within reach, and the capital letters in the
    // ending do not matter.
    file("four/1/2/3/4/deep.PDF");
    const std::string five = folder("five");
    // The docx at the top is found, so the verdict on this folder rests on the pdf five levels
    // down alone.
    file("five/top.docx");
    file("five/1/2/3/4/5/deep.pdf");
    const auto wrong = [](const std::string& path) { return fill(texts::message_wrong_format, ".docx/.pdf", note(path)); };
    expect_verdicts({
        {"one match is enough for a file", goal, {{"artifactPath", upper}}, fill(texts::message_done_file, note(upper)), ""},
        {"a file of another format", goal, {{"artifactPath", text}}, wrong(text), texts::reason_missing_format},
        {"docx three levels down but no pdf", goal, {{"dir", three}}, wrong(three), texts::reason_missing_format},
        {"pdf four levels down is found", goal, {{"dir", four}}, fill(texts::message_done_folder, note(four)), ""},
        {"pdf five levels down is not", goal, {{"dir", five}}, wrong(five), texts::reason_missing_format},
        {"a missing folder is no artifact", goal, {{"dir", missing()}},
         fill(texts::message_missing_artifact, std::string(texts::note_unverified_prefix) + "路径无效"),
         texts::reason_missing_artifact},
    });
}

TEST_F(DeliverVerify, FolderSearchStopsAtDepthFour) {
    const std::string root = folder("tree");
    file("tree/1/2/3/4/a.Pdf");
    file("tree/1/2/3/4/5/b.xlsx");
    // A name that is only a dot and letters is a hidden file without an extension, so the docx
    // search below must not find it.
    file("tree/.docx");
    EXPECT_TRUE(folder_has_format(root, "pdf"));
    EXPECT_TRUE(folder_has_format(root, "PDF"));
    EXPECT_FALSE(folder_has_format(root, "xlsx"));
    EXPECT_FALSE(folder_has_format(root, "docx"));
    // The whole extension has to match; "pd" is only the beginning of "pdf".
    EXPECT_FALSE(folder_has_format(root, "pd"));
    // Seen from tree/1 the pdf lies three folders down, in 2/3/4, and a limit of 2 ends the search
    // before it.
    EXPECT_FALSE(folder_has_format(root + "/1", "pdf", 2));
    // A folder that does not exist gives false, the same answer as one without the format.
    EXPECT_FALSE(folder_has_format(m_root + "/none", "pdf"));
}

TEST(DeliverVerifyHelpers, FormatListAndExtensions) {
    // Entries are trimmed, lose all their leading dots and become lower case: "..Docx" gives docx.
    // Entries with nothing left, such as " . ", and those that are not text are dropped.
    EXPECT_EQ(normalize_format_list(Json::parse(R"([" .PDF", "", 3, "..Docx", " . "])")),
              (std::vector<std::string>{"pdf", "docx"}));
    // Repeats stay in the list, so a caller that needs distinct formats has to remove them itself.
    EXPECT_EQ(normalize_format_list(Json::parse(R"(["pdf", "pdf"])")), (std::vector<std::string>{"pdf", "pdf"}));
    // A bare text is not taken as a list of one; anything used here must be an array.
    EXPECT_TRUE(normalize_format_list(Json("pdf")).empty());

    struct Case {
        std::string_view path;
        std::optional<std::string> extension;
    };
    // Only the last dot of the last path segment counts, and not when it is the name's first
    // character: "..docx" gives docx, ".docx" gives nothing. A closing dot gives an empty
    // extension, which differs from having none. The letters keep their case, and an ending that
    // is not valid UTF-8 gives nothing.
    const Case cases[] = {
        {"/a/b.c/report.v2.DOCX", "DOCX"}, {"/a/.docx", std::nullopt}, {"/a/noext", std::nullopt},
        {"/a.d/file", std::nullopt},       {"/a/file.", ""},           {"/a/..docx", "docx"},
        {"/a/x.\xff", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_extension(c.path), c.extension);
    }
}

} // namespace
} // namespace kelo
