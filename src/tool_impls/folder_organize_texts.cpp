/*
 * Holds the extension table that decides a file's category folder, and the pieces organize_folder
 * nests into one answer: undo lines go into a rollback part, category counts into a list, and both
 * into the final sentence.
 */
#include "tool_impls/folder_organize_texts.h"

namespace kelo::folder_organize_texts {

namespace {

// Entries must be lower-case: organize_category lowers the file's extension and then compares for
// equality, so an upper-case entry would never match.
constexpr std::string_view documents_extensions[] = {"md",   "pdf",  "doc",  "xls",  "ppt",   "txt",    "csv",
                                                     "rtf",  "key",  "docx", "xlsx", "pptx", "pages", "numbers"};
constexpr std::string_view archives_extensions[] = {"7z", "gz", "zip", "rar", "tar", "dmg", "pkg"};
constexpr std::string_view pictures_extensions[] = {"jpg", "png",  "gif",  "bmp",  "tif",
                                                    "svg", "jpeg", "heic", "webp", "tiff"};
constexpr std::string_view videos_extensions[] = {"mp4", "mov", "avi", "mkv", "m4v", "flv", "webm"};
constexpr std::string_view music_extensions[] = {"mp3", "wav", "aac", "m4a", "ogg", "flac", "aiff"};

// Searched from the top, the first hit winning; no extension is listed twice at present, so the
// order does not affect the result.
constexpr Category category_table[] = {
    {"文档", documents_extensions},
    {"压缩包", archives_extensions},
    {"图片", pictures_extensions},
    {"视频", videos_extensions},
    {"音乐", music_extensions},
};

} // namespace

const std::span<const Category> categories = category_table;
const std::string_view other = "其他";
const std::string_view unreadable = "读不了这个文件夹";
const std::string_view nothing_to_do = "这个文件夹没什么要整理的";
const std::string_view manifest_name = "kelo-organize-folder-{}.rollback.json";
const std::string_view operation = "organize_folder";
const std::string_view undo_line = "move_file {} -> {}";
const std::string_view undo_separator = " | ";
const std::string_view rollback_all = ";rollback_manifest:{};rollback:{}";
// The 8 is written into the text and must change together with k_undo_lines_shown; with 10 moves
// the last slot receives 2.
const std::string_view rollback_first_eight = ";rollback_manifest:{};rollback:前 8 条 {},另有 {} 条见 manifest";
const std::string_view rollback_unrecorded = ";rollback:{}";
const std::string_view category_count = "{} {} 个";
const std::string_view category_separator = "、";
const std::string_view organized = "整理好了,归类了 {} 个:{}({})";

} // namespace kelo::folder_organize_texts
