// Checks of folder organising on real temporary folders; the manifests go to
// a folder of the test's own, never "/tmp/" itself.
#include "tool_impls/folder_organize.h"

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "support/temp_folder.h"
#include "tool_impls/rollback_manifest.h"

namespace kelo {
namespace {

TEST(OrganizeCategory, GoesByTheLastExtensionInAnyCase) {
    struct Case {
        const char* name;
        std::string_view expected;
    };
    // The part after the last dot decides: "backup.TAR.GZ" goes by "GZ", while "report.pdf.exe"
    // goes by "exe" and falls into the rest, 其他. So do a name without a dot, even "pdf" itself,
    // and one that ends in its dot.
    const Case cases[] = {
        {"report.pdf", "文档"},    {"Notes.MD", "文档"},      {"a.b.numbers", "文档"}, {"backup.TAR.GZ", "压缩包"},
        {"setup.7z", "压缩包"},    {"photo.JPG", "图片"},     {"scan.Tiff", "图片"},   {"clip.webm", "视频"},
        {"song.Flac", "音乐"},     {"README", "其他"},        {"trailing.", "其他"},   {"report.pdf.exe", "其他"},
        {"archive.tar.xz", "其他"}, {"pdf", "其他"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(organize_category(c.name), c.expected);
    }
}

// Gives a test two fresh folders, one to organise and one for the manifests. They are kept apart
// so that a written manifest cannot turn up among the files being organised, and so that counting
// the entries of the second folder tells how many manifests were written.
class Organizing : public ::testing::Test {
protected:
    testing::TempFolder folder{"organize"};
    testing::TempFolder manifests{"manifests"};

    std::string organize(const std::string& path) {
        return organize_folder(path, {.manifest_folder = manifests.path()}).text;
    }

    // The visible names directly in the folder, in the order the listing gives them.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        // The iterator's order is unspecified, so tests take this list before organising and
        // expect the moves in the same order. Afterwards the files are gone from the top level and
        // the order is lost.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            // is_regular_file follows links: a link to a file is listed, one to a folder or to
            // nothing is not.
            if (entry.is_regular_file() && !name.starts_with('.')) names.push_back(name);
        }
        return names;
    }

    std::vector<std::string> manifest_files() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(manifests.path())) {
            found.push_back(entry.path().string());
        }
        return found;
    }
};

// Returns a null Json if the file cannot be read or parsed; the unreadable case is also recorded
// as a failure. It uses EXPECT because gtest's ASSERT macros cannot stand in a function that
// returns a value.
Json manifest_of(const std::string& path) {
    Result<std::string> text = read_file(path);
    EXPECT_TRUE(text) << path;
    Result<Json> parsed = parse_json(text ? *text : "");
    return parsed ? *parsed : Json();
}

// Undoing runs backwards: callers pass the place in the category folder as "from" and the original
// place as "to".
std::string undo_line(const std::string& from, const std::string& to) { return "move_file " + from + " -> " + to; }

TEST_F(Organizing, SortsPicturesAndADocumentWithTheUndoMoves) {
    // The content of a file is its own name, so reading it back at the new place shows that the
    // right file arrived there.
    for (const char* name : {"a.png", "b.JPG", "c.gif", "paper.pdf"}) folder.write(name, name);
    const std::vector<std::string> order = listing();

    const std::string answer = organize(folder.path());

    std::vector<std::string> lines;
    std::vector<Json> actions;
    for (const std::string& name : order) {
        const std::string to = folder.at(std::string(organize_category(name)) + "/" + name);
        lines.push_back(undo_line(to, folder.at(name)));
        actions.push_back(move_path_action(to, folder.at(name)));
        EXPECT_EQ(read_file(to).value_or(""), name);
        EXPECT_FALSE(path_exists(folder.at(name)));
    }
    const std::vector<std::string> written = manifest_files();
    // Stops the test here if the count is wrong, since the next line takes the first element.
    ASSERT_EQ(written.size(), 1u);
    const std::string manifest = written[0];
    EXPECT_TRUE(std::regex_match(manifest, std::regex(manifests.path() + "/kelo-organize-folder-[0-9]+\\.rollback\\.json")))
        << manifest;
    EXPECT_EQ(answer, "整理好了,归类了 4 个:图片 3 个、文档 1 个(;rollback_manifest:" + manifest +
                          ";rollback:" + join(lines, " | ") + ")");
    const Json record = manifest_of(manifest);
    EXPECT_EQ(record["operation"], "organize_folder");
    EXPECT_EQ(record["actions"], Json(actions));
    EXPECT_EQ(testing::permission_bits(manifest), 0600u);
}

TEST_F(Organizing, ListsCategoriesInByteOrderOfTheirNames) {
    for (const char* name : {"a.mp3", "b.mp4", "c.txt", "d.png", "e.zip", "f"}) folder.write(name);
    const std::string answer = organize(folder.path());
    // Equal counts leave the names to decide. Their UTF-8 bytes begin E5 85 for 其, E5 8E for 压, E5
    // 9B for 图, E6 for 文, E8 for 视 and E9 for 音, which gives this order. Only the start is
    // compared, as the manifest's path and the undo lines follow.
    EXPECT_TRUE(answer.starts_with("整理好了,归类了 6 个:其他 1 个、压缩包 1 个、图片 1 个、文档 1 个、视频 1 个、音乐 1 个(;"))
        << answer;
}

TEST_F(Organizing, TenFilesShowEightUndoLinesAndTheManifestHoldsAll) {
    for (int i = 0; i < 10; ++i) folder.write("file" + std::to_string(i) + ".txt");
    const std::vector<std::string> order = listing();

    const std::string answer = organize(folder.path());

    std::vector<std::string> first_eight;
    // The answer spells out the first eight moves in listing order and gives the rest as a number:
    // 10 - 8 = 2.
    for (size_t i = 0; i < 8; ++i) first_eight.push_back(undo_line(folder.at("文档/" + order[i]), folder.at(order[i])));
    const std::vector<std::string> written = manifest_files();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(answer, "整理好了,归类了 10 个:文档 10 个(;rollback_manifest:" + written[0] + ";rollback:前 8 条 " +
                          join(first_eight, " | ") + ",另有 2 条见 manifest)");
    const Json actions = manifest_of(written[0])["actions"];
    ASSERT_EQ(actions.size(), 10u);
    // The tenth move is one the answer left out, so this shows that the manifest is the full
    // record and not a copy of the shortened list.
    EXPECT_EQ(actions[9], move_path_action(folder.at("文档/" + order[9]), folder.at(order[9])));
}

TEST_F(Organizing, WithoutAManifestTheAnswerListsEveryUndoLine) {
    for (int i = 0; i < 9; ++i) folder.write("clip" + std::to_string(i) + ".mov");
    const std::vector<std::string> order = listing();

    // The manifest folder does not exist, so no manifest can be written. Nine files are one more
    // than the eight lines shown otherwise, yet all nine must appear, because the answer is then
    // the sole record of the moves.
    const std::string answer = organize_folder(folder.path(), {.manifest_folder = manifests.at("missing")}).text;

    std::vector<std::string> lines;
    for (const std::string& name : order) lines.push_back(undo_line(folder.at("视频/" + name), folder.at(name)));
    EXPECT_EQ(answer, "整理好了,归类了 9 个:视频 9 个(;rollback:" + join(lines, " | ") + ")");
    // The missing folder must not be created on the way.
    EXPECT_FALSE(path_exists(manifests.at("missing")));
}

TEST_F(Organizing, LeavesHiddenFilesFoldersAndLinksToThemAndRunsOnce) {
    folder.write(".hidden.txt", "h");
    folder.write("sub/inner.txt", "i");
    folder.write("文档/old.txt", "o");
    folder.link("to-folder", folder.at("sub"));
    folder.link("dangling.txt", folder.at("gone"));
    folder.link("to-file.png", folder.at("sub/inner.txt"));

    const std::string answer = organize(folder.path());

    // A link to a file counts as that file; the link itself is moved.
    EXPECT_TRUE(answer.starts_with("整理好了,归类了 1 个:图片 1 个(;rollback_manifest:")) << answer;
    EXPECT_TRUE(std::filesystem::is_symlink(folder.at("图片/to-file.png")));
    EXPECT_EQ(read_file(folder.at("sub/inner.txt")).value_or(""), "i");
    for (const char* kept : {".hidden.txt", "sub", "to-folder", "dangling.txt", "文档/old.txt"}) {
        // symlink_status looks at the link itself. A plain exists() would follow dangling.txt to
        // its missing target and report it as gone.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder.at(kept)))) << kept;
    }
    EXPECT_EQ(manifest_files().size(), 1u);

    // The moved link now lies in a category folder and folders are left alone, so a second run
    // finds nothing to do and adds no manifest.
    EXPECT_EQ(organize(folder.path()), "这个文件夹没什么要整理的");
    EXPECT_EQ(manifest_files().size(), 1u);
}

TEST_F(Organizing, ATakenNameOrAnUnusableCategoryFolderLeavesTheFile) {
    // The name is already taken in the category folder, so x.txt must stay where it is and the
    // earlier file must keep its content.
    folder.write("文档/x.txt", "earlier");
    folder.write("x.txt", "later");
    folder.write("y.txt", "y");
    // A category "folder" that is a dangling link: nothing can be moved into it.
    folder.link("图片", folder.at("gone"));
    folder.write("z.png", "z");

    const std::string answer = organize(folder.path());

    // Of three visible files just y.txt is moved. The count, the undo line and the manifest cover
    // it alone; the two files left behind are not mentioned.
    EXPECT_EQ(answer, "整理好了,归类了 1 个:文档 1 个(;rollback_manifest:" + manifest_files().at(0) +
                          ";rollback:" + undo_line(folder.at("文档/y.txt"), folder.at("y.txt")) + ")");
    EXPECT_EQ(read_file(folder.at("文档/x.txt")).value_or(""), "earlier");
    EXPECT_EQ(read_file(folder.at("x.txt")).value_or(""), "later");
    EXPECT_EQ(read_file(folder.at("z.png")).value_or(""), "z");
    EXPECT_EQ(manifest_of(manifest_files().at(0))["actions"].size(), 1u);
}

TEST_F(Organizing, ANameThatIsNoUtf8KeepsItsBytes) {
    // The byte FF cannot occur in UTF-8. The file must keep it in its name on disk, while the
    // answer, being text, shows the replacement character EF BF BD in its place.
    const std::string raw = "bad\xff.txt";
    folder.write(raw, "b");

    const std::string answer = organize(folder.path());

    EXPECT_EQ(read_file(folder.at("文档/" + raw)).value_or(""), "b");
    EXPECT_NE(answer.find(undo_line(folder.at("文档/bad\xEF\xBF\xBD.txt"), folder.at("bad\xEF\xBF\xBD.txt"))),
              std::string::npos)
        << answer;
}

TEST_F(Organizing, NothingToDoOrNothingToRead) {
    folder.write(".only-hidden", "h");
    folder.make_dir("only-a-folder");
    struct Case {
        const char* desc;
        std::string path;
        std::string expected;
    };
    // A missing folder and a path that is a file get the same answer, different from the one for a
    // folder that could be read but holds no visible files.
    const Case cases[] = {
        {"hidden files and folders", folder.path(), "这个文件夹没什么要整理的"},
        {"an empty folder", folder.at("only-a-folder"), "这个文件夹没什么要整理的"},
        {"a missing folder", folder.at("missing"), "读不了这个文件夹"},
        {"a file", folder.at(".only-hidden"), "读不了这个文件夹"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(organize(c.path), c.expected);
    }
    // None of the four calls moved a file, so no manifest may be left behind.
    EXPECT_TRUE(manifest_files().empty());
}

} // namespace
} // namespace kelo
