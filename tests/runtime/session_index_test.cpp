#include "runtime/session_index.h"

#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"

namespace kelo {
namespace {

Json entry(std::string_view id, Json extra = Json::object()) {
    Json value = {{"created_at", ""},    {"first_prompt", "p"},       {"forked_from_turn_id", ""}, {"id", id},
                  {"parent_session_id", ""}, {"turns", 1}, {"updated_at", ""}};
    value.update(extra);
    return value;
}

Json index_of(Json sessions, Json extra = Json::object()) {
    Json index = {{"schema", "kelo.sessions.index.v1"}, {"sessions", std::move(sessions)}};
    index.update(extra);
    return index;
}

// Every control character, quotes, backslashes, DEL, and text beyond ASCII.
std::string awkward_text() {
    std::string text;
    for (int c = 1; c < 0x20; ++c) text.push_back(static_cast<char>(c));
    text += "\"\\/\x7f 会话 😀 \xe2\x80\xa8";
    return text;
}

// The index as the store prints it, with room for the parser to read past its end.
std::string printed(const Json& index) {
    std::string text = to_pretty(index);
    text.reserve(text.size() + k_json_text_padding);
    return text;
}

struct TextCase {
    const char* desc;
    std::string text;
};

// What the general way lists for a text.
std::string general_list(const std::string& text) { return to_compact(must(parse_json(text))["sessions"]); }

TEST(SessionIndexReader, ListsWhatTheGeneralWayLists) {
    const Json sessions = Json::array({
        entry("a", {{"first_prompt", awkward_text()}, {"nested", {{"e", Json::array()}, {"o", Json::object()}}}}),
        entry("b", {{"turns", std::numeric_limits<uint64_t>::max()}, {"n", -5}, {"t", true}, {"z", nullptr}}),
        "not an entry",
        Json::array({1, Json::array({2})}),
    });
    const TextCase cases[] = {
        {"store print", printed(index_of(sessions, {{"extra", {{"kept", 1}}}, {"z", "last"}}))},
        {"compact", to_compact(index_of(sessions))},
        {"escapes the store would not write", R"({"sessions": [{"id": "\u0041\/\ud83d\ude00\u00e9"}]})"},
        {"no entries", R"({"schema": "s", "sessions": []})"},
    };
    SessionIndexReader reader;
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.desc);
        std::string out = "head:";
        ASSERT_TRUE(reader.append_sessions(c.text, out));
        EXPECT_EQ(out, "head:" + general_list(c.text));
    }
}

TEST(SessionIndexReader, DeclinesWhatItCannotAnswerAlike) {
    const std::string good = to_pretty(index_of(Json::array({entry("a")})));
    const TextCase cases[] = {
        {"not JSON", good.substr(0, good.size() - 1)},
        {"text after the root", good + " {}"},
        {"root not an object", "[" + good + "]"},
        {"keys out of order", R"({"sessions": [{"turns": 1, "id": "a"}], "schema": "s"})"},
        {"repeated key", R"({"sessions": [{"id": "a", "id": "b"}]})"},
        {"fraction", R"({"sessions": [{"id": "a", "turns": 1.0}]})"},
        {"beyond 64 bits", R"({"sessions": [{"id": "a", "turns": 18446744073709551616}]})"},
        {"sessions not an array", R"({"sessions": {"id": "a"}})"},
        {"no sessions", R"({"schema": "s"})"},
        {"raw control character", "{\"sessions\": [{\"id\": \"a\tb\"}]}"},
        {"bad escape", R"({"sessions": [{"id": "a\qb"}]})"},
        {"lone surrogate", R"({"sessions": [{"id": "\ud800"}]})"},
        {"not UTF-8", "{\"sessions\": [{\"id\": \"\xff\"}]}"},
        {"bad literal", R"({"sessions": [{"id": "a", "x": nul}]})"},
        {"missing comma", R"({"sessions": [{"id": "a" "x": 1}]})"},
        {"trailing comma", R"({"sessions": [{"id": "a"},]})"},
    };
    SessionIndexReader reader;
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.desc);
        std::string out = "head:";
        EXPECT_FALSE(reader.append_sessions(c.text, out));
        EXPECT_EQ(out, "head:");
        EXPECT_EQ(reader.parent_of(c.text, "a"), std::nullopt);
        std::string text = c.text;
        EXPECT_EQ(reader.update(text, {.session_id = "a"}), std::nullopt);
        EXPECT_EQ(text, c.text);
    }
}

TEST(SessionIndexReader, FindsTheParentOfTheFirstEntryWithTheId) {
    const std::string text = printed(index_of(Json::array({
        "x",
        entry("a", {{"parent_session_id", "p1"}}),
        entry("a", {{"parent_session_id", "p2"}}),
        entry("b"),
        entry("c", {{"parent_session_id", 3}}),
        Json{{"id", "d"}},
    })));
    struct Case {
        const char* id;
        std::optional<std::string> parent;
    };
    const Case cases[] = {{"a", "p1"}, {"b", std::nullopt}, {"c", std::nullopt}, {"d", std::nullopt}, {"x", std::nullopt}};
    SessionIndexReader reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::optional<IndexedParent> found = reader.parent_of(text, c.id);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->parent_session_id, c.parent);
    }
}

TEST(SessionIndexReader, UpdatesTheStorePrintInPlace) {
    const SessionIndexUpdate add_turn{.session_id = "a", .first_prompt = "new", .turns_to_add = 1, .date = "d"};
    const SessionIndexUpdate fork{.session_id = "f",
                                  .first_prompt = "fp",
                                  .parent_session_id = "a",
                                  .forked_from_turn_id = "t",
                                  .date = "d"};
    const std::string outside = awkward_text() + "\xff";
    const Json fork_entry = {{"created_at", "d"}, {"first_prompt", "fp"}, {"forked_from_turn_id", "t"}, {"id", "f"},
                             {"parent_session_id", "a"}, {"turns", 0}, {"updated_at", "d"}};
    struct Case {
        const char* desc;
        Json before;
        SessionIndexUpdate update;
        Json after;
        std::optional<std::string> parent;
        // The entry was there before the update.
        bool existed = true;
    };
    const Case cases[] = {
        {"an entry counts a turn and takes its first prompt",
         index_of(Json::array({entry("z"), entry("a", {{"first_prompt", ""}, {"parent_session_id", "p"}})})), add_turn,
         index_of(Json::array({entry("z"), entry("a", {{"first_prompt", "new"}, {"parent_session_id", "p"},
                                                       {"turns", 2}, {"updated_at", "d"}})})),
         "p"},
        {"a first prompt stays; the count saturates",
         index_of(Json::array({entry("a", {{"turns", std::numeric_limits<uint64_t>::max()}})})), add_turn,
         index_of(Json::array({entry("a", {{"turns", std::numeric_limits<uint64_t>::max()}, {"updated_at", "d"}})})),
         std::nullopt},
        {"a count that is no unsigned integer restarts; a prompt that is no text is replaced",
         index_of(Json::array({entry("a", {{"turns", -3}, {"first_prompt", 7}})})), add_turn,
         index_of(Json::array({entry("a", {{"turns", 1}, {"first_prompt", "new"}, {"updated_at", "d"}})})),
         std::nullopt},
        {"missing members are added in key order",
         index_of(Json::array({Json{{"id", "a"}, {"x", Json::array({1})}}})), add_turn,
         index_of(Json::array({Json{{"first_prompt", "new"}, {"id", "a"}, {"turns", 1}, {"updated_at", "d"},
                                    {"x", Json::array({1})}}})),
         std::nullopt},
        {"only the first entry with the id changes",
         index_of(Json::array({"a", entry("a"), entry("a")}), {{"extra", {{"k", Json::array()}}}}), add_turn,
         index_of(Json::array({"a", entry("a", {{"turns", 2}, {"updated_at", "d"}}), entry("a")}),
                  {{"extra", {{"k", Json::array()}}}}),
         std::nullopt},
        {"a new entry goes last", index_of(Json::array({entry("a")})), fork,
         index_of(Json::array({entry("a"), fork_entry})), "a", false},
        {"a new entry into an empty list", index_of(Json::array()), fork, index_of(Json::array({fork_entry})), "a", false},
        {"texts from outside are escaped as the general way escapes them", index_of(Json::array()),
         SessionIndexUpdate{.session_id = "n", .first_prompt = outside, .date = "d"},
         index_of(Json::array({Json{{"created_at", "d"}, {"first_prompt", outside},
                                    {"forked_from_turn_id", ""}, {"id", "n"}, {"parent_session_id", ""},
                                    {"turns", 0}, {"updated_at", "d"}}})),
         std::nullopt, false},
    };
    SessionIndexReader reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        std::string text = printed(c.before);
        const std::optional<UpdatedEntry> parent = reader.update(text, c.update);
        ASSERT_TRUE(parent.has_value());
        EXPECT_EQ(parent->parent_session_id, c.parent);
        EXPECT_EQ(parent->existed, c.existed);
        EXPECT_EQ(text, to_pretty(c.after));
    }
}

TEST(SessionIndexReader, UpdatesOnlyTheStoresOwnPrint) {
    const Json index = index_of(Json::array({entry("a")}));
    const std::string pretty = to_pretty(index);
    const std::string cases[] = {
        to_compact(index),
        pretty + "\n",
        " " + pretty,
        index.dump(4),
        R"({"sessions": [{"id": "\u0061"}]})",
        to_pretty(Json{{"schema", "s"}}),
    };
    SessionIndexReader reader;
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        std::string text = c;
        EXPECT_EQ(reader.update(text, {.session_id = "a", .turns_to_add = 1}), std::nullopt);
        EXPECT_EQ(text, c);
    }
}

// Damage a small index at random: whatever the reader takes, the general
// way must read the same, and an update must leave the store's own print.
TEST(SessionIndexReader, DamagedTextsAreTakenOnlyWhenTheGeneralWayAgrees) {
    const std::string original = to_pretty(index_of(
        Json::array({entry("a", {{"parent_session_id", "p"}}), entry("b", {{"first_prompt", "x\n\"y\""}}), 3}),
        {{"extra", {{"n", -1}, {"t", false}}}}));
    const std::string pieces[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", " ", "\n", "1", "-", ".", "e", "a", "\\u"};
    std::mt19937 random(36);
    SessionIndexReader reader;
    for (int round = 0; round < 4000; ++round) {
        std::string text = original;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int edit = 0; edit < edits; ++edit) {
            const size_t at = random() % text.size();
            const std::string& piece = pieces[random() % std::size(pieces)];
            switch (random() % 3) {
            case 0: text.insert(at, piece); break;
            case 1: text.erase(at, 1 + random() % 3); break;
            default: text.replace(at, 1, piece);
            }
        }
        SCOPED_TRACE(text);
        const Result<Json> general = parse_json(text);
        std::string listed;
        if (reader.append_sessions(text, listed)) {
            ASSERT_TRUE(general.ok());
            EXPECT_EQ(listed, to_compact((*general)["sessions"]));
        }
        if (reader.parent_of(text, "a")) {
            ASSERT_TRUE(general.ok());
        }
        std::string updated = text;
        if (reader.update(updated, {.session_id = "b", .turns_to_add = 1})) {
            ASSERT_TRUE(general.ok());
            EXPECT_EQ(to_pretty(*general), text);
            EXPECT_EQ(to_pretty(must(parse_json(updated))), updated);
        }
    }
}

// Texts whose print has escapes, bytes beyond ASCII and lengths around the
// 16-byte blocks the string scan reads, each in every text member of an
// entry: the store's print of them is taken, and an update rewrites only
// its entry, byte for byte as the general way prints the result.
TEST(SessionIndexReader, TrickyTextsInTheStorePrintAreKeptByteForByte) {
    std::vector<std::pair<std::string, std::string>> texts = {
        {"every escape", awkward_text()},
        {"Chinese", "帮我整理一下桌面上的照片,按日期分类。"},
        {"emoji and line separators", "😀\xe2\x80\xa8\xe2\x80\xa9 done"},
        {"a long prompt cut with dots", std::string(120, 'x') + "..."},
        {"a long Chinese prompt", [] {
             std::string text;
             for (int i = 0; i < 120; ++i) text += "会";
             return text + "...";
         }()},
        {"empty", ""},
        {"DEL and slash", "\x7f/\x7f"},
    };
    // A quote, a backslash and a control character at each place of a block and its neighbours.
    for (size_t at = 0; at < 34; ++at) {
        for (char special : {'"', '\\', '\n', '\x01'}) {
            std::string text(40, 'a');
            text[at] = special;
            texts.emplace_back("byte " + std::to_string(static_cast<int>(special)) + " at " + std::to_string(at), text);
        }
    }
    SessionIndexReader reader;
    for (const auto& [desc, text] : texts) {
        SCOPED_TRACE(desc);
        const Json tricky = {{"first_prompt", text}, {"parent_session_id", text}, {"created_at", text},
                             {"note " + text, text}};
        const Json before = index_of(Json::array({entry(text, tricky), entry("a", tricky), entry("b", tricky)}),
                                     {{"extra " + text, text}});
        const std::string original = printed(before);

        std::string listed;
        ASSERT_TRUE(reader.append_sessions(original, listed));
        EXPECT_EQ(listed, to_compact(before["sessions"]));
        const std::optional<IndexedParent> parent = reader.parent_of(original, "a");
        ASSERT_TRUE(parent.has_value());
        EXPECT_EQ(parent->parent_session_id, text.empty() ? std::nullopt : std::optional(text));

        std::string text_updated = original;
        ASSERT_TRUE(reader.update(text_updated, {.session_id = "a", .turns_to_add = 1, .date = "d"}).has_value());
        Json after = before;
        after["sessions"][1]["turns"] = 2;
        after["sessions"][1]["updated_at"] = "d";
        EXPECT_EQ(text_updated, to_pretty(after));

        std::string text_added = original;
        ASSERT_TRUE(reader.update(text_added, {.session_id = "n", .first_prompt = text, .date = "d"}).has_value());
        Json added = before;
        added["sessions"].push_back({{"created_at", "d"}, {"first_prompt", text}, {"forked_from_turn_id", ""},
                                     {"id", "n"}, {"parent_session_id", ""}, {"turns", 0}, {"updated_at", "d"}});
        EXPECT_EQ(text_added, to_pretty(added));
    }
}

// The same texts written with escapes the general way never writes: the
// index is still read, but an update leaves it to the general way.
TEST(SessionIndexReader, EscapesTheStoreDoesNotWriteAreLeftToTheGeneralWay) {
    const std::string forms[] = {
        R"("\u00e9")", R"("\/")", R"("\u0022")", R"("\u001F")", R"("\u000a")", R"("a\u4f1a")", R"("\ud83d\ude00")",
    };
    SessionIndexReader reader;
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        const std::string text = "{\n  \"schema\": \"kelo.sessions.index.v1\",\n  \"sessions\": [\n    {\n      \"first_prompt\": " +
                                 form + ",\n      \"id\": \"a\"\n    }\n  ]\n}";
        const Json general = must(parse_json(text));
        std::string listed;
        ASSERT_TRUE(reader.append_sessions(text, listed));
        EXPECT_EQ(listed, to_compact(general["sessions"]));
        std::string updated = text;
        EXPECT_EQ(reader.update(updated, {.session_id = "a", .turns_to_add = 1}), std::nullopt);
        EXPECT_EQ(updated, text);
    }
}

} // namespace
} // namespace kelo
