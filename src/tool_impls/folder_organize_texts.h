// The fixed texts of folder organising: the category folders with the
// extensions that lead to them, and the answer's parts. "{}" marks a slot,
// filled in order (fill_slots); the turn loop reads the "rollback_manifest:"
// and "rollback:" markers back, so every character counts.
#pragma once

#include <span>
#include <string_view>

namespace kelo::folder_organize_texts {

struct Category {
    std::string_view folder;
    // Lower-case, without the dot.
    std::span<const std::string_view> extensions;
};
// The kinds with extensions, in the order the table lists them.
extern const std::span<const Category> categories;
// The folder of every other extension, and of names without one.
extern const std::string_view other;

extern const std::string_view unreadable;
extern const std::string_view nothing_to_do;
// The nanosecond clock; the file lies in the manifest folder.
extern const std::string_view manifest_name;
extern const std::string_view operation;
// The new path and the old path.
extern const std::string_view undo_line;
extern const std::string_view undo_separator;
// The manifest path and the undo lines.
extern const std::string_view rollback_all;
// The manifest path, the first eight undo lines and the number of the others.
extern const std::string_view rollback_first_eight;
// Every undo line, when no manifest holds them.
extern const std::string_view rollback_unrecorded;
// The category folder and its count.
extern const std::string_view category_count;
extern const std::string_view category_separator;
// The number moved, the category list and the rollback part.
extern const std::string_view organized;

} // namespace kelo::folder_organize_texts
