// JSON text in the form common/json.h prints it, read and edited without a
// tree: a large document (thousands of small objects in one array) costs a
// tree hundreds of thousands of allocations, where these readers walk the
// bytes once with buffers kept from one text to the next.
//
// Only a text in the printer's own form is taken: an object at the root,
// keys in ascending byte order (so no key repeats) and integers as the only
// numbers. Anything else, an unparsable text included, is declined (false
// or none is answered, outputs are left as they were) and left to the tree,
// which sorts keys, keeps the last of a repeated key and prints fractions its
// own way. For a text that is taken, every answer is byte for byte the tree's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo {

// The parser reads this many bytes past the end of a text. A text whose
// spare capacity covers them is read in place; any other is copied first.
extern const size_t k_json_text_padding;

enum class JsonStyle { Compact, Pretty };

// Prints as common/json.h does, compact or pretty with two spaces a level,
// into a text or into nothing (a walk that only checks).
class JsonTextPrinter {
public:
    static JsonTextPrinter into(std::string& out, JsonStyle style) { return {&out, style}; }
    static JsonTextPrinter quiet() { return {nullptr, JsonStyle::Compact}; }

    // Where the next byte goes in the text printed into (0 for nothing).
    size_t size() const { return m_out ? m_out->size() : 0; }

    void put(std::string_view piece) {
        if (m_out) m_out->append(piece);
    }
    void put(char c) {
        if (m_out) m_out->push_back(c);
    }
    // A text known to be UTF-8, escaped the way the printer escapes it.
    void text(std::string_view text);
    // A text from outside (maybe not UTF-8): the printer's own escaping and
    // replacement of bad bytes.
    void outside_text(std::string_view text);
    void integer(int64_t number);
    void integer(uint64_t number);
    // What comes before an array item or an object member at `depth`.
    void item(size_t depth, bool first);
    void key(std::string_view key, size_t depth, bool first);
    // Empty containers print as "{}" and "[]" in both styles.
    void close(char bracket, size_t depth, bool empty);

private:
    JsonTextPrinter(std::string* out, JsonStyle style) : m_out(out), m_style(style) {}
    void line(size_t depth);

    std::string* m_out;
    JsonStyle m_style;
};

// A member printed from outside the text, in place of or beside an object's own.
struct JsonTextMember {
    std::string_view key;
    std::function<void(JsonTextPrinter&, size_t depth)> print;
};
JsonTextMember text_member(std::string_view key, std::string_view text);
JsonTextMember count_member(std::string_view key, uint64_t count);

// An object at `depth` from `own` members (each its key and its value as
// printed already) and `given` ones, both in ascending key order; a given
// member replaces the own one of its key.
void print_merged_object(JsonTextPrinter& printer, std::span<const std::pair<std::string_view, std::string_view>> own,
                         std::span<const JsonTextMember> given, size_t depth);

// One member of an item, as the readers see it. Views point into the text
// or into the item's storage (a string that had escapes).
struct JsonItemMember {
    std::string_view key;
    // The unescaped content of a string value.
    std::optional<std::string_view> text;
    // An integer value that is not negative.
    std::optional<uint64_t> count;
    // Where the value stands in the text (the pretty check only).
    size_t begin = 0;
    size_t end = 0;
};

// An item of the array the readers were asked about: for an object, its
// members in order; any other value shows no members.
struct JsonItem {
    bool is_object = false;
    std::vector<JsonItemMember> members;
    std::deque<std::string> storage;

    const JsonItemMember* member(std::string_view key) const;
    void clear();
};

// The simdjson walk. Keeps its parser's buffers from one text to the next,
// so reading the same document again costs no new memory. One thread at a time.
class JsonTextReader {
public:
    JsonTextReader();
    ~JsonTextReader();
    JsonTextReader(const JsonTextReader&) = delete;
    JsonTextReader& operator=(const JsonTextReader&) = delete;

    // Appends the root's member `key`, an array, as compact text.
    bool append_array(const std::string& text, std::string_view key, std::string& out);
    // Hands each item of the root's array member `key` to `on_item`, in
    // order; false (after some items, maybe) when the text is declined.
    bool each_item(const std::string& text, std::string_view key, const std::function<void(const JsonItem&)>& on_item);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Where the items of the root's array member lie in a pretty text.
struct PrettyArray {
    size_t items = 0;
    // Just after the last item, or inside the empty brackets.
    size_t after_last = 0;
};

// Checks in one pass over the bytes that `text` is exactly the pretty print
// of what it holds (UTF-8, two spaces a level, the printer's escapes and
// nothing else), handing each item of the root's array member `key` to
// `on_item` with where it begins and ends. None when it is not: an edit
// would then change more than its item, and the tree must do it.
std::optional<PrettyArray> check_pretty_print(std::string_view text, std::string_view key,
                                              const std::function<void(const JsonItem&, size_t begin, size_t end)>& on_item);

// What goes at `after_last` to add `item` (pretty text at the array's item
// depth) to that array: ",\n    {…}" after the last item, "\n    {…}\n  "
// into an empty array.
std::string pretty_array_addition(const PrettyArray& array, std::string_view item);

// The depth of the items of a root member's array (root 0, the array 1).
inline constexpr size_t k_root_array_item_depth = 2;

} // namespace kelo
