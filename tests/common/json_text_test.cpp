/*
 * Compares code that reads and prints JSON as text with the Json tree, whose own print is the
 * expected result. One pretty-printed document goes through append_array, each_item and
 * check_pretty_print in turn, and the position the last one returns is used to insert a further
 * item into the text. The second test merges ready-made value texts with given members and expects
 * the bytes the tree would print.
 */
#include "common/json_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"

namespace kelo {
namespace {

// A document of the printer's own print with an array under `key`, and
// room for the parser to read past its end.
std::string printed(const Json& document) {
    std::string text = to_pretty(document);
    // Only the capacity grows, so size() still marks the end of the print. A copy of the string
    // need not keep this room.
    text.reserve(text.size() + k_json_text_padding);
    return text;
}

// The readers know no key of their own: any root member's array is theirs.
TEST(JsonText, TheReadersTakeAnyRootArrayAsTheTreeReadsIt) {
    // "a" holds an object with an array inside it, so it is not a root array itself.
    const Json document = {
        {"a", {{"nested", Json::array({1, 2})}}},
        {"items", Json::array({Json{{"name", "x\ny"}, {"size", 3}, {"z", nullptr}}, "loose", Json{{"size", -1}}})},
        {"zz", true},
    };
    const std::string text = printed(document);
    JsonTextReader reader;

    // Starts non-empty to show that append_array adds to the text and does not replace it.
    std::string out = "[head]";
    ASSERT_TRUE(reader.append_array(text, "items", out));
    EXPECT_EQ(out, "[head]" + to_compact(document["items"]));

    // Holds its own strings, so the values can be compared after the callback has returned.
    struct Seen {
        bool is_object;
        std::vector<std::string> keys;
        std::optional<std::string> name;
        std::optional<uint64_t> size;
        bool operator==(const Seen&) const = default;
    };
    const auto seen_of = [](const JsonItem& item) {
        Seen seen{item.is_object, {}, std::nullopt, std::nullopt};
        for (const JsonItemMember& member : item.members) seen.keys.emplace_back(member.key);
        if (const JsonItemMember* name = item.member("name"); name && name->text) seen.name = std::string(*name->text);
        if (const JsonItemMember* size = item.member("size")) seen.size = size->count;
        return seen;
    };
    const std::vector<Seen> expected = {
        {true, {"name", "size", "z"}, "x\ny", 3},
        {false, {}, std::nullopt, std::nullopt},
        // A negative number is no count.
        {true, {"size"}, std::nullopt, std::nullopt},
    };
    std::vector<Seen> walked;
    ASSERT_TRUE(reader.each_item(text, "items", [&](const JsonItem& item) { walked.push_back(seen_of(item)); }));
    EXPECT_EQ(walked, expected);

    std::vector<Seen> checked;
    std::vector<std::string> spans;
    const std::optional<PrettyArray> array =
        check_pretty_print(text, "items", [&](const JsonItem& item, size_t begin, size_t end) {
            checked.push_back(seen_of(item));
            spans.push_back(text.substr(begin, end - begin));
        });
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(checked, expected);
    // A span runs from begin up to but not including end, and takes in the quotes but no indent or
    // comma.
    EXPECT_EQ(spans[1], "\"loose\"");
    EXPECT_EQ(array->items, 3u);

    // What is added after the last item is what the tree prints.
    std::string grown = text;
    // The new item is passed as JSON text, hence the inner quotes.
    grown.insert(array->after_last, pretty_array_addition(*array, "\"new\""));
    Json bigger = document;
    bigger["items"].push_back("new");
    EXPECT_EQ(grown, to_pretty(bigger));

    EXPECT_FALSE(reader.append_array(text, "a", out)) << "a member that is no array";
    EXPECT_FALSE(reader.each_item(text, "missing", [](const JsonItem&) {}));
    // The compact text holds the same document, but its layout is not the pretty one, so no array
    // comes back.
    EXPECT_FALSE(check_pretty_print(to_compact(document), "items", [](const JsonItem&, size_t, size_t) {}).has_value());
}

TEST(JsonText, AnObjectIsPrintedFromItsOwnMembersAndGivenOnes) {
    const std::string own_name = "\"kept\"";
    const std::string own_size = "1";
    const std::pair<std::string_view, std::string_view> own[] = {{"name", own_name}, {"size", own_size}};
    // Both lists have "size": the given 2 wins over the own 1, while "name", which is not given,
    // keeps its own text.
    const JsonTextMember given[] = {text_member("added", "a\xff"), count_member("size", 2)};
    std::string out;
    JsonTextPrinter printer = JsonTextPrinter::into(out, JsonStyle::Pretty);
    print_merged_object(printer, own, given, 0);
    // The bad byte is replaced as the tree replaces it.
    EXPECT_EQ(out, to_pretty(Json{{"added", "a\xef\xbf\xbd"}, {"name", "kept"}, {"size", 2}}));
}

} // namespace
} // namespace kelo
